#include "numeric/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace normscan {

// Equal to the selection passes in O(M log M):
// - a NaN is never strictly smaller, so it is taken only by the pass that
//   starts on it, the first one, and only when it sits at entry 0;
// - every other pass takes the smallest remaining value, where each taken
//   entry has left an infinity behind that no remaining number is above;
//   so the numbers come out in ascending order (equal values in index
//   order), and once they are all taken only placeholders follow.
namespace {

template <class Real>
std::vector<Real> sortedOf(const std::vector<Real>& stabilities) {
  const std::size_t M = stabilities.size();
  std::vector<Real> sorted;
  sorted.reserve(M);
  std::size_t start = 0;
  if (M > 0 && std::isnan(stabilities[0])) {
    sorted.push_back(stabilities[0]);
    start = 1;
  }
  for (std::size_t j = start; j < M; ++j) {
    if (!std::isnan(stabilities[j])) sorted.push_back(stabilities[j]);
  }
  std::stable_sort(sorted.begin() + static_cast<std::ptrdiff_t>(start), sorted.end(),
                   [](Real a, Real b) { return a < b; });
  sorted.resize(M, static_cast<Real>(kTakenStability));
  return sorted;
}

}  // namespace

std::vector<float> sortStabilities(const std::vector<float>& stabilities) {
  return sortedOf(stabilities);
}

std::vector<double> sortStabilities(const std::vector<double>& stabilities) {
  return sortedOf(stabilities);
}

RankIndex rankIndex(const std::vector<double>& sorted) {
  RankIndex index;
  const std::size_t entries = sorted.size() > 1 ? sorted.size() - 1 : 0;
  const double* tail = sorted.data() + 1;
  if (entries > 0 && std::isfinite(tail[0]) && std::isfinite(tail[entries - 1]) &&
      tail[entries - 1] > tail[0]) {
    index.buckets = static_cast<int>(4 * entries);
    index.lo = tail[0];
    index.scale = static_cast<double>(index.buckets) / (tail[entries - 1] - tail[0]);
  }
  const std::size_t buckets = static_cast<std::size_t>(index.buckets);
  index.first.assign(buckets + 1, static_cast<int>(entries));
  std::size_t e = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    while (e < entries && rankBucket(index, tail[e]) < static_cast<int>(b)) ++e;
    index.first[b] = static_cast<int>(e);
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    index.window = std::max(index.window, index.first[b + 1] - index.first[b]);
  }
  if (index.window <= kRankSlots) {
    index.slots.assign(buckets * kRankSlots, std::numeric_limits<double>::infinity());
    for (std::size_t b = 0; b < buckets; ++b) {
      const int from = index.first[b];
      for (int e2 = from; e2 < index.first[b + 1]; ++e2) {
        index.slots[b * kRankSlots + static_cast<std::size_t>(e2 - from)] =
            tail[static_cast<std::size_t>(e2)];
      }
    }
  }
  index.tail.assign(tail, tail + entries);
  index.tail.resize(entries + static_cast<std::size_t>(index.window),
                    std::numeric_limits<double>::infinity());
  return index;
}

std::vector<float> rankingValues(int genes) {
  std::vector<float> values(static_cast<std::size_t>(genes > 0 ? genes : 0) + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = rankingValue(static_cast<int>(i), genes);
  }
  return values;
}

}  // namespace normscan

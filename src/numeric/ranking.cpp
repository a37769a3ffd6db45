#include "numeric/ranking.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace normscan {

// Equal to the selection passes in O(M log M):
// - a NaN is never strictly smaller, so it is taken only by the pass that
//   starts on it, the first one, and only when it sits at entry 0;
// - every other pass takes the smallest remaining value, where each taken
//   entry has left a 100000 behind; so the values come out in ascending
//   order (equal values in index order) until the next one would exceed
//   100000, and from then on only placeholders follow. The very first value
//   may exceed 100000 when no placeholder exists yet.
namespace {

template <class Real>
std::vector<Real> sortedOf(const std::vector<Real>& stabilities) {
  const Real taken = static_cast<Real>(kTakenStability);
  const std::size_t M = stabilities.size();
  std::vector<Real> sorted;
  sorted.reserve(M);
  std::size_t start = 0;
  bool placeholder = false;
  if (M > 0 && std::isnan(stabilities[0])) {
    sorted.push_back(stabilities[0]);
    start = 1;
    placeholder = true;
  }
  std::vector<Real> values;
  values.reserve(M);
  for (std::size_t j = start; j < M; ++j) {
    if (!std::isnan(stabilities[j])) values.push_back(stabilities[j]);
  }
  std::stable_sort(values.begin(), values.end(), [](Real a, Real b) { return a < b; });
  for (const Real v : values) {
    if (placeholder && v > taken) break;
    sorted.push_back(v);
    placeholder = true;
  }
  sorted.resize(M, taken);
  return sorted;
}

}  // namespace

std::vector<float> sortStabilities(const std::vector<float>& stabilities) {
  return sortedOf(stabilities);
}

std::vector<double> sortStabilities(const std::vector<double>& stabilities) {
  return sortedOf(stabilities);
}

std::vector<float> rankingValues(int genes) {
  std::vector<float> values(static_cast<std::size_t>(genes > 0 ? genes : 0) + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = rankingValue(static_cast<int>(i), genes);
  }
  return values;
}

}  // namespace normscan

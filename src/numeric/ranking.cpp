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
//   entry has left an infinity behind that no remaining number is above;
//   so the numbers come out in ascending order (equal values in index
//   order), and once they are all taken only placeholders follow.
std::vector<float> sortStabilities(const std::vector<float>& stabilities) {
  const std::size_t M = stabilities.size();
  std::vector<float> sorted;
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
                   [](float a, float b) { return a < b; });
  sorted.resize(M, kTakenStability);
  return sorted;
}

std::vector<float> rankingValues(int genes) {
  std::vector<float> values(static_cast<std::size_t>(genes > 0 ? genes : 0) + 1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = rankingValue(static_cast<int>(i), genes);
  }
  return values;
}

}  // namespace normscan

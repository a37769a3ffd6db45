/*
 * Enumerates gene combinations and scores a batch of them in single precision, one after another.
 * allCombinations packs k indices per combination into one flat list, the layout bestKeeperBatch
 * reads at t * k. Each combination is reduced to a mean profile, the profile is correlated with
 * the index, and the stability 1 - r is turned into a ranking by linearCount over the sorted
 * stabilities.
 */
#include "bestkeeper_reference.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ranking_reference.hpp"

namespace normscan::reference {

std::vector<std::uint64_t> allCombinations(int n, int k) {
  std::vector<std::uint64_t> list;
  std::vector<std::uint64_t> c(static_cast<std::size_t>(k));
  for (int j = 0; j < k; ++j) c[j] = static_cast<std::uint64_t>(j);
  if (k > n) return list;
  while (true) {
    list.insert(list.end(), c.begin(), c.end());
    // Position i can hold at most n - k + i, so the scan finds the rightmost index with room left.
    // For n = 4, k = 2, {0,3} has 3 at its limit, so 0 becomes 1 and the tail restarts just above
    // it, giving {1,2}.
    int i = k - 1;
    while (i >= 0 && c[i] == static_cast<std::uint64_t>(n - k + i)) --i;
    if (i < 0) break;
    ++c[i];
    for (int j = i + 1; j < k; ++j) c[j] = c[j - 1] + 1;
  }
  return list;
}

void bestKeeperBatch(int mirs, int samples, int k, int batch, const float* expressionFlat,
                     const std::uint64_t* batchCombinations, float* rankings,
                     float* combinationStabilities, const float* index, float indexMean,
                     float indexDeviation, const float* sortedStabilities,
                     float* combinationProfiles) {
  for (int t = 0; t < batch; ++t) {
    float* profile = combinationProfiles + static_cast<std::size_t>(t) * samples;
    float m = 0.0f;
    for (int s = 0; s < samples; ++s) {
      float acc = 0.0f;
      for (int j = 0; j < k; ++j) {
        const std::uint64_t g = batchCombinations[static_cast<std::size_t>(t) * k + j];
        acc = expressionFlat[g * static_cast<std::uint64_t>(samples) + s] + acc;
      }
      profile[s] = acc / static_cast<float>(k);
      m = m + profile[s] / static_cast<float>(samples);
    }
    float cross = 0.0f;
    float squares = 0.0f;
    for (int s = 0; s < samples; ++s) {
      // Both sums are divided by samples below, so indexDeviation must also be a population
      // deviation for the quotient to be a correlation.
      const float a = profile[s] - m;
      const float b = index[s] - indexMean;
      cross = std::fma(a, b, cross);
      squares = std::fma(a, a, squares);
    }
    const float stability =
        1.0f - (cross / static_cast<float>(samples)) /
                   (std::sqrt(squares / static_cast<float>(samples)) * indexDeviation);
    combinationStabilities[t] = stability;
    const int i = linearCount(sortedStabilities, mirs, stability);
    rankings[t] = static_cast<float>(static_cast<double>(i) / static_cast<double>(mirs));
  }
}

}  // namespace normscan::reference

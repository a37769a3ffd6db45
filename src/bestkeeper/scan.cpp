/*
 * Fills the tables that the combination scorers read, and scores a run of consecutive combinations
 * into two parallel output arrays. The portable tables only borrow pointers; the full ones start
 * from those and add a transposed copy and the precomputed Ranking values. Scoring goes through
 * scanCombinations, which picks the vector or the scalar loop at run time.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bestkeeper/model.hpp"
#include "bestkeeper/score.hpp"
#include "bestkeeper/simd.hpp"
#include "combinations/combinations.hpp"

namespace normscan::bestkeeper {

ScanTables portableScanTables(const Model& model, const std::vector<float>& sorted, int k) {
  ScanTables t;
  t.genes = model.genes;
  t.samples = model.samples;
  t.k = k;
  t.expression = model.expression.data();
  t.indexCentered = model.indexCentered.data();
  t.indexDeviation = model.indexDeviation;
  t.sorted = sorted.data();
  return t;
}

ScanTables makeScanTables(const Model& model, const std::vector<float>& sorted, int k) {
  ScanTables t = portableScanTables(model, sorted, k);
  const std::size_t M = static_cast<std::size_t>(model.genes);
  const std::size_t S = static_cast<std::size_t>(model.samples);
  // Swaps gene-major for sample-major order. With M = 3 and S = 2, gene 1 of sample 1 moves from
  // index 1 * 2 + 1 = 3 to 1 * 3 + 1 = 4, next to genes 0 and 2 of that sample.
  t.bySample.resize(M * S);
  for (std::size_t g = 0; g < M; ++g) {
    for (std::size_t s = 0; s < S; ++s) t.bySample[s * M + g] = model.expression[g * S + s];
  }
  t.rankValues = rankingValues(model.genes);
  return t;
}

void scanCombinationsPortable(const ScanTables& t, std::uint64_t first, std::size_t count,
                              float* rankings, float* stabilities) {
  if (count == 0) return;
  // Scratch of the calling thread, kept across calls.
  thread_local std::vector<float> profile;
  thread_local std::vector<std::uint32_t> combination;
  profile.resize(static_cast<std::size_t>(t.samples));
  combination.resize(static_cast<std::size_t>(t.k));
  unrankCombination(t.genes, t.k, first, combination.data());
  // Only the first combination is unranked; the others are reached by stepping in place. Stepping
  // before scoring, and not for i = 0, makes count - 1 steps, so a range that ends with the list
  // does not step past its last combination.
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) nextCombination(t.genes, t.k, combination.data());
    const float stability = combinationStability(t.expression, t.samples, combination.data(), t.k,
                                                 t.indexCentered, t.indexDeviation, profile.data());
    stabilities[i] = stability;
    rankings[i] = rankingValue(rankingCount(t.sorted, t.genes, stability), t.genes);
  }
}

void scanCombinations(const ScanTables& tables, std::uint64_t first, std::size_t count,
                      float* rankings, float* stabilities) {
#if NORMSCAN_X86_SIMD
  if (simdLevel() == SimdLevel::Avx2) {
    avx2::scanBestKeeperCombinations(tables, first, count, rankings, stabilities);
    return;
  }
#endif
  scanCombinationsPortable(tables, first, count, rankings, stabilities);
}

}  // namespace normscan::bestkeeper

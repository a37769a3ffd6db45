/*
 * Builds the tables for a scan over gene combinations and sends each range to the AVX2 loop or the
 * portable one. Only the vector path receives the tables; the portable path takes just k from them
 * and works from the score inputs.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "normfinder/model.hpp"
#include "normfinder/simd.hpp"

namespace normscan::normfinder {

ScanTables makeScanTables(const ScoreInputs& in, int k) {
  ScanTables t;
  t.genes = in.genes;
  t.samples = in.samples;
  t.k = k;
  const std::size_t M = static_cast<std::size_t>(in.genes);
  const std::size_t S = static_cast<std::size_t>(in.samples);
  const std::size_t G = static_cast<std::size_t>(in.groupCount);
  t.bySample.resize(M * S);
  for (std::size_t i = 0; i < M; ++i) {
    // Gene-major to sample-major: with M = 3 and S = 2, gene 1 of sample 1 moves from index 3 to
    // 4.
    for (std::size_t j = 0; j < S; ++j) t.bySample[j * M + i] = in.expression[i * S + j];
  }
  t.groupStart.assign(G + 1, 0);
  for (std::size_t j = 0; j < S; ++j) ++t.groupStart[static_cast<std::size_t>(in.groups[j]) + 1];
  for (std::size_t g = 0; g < G; ++g) t.groupStart[g + 1] += t.groupStart[g];
  t.groupSamples.resize(S);
  // Each group's next free slot. Walking the samples in ascending order keeps them ascending
  // within a group: groups 1,0,1 have starts 0,1,3 and give the order 1,0,2.
  std::vector<int> next(t.groupStart.begin(), t.groupStart.end() - 1);
  for (std::size_t j = 0; j < S; ++j) {
    t.groupSamples[static_cast<std::size_t>(next[static_cast<std::size_t>(in.groups[j])]++)] =
        static_cast<int>(j);
  }
  const double factor = varianceFactor(in.genes);
  t.varianceDivisors.resize(G);
  for (std::size_t g = 0; g < G; ++g) {
    t.varianceDivisors[g] = static_cast<double>(in.groupSizes[g] - 1) * factor;
  }
  t.rankValues = rankingValues(in.genes);
  return t;
}

void scanCombinations(const ScoreInputs& in, const ScanTables& tables, std::uint64_t first,
                      std::size_t count, float* rankings, float* stabilities) {
#if NORMSCAN_X86_SIMD
  // Checked at run time as well, since a build containing the AVX2 loop may run on a processor
  // without it.
  if (simdLevel() == SimdLevel::Avx2) {
    avx2::scanNormFinderCombinations(in, tables, first, count, rankings, stabilities);
    return;
  }
#endif
  scoreCombinations(in, tables.k, first, count, rankings, stabilities);
}

}  // namespace normscan::normfinder

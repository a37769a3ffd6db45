// NormFinder combination scoring across combinations: the range scorer the
// driver uses. Where simdLevel() says Avx2 it runs 8 combinations at a time,
// one to a lane of the AVX2 vectors, every lane repeating the operations of
// scoreCombination (score.hpp) in the same order, so each lane gives the
// bits of the scalar code; elsewhere it is scoreCombinations (model.hpp).
//
// Only declarations here (no intrinsics), so any file may include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "normfinder/score.hpp"
#include "numeric/cpu.hpp"

namespace normscan::normfinder {

// What the lanes need beyond ScoreInputs, built once per run.
struct ScanTables {
  int genes = 0;    // M
  int samples = 0;  // S
  int k = 0;
  // The table sample-major: sample j, gene i at j * genes + i, so that the
  // values of consecutive genes in one sample are one load.
  std::vector<float> bySample;
  // The samples grouped: those of group g, ascending, at
  // groupSamples[groupStart[g] .. groupStart[g + 1]).
  std::vector<int> groupSamples;
  std::vector<int> groupStart;  // G + 1
  // Per group: the divisor (n_g - 1)(1 - 2/M) of the residual variance.
  std::vector<double> varianceDivisors;
  // rankValues[r] = rankingValues(M)[r]: the Ranking of r genes below.
  std::vector<float> rankValues;  // M + 1
};

ScanTables makeScanTables(const ScoreInputs& in, int k);

// Scores `count` consecutive combinations of the lexicographic list from
// rank `first` exactly as scoreCombinations does. Thread-safe.
void scanCombinations(const ScoreInputs& in, const ScanTables& tables, std::uint64_t first,
                      std::size_t count, float* rankings, float* stabilities);

}  // namespace normscan::normfinder

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scanCombinations on the AVX2 loops; may only run once simdLevel() has said
// Avx2.
void scanNormFinderCombinations(const normfinder::ScoreInputs& in,
                                const normfinder::ScanTables& tables, std::uint64_t first,
                                std::size_t count, float* rankings, float* stabilities);

}  // namespace normscan::avx2
#endif

// NormFinder combination scoring on the CPU: a range of consecutive
// combinations of the lexicographic list. Where simdLevel() says Avx2 it runs
// 8 combinations at a time, one to a lane of the AVX2 vectors
// (range_avx2.cpp), every lane repeating the operations of scoreCombination
// (score.hpp) in the same order, so each lane gives the bits of the scalar
// code; elsewhere the portable loop of score.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/simd.hpp"
#include "normfinder/score.hpp"

namespace normscan::normfinder {

// Everything a range reads, built once per run; shared read-only by all
// threads. The pointers of `score` belong to the model, which must outlive
// the inputs.
struct RangeInputs {
  ScoreInputs score{};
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

RangeInputs makeRangeInputs(const ScoreInputs& score, int k);

// The portable loop: scoreCombination for `count` consecutive combinations
// from rank `first`. Reads only `score` and `k`. Thread-safe.
void scorePortable(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                   float* stabilities);

// The same results on the loop the level asks for. Thread-safe.
void scoreRange(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                float* stabilities, SimdLevel level = simdLevel());

}  // namespace normscan::normfinder

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scoreRange on the AVX2 loops; may only run once simdLevel() has said Avx2.
void scoreNormFinderRange(const normfinder::RangeInputs& in, std::uint64_t first, std::size_t count,
                          float* rankings, float* stabilities);

}  // namespace normscan::avx2
#endif

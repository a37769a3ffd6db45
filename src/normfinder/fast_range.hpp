// NormFinder --fast scoring on the CPU: a range of consecutive combinations
// of the lexicographic list, scored with the portable loop of fast.hpp or,
// where simdLevel() says Avx2, run by run 8 combinations at a time, one to a
// lane (fast_range_avx2.cpp). Both perform the same double operations in
// the same order and give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/simd.hpp"
#include "normfinder/fast.hpp"
#include "normfinder/fast_model.hpp"
#include "numeric/ranking.hpp"

namespace normscan::normfinder {

// Everything a range reads, built once per run and shared read-only by all
// threads; `score` points into the model and the arrays here.
struct FastRange {
  FastModel model;
  std::vector<double> sorted;         // the single genes' values in Ranking order
  RankIndex rankIndex;                // over sorted
  std::vector<double> varianceScale;  // per group, for combinations of k
  std::vector<float> rankValues;      // M + 1: the Ranking of each count
  FastInputs score;
};

std::shared_ptr<const FastRange> makeFastRange(FastModel model, int k);

// Scores `count` consecutive combinations from lexicographic rank `first`
// into rankings[i] and stabilities[i] (the double values rounded to float).
// Thread-safe. Avx2 must only be asked for where simdLevel() grants it.
void scoreFastRange(const FastRange& in, std::uint64_t first, std::size_t count, float* rankings,
                    float* stabilities, SimdLevel level = simdLevel());

// scoreFastRange for a selection (ordered by Stability) that takes no row
// whose Stability, rounded to float, is above `cutoff`: such rows get the
// Ranking of a value past every gene instead of their own, which is not
// counted. With cutoff +infinity, the bits of scoreFastRange.
void scoreFastRangeWithin(const FastRange& in, std::uint64_t first, std::size_t count,
                          float* rankings, float* stabilities, float cutoff,
                          SimdLevel level = simdLevel());

// The portable loop with the stabilities in double precision (for the
// tests: the values before they are rounded).
void scoreFastRangeDouble(const FastRange& in, std::uint64_t first, std::size_t count,
                          float* rankings, double* stabilities);

}  // namespace normscan::normfinder

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scoreFastRangeWithin on the AVX2 loops; may only run once simdLevel() has
// said Avx2.
void scoreFastNormFinderRangeWithin(const normfinder::FastRange& in, std::uint64_t first,
                                    std::size_t count, float* rankings, float* stabilities,
                                    float cutoff);

}  // namespace normscan::avx2
#endif

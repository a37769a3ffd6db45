// geNorm --fast scoring on the CPU: a range of consecutive combinations of
// the lexicographic list, scored with the portable loop of fast.hpp or with
// the AVX2 loops of fast_range_avx2.cpp. Both perform the same double
// operations in the same order and give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/simd.hpp"
#include "genorm/fast.hpp"
#include "genorm/fast_model.hpp"

namespace normscan::genorm {

// Steps (genes) per panel of the centred rows that the AVX2 product of
// linear values reads: rows of 6 steps interleaved sample by sample.
inline constexpr int kFastGeNormPanel = 6;
// Zero columns after the n of each row of the Ct variances, so that a
// block of 8 lanes may read past the last gene.
inline constexpr std::size_t kFastGeNormRowPad = 8;

// Everything a range reads, built once per run and shared read-only by all
// threads; `score` points into the arrays here.
struct FastGeNormRange {
  FastGeNormInputs score;
  FastGeNormTrajectory trajectory;
  std::vector<double> variance;  // Ct: n rows by step of n + kFastGeNormRowPad
  std::vector<float> values;     // linear: the table, row-major
  std::vector<double> reference;
  std::vector<double> centred;  // linear: n x S, rows by step
  std::vector<double> centredSquares;
  // Linear: panel p holds steps 6p .. 6p + 5 (zero beyond n) sample by
  // sample: panels[(p * S + s) * 6 + i] = centred[(6p + i) * S + s].
  std::vector<double> panels;
};

// The range inputs of combinations of k genes over a model, its trajectory
// and the row-major values it was built from.
std::shared_ptr<const FastGeNormRange> makeFastRange(const FastModel& model,
                                                     FastGeNormTrajectory trajectory,
                                                     const float* values, int k);

// Scores `count` consecutive combinations from lexicographic rank `first`
// (first + count <= C(n, k)) into rankings[i] and stabilities[i] (the
// double values rounded to float). Thread-safe. Avx2 must only be asked for
// where simdLevel() grants it.
void scoreFastGeNormRange(const FastGeNormRange& in, std::uint64_t first, std::size_t count,
                          float* rankings, float* stabilities, SimdLevel level = simdLevel());

// scoreFastGeNormRange for a selection that is full with combinations of the
// best ranking, the worst of them at stability `cutoff` (fastPastCutoff): a
// combination whose row it could not take may get the best ranking and a
// stability above the cutoff instead of its own scores, and costs one
// variation instead of n. With cutoff +infinity, the bits of
// scoreFastGeNormRange.
void scoreFastGeNormRangeWithin(const FastGeNormRange& in, std::uint64_t first, std::size_t count,
                                float* rankings, float* stabilities, float cutoff,
                                SimdLevel level = simdLevel());

// The portable loop alone, with the scores in double precision (for the
// tests: stabilities before they are rounded).
void scoreFastGeNormRangeDouble(const FastGeNormRange& in, std::uint64_t first, std::size_t count,
                                float* rankings, double* stabilities);

}  // namespace normscan::genorm

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scoreFastGeNormRangeWithin on the AVX2 loops; may only run once simdLevel() has
// said Avx2.
void scoreFastGeNormRangeWithin(const genorm::FastGeNormRange& in, std::uint64_t first,
                                std::size_t count, float* rankings, float* stabilities,
                                float cutoff);

// The matrix product of linear values alone, as the scorer runs it (for the
// benchmark against a BLAS): the dot products of every gene's centred row
// with `blocks` blocks of 8 deviations (deviation[(b * S + s) * 8 + lane]),
// kGroup blocks per pass over the panels, into out[a * blocks * 8 + b * 8 +
// lane].
void fastGeNormProducts(const genorm::FastGeNormRange& in, const double* deviation, int blocks,
                        double* out);

}  // namespace normscan::avx2
#endif

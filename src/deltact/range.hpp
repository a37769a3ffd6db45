// Delta-Ct combination scoring on the CPU: a range of consecutive
// combinations of the lexicographic list. The member sums of all members
// but the last are kept from one combination to the next (in the list the
// last member changes at every step, the others seldom), so a combination
// costs one row of additions and one square root per gene. Where
// simdLevel() says Avx2 the genes go four to a vector (range_avx2.cpp),
// with the same operations in the same order as score.hpp: both loops give
// the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/simd.hpp"
#include "deltact/model.hpp"

namespace normscan::deltact {

// Everything a range reads, read-only and shared by all threads; the
// pointers refer to the model and the sorted list, which must outlive it.
struct RangeInputs {
  int genes = 0;
  int stride = 0;
  int k = 0;
  const double* covariance = nullptr;
  const double* variance = nullptr;
  const float* sorted = nullptr;  // the single genes' values in Ranking order
  std::vector<float> rankValues;  // the Ranking of r genes below, r = 0..n
};

RangeInputs makeRangeInputs(const Model& model, const std::vector<float>& sorted, int k);

// The score and Ranking of `count` consecutive combinations from rank
// `first`: stabilities[i] is the score rounded to single precision. Also
// returns the double scores when `scores` is not null. Thread-safe.
void scorePortable(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                   float* stabilities, double* scores = nullptr);

void scoreRange(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                float* stabilities, SimdLevel level = simdLevel());

}  // namespace normscan::deltact

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scoreRange on the AVX2 loops; may only run once simdLevel() has said Avx2.
void scoreDeltaCtRange(const deltact::RangeInputs& in, std::uint64_t first, std::size_t count,
                       float* rankings, float* stabilities);

}  // namespace normscan::avx2
#endif

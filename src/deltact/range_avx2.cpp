// The AVX2 loops of the delta-Ct range scorer: four genes to a vector of
// doubles, lane j mod 4 being partial sum j mod 4 of score.hpp, so every
// operation is the scalar one and the result the same bits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/simd.hpp"
#include "combinations/combinations.hpp"
#include "deltact/range.hpp"
#include "deltact/score.hpp"
#include "numeric/ranking.hpp"

#if NORMSCAN_X86_SIMD
#include <immintrin.h>

namespace normscan::avx2 {

namespace {

using deltact::RangeInputs;

// The mean deviation of score.hpp over the member sums acc (stride doubles,
// stride a multiple of 4): genes not in the combination and below `genes`
// add their deviation to their lane, the others nothing.
NORMSCAN_AVX2_TARGET double meanDeviation(const double* variance, int genes, int stride,
                                          const std::uint32_t* members, int k, const double* acc) {
  const double profileVar = deltact::profileVariance(acc, members, k);
  const __m256d pv = _mm256_set1_pd(profileVar);
  const __m256d twoOverK = _mm256_set1_pd(2.0 / static_cast<double>(k));
  const __m256d zero = _mm256_setzero_pd();
  const __m256i lane = _mm256_set_epi64x(3, 2, 1, 0);
  __m256d partial = zero;
  int q = 0;
  for (int j0 = 0; j0 < stride; j0 += 4) {
    const __m256d sum = _mm256_add_pd(pv, _mm256_loadu_pd(variance + j0));
    __m256d v = _mm256_sub_pd(sum, _mm256_mul_pd(twoOverK, _mm256_loadu_pd(acc + j0)));
    v = _mm256_blendv_pd(v, zero, _mm256_cmp_pd(v, zero, _CMP_LT_OQ));
    const __m256d deviation = _mm256_sqrt_pd(v);
    // Lanes past the genes and lanes of members add nothing.
    __m256i skip = _mm256_cmpgt_epi64(_mm256_add_epi64(lane, _mm256_set1_epi64x(j0)),
                                      _mm256_set1_epi64x(genes - 1));
    while (q < k && members[q] < static_cast<std::uint32_t>(j0 + 4)) {
      const __m256i at = _mm256_set1_epi64x(static_cast<long long>(members[q]) - j0);
      skip = _mm256_or_si256(skip, _mm256_cmpeq_epi64(lane, at));
      ++q;
    }
    partial = _mm256_add_pd(partial, _mm256_andnot_pd(_mm256_castsi256_pd(skip), deviation));
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, partial);
  const double total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  return total / static_cast<double>(genes - k);
}

NORMSCAN_AVX2_TARGET void addRows(const double* a, const double* b, int stride, double* out) {
  for (int j = 0; j < stride; j += 4) {
    _mm256_storeu_pd(out + j, _mm256_add_pd(_mm256_loadu_pd(a + j), _mm256_loadu_pd(b + j)));
  }
}

}  // namespace

NORMSCAN_AVX2_TARGET void scoreDeltaCtRange(const RangeInputs& in, std::uint64_t first,
                                            std::size_t count, float* rankings,
                                            float* stabilities) {
  if (count == 0) return;
  const int k = in.k;
  const std::size_t stride = static_cast<std::size_t>(in.stride);
  std::vector<double> prefix(stride);
  std::vector<double> acc(stride);
  std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
  std::vector<std::uint32_t> held(static_cast<std::size_t>(k), 0);
  unrankCombination(in.genes, k, first, members.data());
  bool stale = true;
  for (std::size_t t = 0;;) {
    if (stale) {
      std::fill(prefix.begin(), prefix.end(), 0.0);
      for (int q = 0; q + 1 < k; ++q) {
        addRows(prefix.data(), in.covariance + static_cast<std::size_t>(members[q]) * stride,
                in.stride, prefix.data());
      }
      for (int q = 0; q < k; ++q) held[static_cast<std::size_t>(q)] = members[q];
    }
    addRows(prefix.data(), in.covariance + static_cast<std::size_t>(members[k - 1]) * stride,
            in.stride, acc.data());
    const float value = static_cast<float>(
        meanDeviation(in.variance, in.genes, in.stride, members.data(), k, acc.data()));
    stabilities[t] = value;
    rankings[t] = in.rankValues[static_cast<std::size_t>(rankingCount(in.sorted, in.genes, value))];
    if (++t == count) break;
    nextCombination(in.genes, k, members.data());
    bool same = true;
    for (int q = 0; q + 1 < k; ++q) same = same && members[q] == held[static_cast<std::size_t>(q)];
    stale = !same;
  }
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

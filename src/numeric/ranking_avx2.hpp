// rankingCount of ranking.hpp for 8 values at once. Include only from a file
// that guards its AVX2 code with NORMSCAN_X86_SIMD, and call only once
// simdLevel() has said Avx2.
#pragma once

#include "base/simd.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

namespace normscan::avx2 {

// Entry 0 alone, then a bisection over the non-decreasing, NaN-free entries
// 1..M-1 whose steps are the same for every lane (only the side taken
// differs). A NaN value stops nowhere.
NORMSCAN_AVX2_TARGET inline __m256i rankingCounts(const float* sorted, int genes, __m256 v) {
  const float* tail = sorted + 1;
  int length = genes - 1;
  __m256i base = _mm256_setzero_si256();
  if (length > 0) {
    while (length > 1) {
      const int half = length / 2;
      const __m256 probe =
          _mm256_i32gather_ps(tail, _mm256_add_epi32(base, _mm256_set1_epi32(half - 1)), 4);
      const __m256i below = _mm256_castps_si256(_mm256_cmp_ps(probe, v, _CMP_LT_OQ));
      base = _mm256_add_epi32(base, _mm256_and_si256(below, _mm256_set1_epi32(half)));
      length -= half;
    }
    const __m256 probe = _mm256_i32gather_ps(tail, base, 4);
    const __m256i below = _mm256_castps_si256(_mm256_cmp_ps(probe, v, _CMP_LT_OQ));
    base = _mm256_sub_epi32(base, below);  // below is -1 where true
  }
  __m256i count = _mm256_add_epi32(base, _mm256_set1_epi32(1));
  const __m256 stopsAtZero = _mm256_cmp_ps(_mm256_set1_ps(sorted[0]), v, _CMP_GE_OQ);
  count = _mm256_castps_si256(
      _mm256_blendv_ps(_mm256_castsi256_ps(count), _mm256_setzero_ps(), stopsAtZero));
  const __m256 notANumber = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
  count = _mm256_castps_si256(_mm256_blendv_ps(
      _mm256_castsi256_ps(count), _mm256_castsi256_ps(_mm256_set1_epi32(genes)), notANumber));
  return count;
}

// The rankings of 8 values, looked up by count in values (rankingValues).
NORMSCAN_AVX2_TARGET inline __m256 rankings(const float* values, const float* sorted, int genes,
                                            __m256 v) {
  return _mm256_i32gather_ps(values, rankingCounts(sorted, genes, v), 4);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

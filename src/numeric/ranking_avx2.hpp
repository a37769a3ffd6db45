// rankingCount of ranking.hpp for 8 float values (or 4 double values) at once. Include only from a
// file that guards its AVX2 code with NORMSCAN_X86_SIMD, and call only once simdLevel() has said
// Avx2.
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

// entry[index] for 4 lanes. (The masked gather with a zero source: GCC 12
// reports the unmasked one's undefined source as maybe uninitialised.)
NORMSCAN_AVX2_TARGET inline __m256d gatherDoubles(const double* entry, __m128i index) {
  const __m256d zero = _mm256_setzero_pd();
  return _mm256_mask_i32gather_pd(zero, entry, index, _mm256_cmp_pd(zero, zero, _CMP_EQ_OQ), 8);
}

// The same count for 4 double-precision values (the --fast scores), as four
// 32-bit counts.
NORMSCAN_AVX2_TARGET inline __m128i rankingCounts(const double* sorted, int genes, __m256d v) {
  const double* tail = sorted + 1;
  int length = genes - 1;
  __m128i base = _mm_setzero_si128();
  if (length > 0) {
    while (length > 1) {
      const int half = length / 2;
      const __m256d probe = gatherDoubles(tail, _mm_add_epi32(base, _mm_set1_epi32(half - 1)));
      const __m256d below = _mm256_cmp_pd(probe, v, _CMP_LT_OQ);
      // One 32-bit mask per lane: the low halves of the four 64-bit masks.
      const __m128i below32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
          _mm256_castpd_si256(below), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
      base = _mm_add_epi32(base, _mm_and_si128(below32, _mm_set1_epi32(half)));
      length -= half;
    }
    const __m256d probe = gatherDoubles(tail, base);
    const __m256d below = _mm256_cmp_pd(probe, v, _CMP_LT_OQ);
    const __m128i below32 = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
        _mm256_castpd_si256(below), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    base = _mm_sub_epi32(base, below32);  // below32 is -1 where true
  }
  __m128i count = _mm_add_epi32(base, _mm_set1_epi32(1));
  const __m256d stopsAtZero = _mm256_cmp_pd(_mm256_set1_pd(sorted[0]), v, _CMP_GE_OQ);
  const __m256d notANumber = _mm256_cmp_pd(v, v, _CMP_UNORD_Q);
  const __m256i select = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
  const __m128i zeroMask =
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(stopsAtZero), select));
  const __m128i nanMask =
      _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(notANumber), select));
  count = _mm_andnot_si128(zeroMask, count);
  count = _mm_blendv_epi8(count, _mm_set1_epi32(genes), nanMask);
  return count;
}

// The rankings of 4 double values, looked up by count in values
// (rankingValues).
NORMSCAN_AVX2_TARGET inline __m128 rankings(const float* values, const double* sorted, int genes,
                                            __m256d v) {
  return _mm_i32gather_ps(values, rankingCounts(sorted, genes, v), 4);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

// rankingCount of ranking.hpp for 8 float values (or 4 double values) at once. Include only from a
// file that guards its AVX2 code with NORMSCAN_X86_SIMD, and call only once simdLevel() has said
// Avx2.
#pragma once

#include "base/simd.hpp"
#include "numeric/ranking.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// One 32-bit mask per lane of four 64-bit masks (their low halves).
NORMSCAN_AVX2_TARGET inline __m128i narrowMask(__m256d mask) {
  return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
      _mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}

// The same count for V vectors of 4 double-precision values (the --fast
// scores), as four 32-bit counts each. The vectors' bisections take their
// steps together, so their gathers overlap.
template <int V>
NORMSCAN_AVX2_TARGET inline void rankingCounts(const double* sorted, int genes,
                                               const __m256d (&v)[V], __m128i (&count)[V]) {
  const double* tail = sorted + 1;
  int length = genes - 1;
  __m128i base[V];
  for (int i = 0; i < V; ++i) base[i] = _mm_setzero_si128();
  if (length > 0) {
    while (length > 1) {
      const int half = length / 2;
      const __m128i step = _mm_set1_epi32(half);
      const __m128i probeAt = _mm_set1_epi32(half - 1);
      for (int i = 0; i < V; ++i) {
        const __m256d probe = gatherDoubles(tail, _mm_add_epi32(base[i], probeAt));
        const __m128i below = narrowMask(_mm256_cmp_pd(probe, v[i], _CMP_LT_OQ));
        base[i] = _mm_add_epi32(base[i], _mm_and_si128(below, step));
      }
      length -= half;
    }
    for (int i = 0; i < V; ++i) {
      const __m256d probe = gatherDoubles(tail, base[i]);
      base[i] = _mm_sub_epi32(base[i], narrowMask(_mm256_cmp_pd(probe, v[i], _CMP_LT_OQ)));
    }
  }
  const __m256d first = _mm256_set1_pd(sorted[0]);
  for (int i = 0; i < V; ++i) {
    const __m128i stopsAtZero = narrowMask(_mm256_cmp_pd(first, v[i], _CMP_GE_OQ));
    const __m128i notANumber = narrowMask(_mm256_cmp_pd(v[i], v[i], _CMP_UNORD_Q));
    count[i] = _mm_andnot_si128(stopsAtZero, _mm_add_epi32(base[i], _mm_set1_epi32(1)));
    count[i] = _mm_blendv_epi8(count[i], _mm_set1_epi32(genes), notANumber);
  }
}

NORMSCAN_AVX2_TARGET inline __m128i rankingCounts(const double* sorted, int genes, __m256d v) {
  const __m256d in[1] = {v};
  __m128i out[1];
  rankingCounts<1>(sorted, genes, in, out);
  return out[0];
}

// The rankings of 4 double values, looked up by count in values
// (rankingValues).
NORMSCAN_AVX2_TARGET inline __m128 rankings(const float* values, const double* sorted, int genes,
                                            __m256d v) {
  return _mm_i32gather_ps(values, rankingCounts(sorted, genes, v), 4);
}

// The counts of V vectors through the index (rankingCount of RankIndex),
// the bisections of the vectors' buckets in step.
template <int V>
NORMSCAN_AVX2_TARGET inline void rankingCounts(const RankIndex& index, const double* sorted,
                                               int genes, const __m256d (&v)[V],
                                               __m128i (&count)[V]) {
  const __m256d lo = _mm256_set1_pd(index.lo);
  const __m256d scale = _mm256_set1_pd(index.scale);
  const __m256d last = _mm256_set1_pd(static_cast<double>(index.buckets - 1));
  const __m256d zero = _mm256_setzero_pd();
  __m128i base[V];
  if (!index.slots.empty()) {
    // Each lane's bucket, its entries below the lane's value counted at once.
    alignas(16) int bucket[4 * V];
    alignas(32) double value[4 * V];
    alignas(16) int counted[4 * V];
    for (int i = 0; i < V; ++i) {
      const __m256d x =
          _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_sub_pd(v[i], lo), scale), zero), last);
      _mm_store_si128(reinterpret_cast<__m128i*>(bucket + 4 * i), _mm256_cvttpd_epi32(x));
      _mm256_store_pd(value + 4 * i, v[i]);
    }
    static_assert(kRankSlots == 4, "one vector of slots per bucket");
    for (int l = 0; l < 4 * V; ++l) {
      const std::size_t b = static_cast<std::size_t>(bucket[l]);
      const __m256d entries = _mm256_loadu_pd(index.slots.data() + b * kRankSlots);
      const int below =
          _mm256_movemask_pd(_mm256_cmp_pd(entries, _mm256_set1_pd(value[l]), _CMP_LT_OQ));
      counted[l] = index.first[b] + __builtin_popcount(static_cast<unsigned>(below));
    }
    for (int i = 0; i < V; ++i) {
      base[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(counted + 4 * i));
    }
  } else {
    for (int i = 0; i < V; ++i) {
      const __m256d x =
          _mm256_min_pd(_mm256_max_pd(_mm256_mul_pd(_mm256_sub_pd(v[i], lo), scale), zero), last);
      base[i] = _mm_i32gather_epi32(index.first.data(), _mm256_cvttpd_epi32(x), 4);
    }
  }
  const double* tail = index.tail.data();
  for (int length = index.slots.empty() ? index.window : 0; length > 0;) {
    const int half = (length + 1) / 2;
    const __m128i step = _mm_set1_epi32(half);
    const __m128i probeAt = _mm_set1_epi32(half - 1);
    for (int i = 0; i < V; ++i) {
      const __m256d probe = gatherDoubles(tail, _mm_add_epi32(base[i], probeAt));
      const __m128i below = narrowMask(_mm256_cmp_pd(probe, v[i], _CMP_LT_OQ));
      base[i] = _mm_add_epi32(base[i], _mm_and_si128(below, step));
    }
    length -= half;
  }
  const __m256d first = _mm256_set1_pd(sorted[0]);
  for (int i = 0; i < V; ++i) {
    const __m128i stopsAtZero = narrowMask(_mm256_cmp_pd(first, v[i], _CMP_GE_OQ));
    const __m128i notANumber = narrowMask(_mm256_cmp_pd(v[i], v[i], _CMP_UNORD_Q));
    count[i] = _mm_andnot_si128(stopsAtZero, _mm_add_epi32(base[i], _mm_set1_epi32(1)));
    count[i] = _mm_blendv_epi8(count[i], _mm_set1_epi32(genes), notANumber);
  }
}

// The rankings of n double values into out[0 .. n-1] (values looked up by
// count in `values`), 16 at a time through the index.
NORMSCAN_AVX2_TARGET inline void rankingsOf(const float* values, const RankIndex& index,
                                            const double* sorted, int genes, const double* in,
                                            std::size_t n, float* out) {
  constexpr int V = 4;
  std::size_t i = 0;
  for (; i < n; i += V * 4) {
    alignas(32) double block[V * 4];
    alignas(16) float ranked[V * 4];
    for (std::size_t l = 0; l < V * 4; ++l) block[l] = in[i + l < n ? i + l : i];
    __m256d v[V];
    __m128i count[V];
    for (int j = 0; j < V; ++j) v[j] = _mm256_load_pd(block + 4 * j);
    rankingCounts<V>(index, sorted, genes, v, count);
    for (int j = 0; j < V; ++j) _mm_store_ps(ranked + 4 * j, _mm_i32gather_ps(values, count[j], 4));
    for (std::size_t l = 0; l < V * 4 && i + l < n; ++l) out[i + l] = ranked[l];
  }
}

// rankingsOf for a selection ordered by Stability whose cutoff is `cutoff`
// (RowBound): a row whose Stability, rounded to float (stabilities), is
// above it is never taken, whatever its Ranking, so its Ranking is not
// counted and it gets values[genes]. The values of the other rows are
// gathered to the front of `in` (which is scratch afterwards) and counted
// together; kept and ranked are scratch. With cutoff +infinity, rankingsOf.
NORMSCAN_AVX2_TARGET inline void rankingsWithin(const float* values, const RankIndex& index,
                                                const double* sorted, int genes, double* in,
                                                const float* stabilities, std::size_t n,
                                                float cutoff, std::vector<std::uint32_t>& kept,
                                                std::vector<float>& ranked, float* out) {
  if (!(cutoff < HUGE_VALF)) {
    rankingsOf(values, index, sorted, genes, in, n, out);
    return;
  }
  kept.resize(n);
  ranked.resize(n);
  std::size_t m = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (stabilities[i] > cutoff) {
      out[i] = values[genes];
    } else {
      in[m] = in[i];
      kept[m++] = static_cast<std::uint32_t>(i);
    }
  }
  rankingsOf(values, index, sorted, genes, in, m, ranked.data());
  for (std::size_t j = 0; j < m; ++j) out[kept[j]] = ranked[j];
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

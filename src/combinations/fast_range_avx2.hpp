// The AVX2 + FMA loop of the --fast ranges of fast_range.hpp (see simd.hpp),
// for the measure's own file to build with its vector step.
//
// The list is walked run by run (run_walk.hpp): the shared members' sums of
// each group (fastPrefix) are formed once per run, and 8 combinations of the
// run, one to a lane, read the last members' entries at consecutive genes:
// one load per shared member's triangle row, the diagonal and the cross
// terms of each group. Each lane does the double operations of
// fastStability in their order and gives the bits of the portable loop. The
// Rankings of the range are counted after the walk through the index of the
// single genes' values (RankIndex), 16 at a time. The last block of a run may
// have fewer lanes; the padded arrays keep its spare lanes in bounds and
// their results are dropped.
//
// Include only from a file that guards its AVX2 code with NORMSCAN_X86_SIMD.
#pragma once

#include "base/simd.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/fast_range.hpp"
#include "combinations/fast_score.hpp"
#include "combinations/run_walk.hpp"
#include "numeric/ranking_avx2.hpp"
#include "numeric/triangle.hpp"

namespace normscan::avx2 {

inline constexpr int kFastWidth = 4;  // doubles per vector
inline constexpr int kFastVectors = 2;
inline constexpr int kFastLanes = kFastVectors * kFastWidth;
static_assert(kFastLanes <= static_cast<int>(kTrianglePad), "a block reads past M");

// Per-thread scratch: the run's shared sums per group and, per group and
// shared member, the member's triangle row.
struct FastScratch {
  std::vector<FastPrefix> prefix;
  std::vector<const double*> rows;  // g * (k - 1) + q
  std::vector<std::uint32_t> members;
  std::vector<double> values;       // the range's stabilities, ranked after the walk
  std::vector<std::uint32_t> kept;  // rankingsWithin's scratch
  std::vector<float> ranked;
};

// One block of up to 8 combinations of a run whose last members are last,
// last + 1, ...; Step::accumulate is Score::accumulate on 4 lanes.
template <class Step, class Inputs>
NORMSCAN_AVX2_TARGET void fastBlock(const Inputs& in, const FastScratch& scratch,
                                    std::uint32_t last, int used, double* values,
                                    float* stabilities) {
  const FastMoments& mo = in.moments;
  const int shared = mo.k - 1;
  __m256d stability[kFastVectors];
  for (int v = 0; v < kFastVectors; ++v) stability[v] = _mm256_setzero_pd();
  for (int g = 0; g < mo.groupCount; ++g) {
    const FastPrefix& p = scratch.prefix[static_cast<std::size_t>(g)];
    const double* const* rows = scratch.rows.data() + static_cast<std::size_t>(g) * shared;
    const double* diagonal = mo.diagonal + static_cast<std::size_t>(g) * mo.stride + last;
    const double* cross = mo.cross + static_cast<std::size_t>(g) * mo.stride + last;
    for (int v = 0; v < kFastVectors; ++v) {
      __m256d lastPairs = _mm256_setzero_pd();
      for (int q = 0; q < shared; ++q) {
        lastPairs = _mm256_add_pd(lastPairs, _mm256_loadu_pd(rows[q] + last + v * kFastWidth));
      }
      const __m256d form =
          _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(p.form.diagonal),
                                      _mm256_loadu_pd(diagonal + v * kFastWidth)),
                        _mm256_mul_pd(_mm256_set1_pd(2.0),
                                      _mm256_add_pd(_mm256_set1_pd(p.form.pairs), lastPairs)));
      const __m256d sum =
          _mm256_add_pd(_mm256_set1_pd(p.cross), _mm256_loadu_pd(cross + v * kFastWidth));
      stability[v] = Step::accumulate(in, g, stability[v], form, sum);
    }
  }
  alignas(32) double value[kFastLanes];
  for (int v = 0; v < kFastVectors; ++v) _mm256_store_pd(value + v * kFastWidth, stability[v]);
  for (int lane = 0; lane < used; ++lane) {
    values[lane] = value[lane];
    stabilities[lane] = static_cast<float>(value[lane]);
  }
}

// scoreFastRangeWithin on the AVX2 loop; may only run once simdLevel() has
// said Avx2.
template <class Step, class Score, class Model>
NORMSCAN_AVX2_TARGET void scoreFastLanesWithin(const FastRange<Score, Model>& range,
                                               std::uint64_t first, std::size_t count,
                                               float* rankings, float* stabilities, float cutoff) {
  const typename Score::Inputs& in = range.score;
  const FastMoments& mo = in.moments;
  const std::size_t M = static_cast<std::size_t>(mo.genes);
  const int shared = mo.k - 1;
  thread_local FastScratch scratch;
  scratch.prefix.resize(static_cast<std::size_t>(mo.groupCount));
  scratch.rows.resize(static_cast<std::size_t>(mo.groupCount) * static_cast<std::size_t>(shared));
  scratch.members.resize(static_cast<std::size_t>(mo.k));
  scratch.values.resize(count);
  forEachRun(mo.genes, mo.k, first, count, scratch.members.data(),
             [&](const std::uint32_t* c, std::size_t run, std::size_t at) {
               for (int g = 0; g < mo.groupCount; ++g) {
                 scratch.prefix[static_cast<std::size_t>(g)] = fastPrefix(mo, g, c);
                 const double* triangle = mo.covariance + static_cast<std::size_t>(g) * mo.triangle;
                 for (int q = 0; q < shared; ++q) {
                   scratch.rows[static_cast<std::size_t>(g * shared + q)] =
                       triangle + triangleRow(c[q], M);
                 }
               }
               for (std::size_t offset = 0; offset < run; offset += kFastLanes) {
                 const int used = static_cast<int>(std::min<std::size_t>(kFastLanes, run - offset));
                 fastBlock<Step>(in, scratch, c[mo.k - 1] + static_cast<std::uint32_t>(offset),
                                 used, scratch.values.data() + at + offset,
                                 stabilities + at + offset);
               }
             });
  rankingsWithin(range.rankValues.data(), range.rankIndex, mo.sorted, mo.genes,
                 scratch.values.data(), stabilities, count, cutoff, scratch.kept, scratch.ranked,
                 rankings);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

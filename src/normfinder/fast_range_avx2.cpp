// AVX2 + FMA loops of NormFinder --fast scoring (see simd.hpp). Every
// function that uses the vector instructions carries NORMSCAN_AVX2_TARGET;
// the file itself is built with the flags of any other.
//
// The list is walked run by run (combinations/run_walk.hpp): the shared
// members' sums of each group (fastPrefix) are formed once per run, and 8
// combinations of the run, one to a lane, read the last members' entries at
// consecutive genes: one load per group's triangle row, diagonal and
// differences. Each lane does the double operations of fast.hpp in their
// order and gives the bits of the portable loop. The Rankings of the range
// are counted after the walk through the index of the single genes'
// values (RankIndex), 16 at a time. The last block of a run
// may have fewer lanes; the padded arrays keep its spare lanes in bounds and
// their results are dropped.
#include "normfinder/fast_range.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/run_walk.hpp"
#include "normfinder/fast.hpp"
#include "numeric/ranking_avx2.hpp"

namespace normscan::avx2 {

namespace {

using normfinder::FastInputs;
using normfinder::FastPrefix;
using normfinder::FastRange;

constexpr int kWidth = 4;  // doubles per vector
constexpr int kVectors = 2;
constexpr int kLanes = kVectors * kWidth;
static_assert(kLanes <= static_cast<int>(normfinder::kFastPad), "a block reads past M");

// fastGroupPart of 4 lanes.
NORMSCAN_AVX2_TARGET inline __m256d groupPart(const FastInputs& in, int g, __m256d quad,
                                              __m256d dsum) {
  const __m256d w =
      _mm256_mul_pd(_mm256_max_pd(_mm256_setzero_pd(), quad), _mm256_set1_pd(in.varianceScale[g]));
  if (in.groupCount == 1) return _mm256_sqrt_pd(w);
  const __m256d gamma = _mm256_set1_pd(in.gamma);
  const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_add_pd(w, gamma));
  const __m256d d = _mm256_mul_pd(dsum, _mm256_set1_pd(in.inverseK));
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), d);
  const __m256d shift = _mm256_mul_pd(_mm256_mul_pd(magnitude, gamma), inverse);
  const __m256d spread =
      _mm256_sqrt_pd(_mm256_add_pd(w, _mm256_mul_pd(_mm256_mul_pd(w, gamma), inverse)));
  return _mm256_mul_pd(_mm256_add_pd(shift, spread), _mm256_set1_pd(in.inverseGroups));
}

// Per-thread scratch: the run's shared sums per group and, per group and
// shared member, the member's triangle row.
struct Scratch {
  std::vector<FastPrefix> prefix;
  std::vector<const double*> rows;  // g * (k - 1) + q
  std::vector<std::uint32_t> members;
  std::vector<double> values;       // the range's stabilities, ranked after the walk
  std::vector<std::uint32_t> kept;  // rankingsWithin's scratch
  std::vector<float> ranked;
};

// One block of up to 8 combinations of a run whose last members are last,
// last + 1, ...
NORMSCAN_AVX2_TARGET void block(const FastRange& range, const Scratch& scratch, std::uint32_t last,
                                int used, double* values, float* stabilities) {
  const FastInputs& in = range.score;
  const int shared = in.k - 1;
  __m256d stability[kVectors];
  for (int v = 0; v < kVectors; ++v) stability[v] = _mm256_setzero_pd();
  for (int g = 0; g < in.groupCount; ++g) {
    const FastPrefix& p = scratch.prefix[static_cast<std::size_t>(g)];
    const double* const* rows = scratch.rows.data() + static_cast<std::size_t>(g) * shared;
    const double* diagonal = in.diagonal + static_cast<std::size_t>(g) * in.stride + last;
    const double* differences = in.differences + static_cast<std::size_t>(g) * in.stride + last;
    for (int v = 0; v < kVectors; ++v) {
      __m256d lastPairs = _mm256_setzero_pd();
      for (int q = 0; q < shared; ++q) {
        lastPairs = _mm256_add_pd(lastPairs, _mm256_loadu_pd(rows[q] + last + v * kWidth));
      }
      const __m256d quad = _mm256_add_pd(
          _mm256_add_pd(_mm256_set1_pd(p.form.diagonal), _mm256_loadu_pd(diagonal + v * kWidth)),
          _mm256_mul_pd(_mm256_set1_pd(2.0),
                        _mm256_add_pd(_mm256_set1_pd(p.form.pairs), lastPairs)));
      const __m256d dsum =
          _mm256_add_pd(_mm256_set1_pd(p.difference), _mm256_loadu_pd(differences + v * kWidth));
      stability[v] = _mm256_add_pd(stability[v], groupPart(in, g, quad, dsum));
    }
  }
  alignas(32) double value[kLanes];
  for (int v = 0; v < kVectors; ++v) _mm256_store_pd(value + v * kWidth, stability[v]);
  for (int lane = 0; lane < used; ++lane) {
    values[lane] = value[lane];
    stabilities[lane] = static_cast<float>(value[lane]);
  }
}

}  // namespace

NORMSCAN_AVX2_TARGET void scoreFastNormFinderRangeWithin(const FastRange& range,
                                                         std::uint64_t first, std::size_t count,
                                                         float* rankings, float* stabilities,
                                                         float cutoff) {
  const FastInputs& in = range.score;
  const std::size_t M = static_cast<std::size_t>(in.genes);
  const int shared = in.k - 1;
  thread_local Scratch scratch;
  scratch.prefix.resize(static_cast<std::size_t>(in.groupCount));
  scratch.rows.resize(static_cast<std::size_t>(in.groupCount) * static_cast<std::size_t>(shared));
  scratch.members.resize(static_cast<std::size_t>(in.k));
  scratch.values.resize(count);
  forEachRun(in.genes, in.k, first, count, scratch.members.data(),
             [&](const std::uint32_t* c, std::size_t run, std::size_t at) {
               for (int g = 0; g < in.groupCount; ++g) {
                 scratch.prefix[static_cast<std::size_t>(g)] = normfinder::fastPrefix(in, g, c);
                 const double* triangle = in.covariance + static_cast<std::size_t>(g) * in.triangle;
                 for (int q = 0; q < shared; ++q) {
                   scratch.rows[static_cast<std::size_t>(g * shared + q)] =
                       triangle + triangleRow(c[q], M);
                 }
               }
               for (std::size_t offset = 0; offset < run; offset += kLanes) {
                 const int used = static_cast<int>(std::min<std::size_t>(kLanes, run - offset));
                 block(range, scratch, c[in.k - 1] + static_cast<std::uint32_t>(offset), used,
                       scratch.values.data() + at + offset, stabilities + at + offset);
               }
             });
  rankingsWithin(range.rankValues.data(), range.rankIndex, in.sorted, in.genes,
                 scratch.values.data(), stabilities, count, cutoff, scratch.kept, scratch.ranked,
                 rankings);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

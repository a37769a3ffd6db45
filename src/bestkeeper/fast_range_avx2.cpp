// AVX2 + FMA loops of BestKeeper --fast scoring (see simd.hpp). Every
// function that uses the vector instructions carries NORMSCAN_AVX2_TARGET;
// the file itself is built with the flags of any other.
//
// The list is walked run by run (combinations/run_walk.hpp): the shared
// members' sums are formed once per run, and 8 combinations of the run, one
// to a lane, read the last members' entries at consecutive genes: one load
// per shared member's covariance row, the diagonal and the index
// covariances. Each lane does the double operations of fast.hpp in their
// order and gives the bits of the portable loop. The Rankings of the range
// are counted after the walk through the index of the single genes'
// values (RankIndex), 16 at a time. The last block of a run
// may have fewer lanes; the padded arrays keep its spare lanes in bounds and
// their results are dropped.
#include "bestkeeper/fast_range.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/run_walk.hpp"
#include "numeric/ranking_avx2.hpp"

namespace normscan::avx2 {

namespace {

using bestkeeper::FastInputs;
using bestkeeper::FastRange;

constexpr int kWidth = 4;  // doubles per vector
constexpr int kVectors = 2;
constexpr int kLanes = kVectors * kWidth;
static_assert(kLanes <= static_cast<int>(kTrianglePad), "a block reads past M");

// Per-thread scratch: the shared members' triangle rows.
struct Scratch {
  std::vector<const double*> rows;
  std::vector<std::uint32_t> members;
  std::vector<double> values;       // the range's stabilities, ranked after the walk
  std::vector<std::uint32_t> kept;  // rankingsWithin's scratch
  std::vector<float> ranked;
};

// One block of up to 8 combinations of a run whose last members are last,
// last + 1, ...
NORMSCAN_AVX2_TARGET void block(const FastRange& range, const Scratch& scratch,
                                const MemberSums& shared, double sharedCross, std::uint32_t last,
                                int used, double* values, float* stabilities) {
  const FastInputs& in = range.score;
  const int members = in.k - 1;
  const __m256d squares = _mm256_set1_pd(in.indexSquares);
  alignas(32) double value[kLanes];
  for (int v = 0; v < kVectors; ++v) {
    const std::size_t at = last + static_cast<std::size_t>(v * kWidth);
    __m256d lastPairs = _mm256_setzero_pd();
    for (int q = 0; q < members; ++q) {
      lastPairs = _mm256_add_pd(lastPairs, _mm256_loadu_pd(scratch.rows[q] + at));
    }
    const __m256d form = _mm256_add_pd(
        _mm256_add_pd(_mm256_set1_pd(shared.diagonal), _mm256_loadu_pd(in.diagonal + at)),
        _mm256_mul_pd(_mm256_set1_pd(2.0), _mm256_add_pd(_mm256_set1_pd(shared.pairs), lastPairs)));
    const __m256d cross =
        _mm256_add_pd(_mm256_set1_pd(sharedCross), _mm256_loadu_pd(in.indexCovariance + at));
    _mm256_store_pd(
        value + v * kWidth,
        _mm256_sub_pd(
            _mm256_set1_pd(1.0),
            _mm256_div_pd(cross, _mm256_sqrt_pd(_mm256_mul_pd(
                                     _mm256_max_pd(_mm256_setzero_pd(), form), squares)))));
  }
  for (int lane = 0; lane < used; ++lane) {
    values[lane] = value[lane];
    stabilities[lane] = static_cast<float>(value[lane]);
  }
}

}  // namespace

NORMSCAN_AVX2_TARGET void scoreFastBestKeeperRangeWithin(const FastRange& range,
                                                         std::uint64_t first, std::size_t count,
                                                         float* rankings, float* stabilities,
                                                         float cutoff) {
  const FastInputs& in = range.score;
  const std::size_t M = static_cast<std::size_t>(in.genes);
  thread_local Scratch scratch;
  scratch.rows.resize(static_cast<std::size_t>(in.k - 1));
  scratch.members.resize(static_cast<std::size_t>(in.k));
  scratch.values.resize(count);
  forEachRun(in.genes, in.k, first, count, scratch.members.data(),
             [&](const std::uint32_t* c, std::size_t run, std::size_t at) {
               const MemberSums shared = sharedMemberSums(in.covariance, in.diagonal, M, c, in.k);
               const double sharedCross = bestkeeper::fastSharedCross(in, c);
               for (int q = 0; q + 1 < in.k; ++q) {
                 scratch.rows[static_cast<std::size_t>(q)] = in.covariance + triangleRow(c[q], M);
               }
               for (std::size_t offset = 0; offset < run; offset += kLanes) {
                 const int used = static_cast<int>(std::min<std::size_t>(kLanes, run - offset));
                 block(range, scratch, shared, sharedCross,
                       c[in.k - 1] + static_cast<std::uint32_t>(offset), used,
                       scratch.values.data() + at + offset, stabilities + at + offset);
               }
             });
  rankingsWithin(range.rankValues.data(), range.rankIndex, in.sorted, in.genes,
                 scratch.values.data(), stabilities, count, cutoff, scratch.kept, scratch.ranked,
                 rankings);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

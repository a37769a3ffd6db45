// The AVX2 + FMA loop of BestKeeper --fast scoring
// (combinations/fast_range_avx2.hpp) with BestKeeper's 1 - r on 4 lanes.
// Every function that uses the vector instructions carries
// NORMSCAN_AVX2_TARGET; the file itself is built with the flags of any other.
#include "bestkeeper/fast_range.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "bestkeeper/fast.hpp"
#include "combinations/fast_range_avx2.hpp"

namespace normscan::avx2 {

namespace {

using bestkeeper::FastInputs;

// FastScore::accumulate of 4 lanes: fastStabilityOf.
struct Step {
  NORMSCAN_AVX2_TARGET static __m256d accumulate(const FastInputs& in, int /*g*/, __m256d /*sofar*/,
                                                 __m256d form, __m256d cross) {
    const __m256d squares = _mm256_set1_pd(in.indexSquares);
    return _mm256_sub_pd(
        _mm256_set1_pd(1.0),
        _mm256_div_pd(cross, _mm256_sqrt_pd(_mm256_mul_pd(_mm256_max_pd(_mm256_setzero_pd(), form),
                                                          squares))));
  }
};

}  // namespace

NORMSCAN_AVX2_TARGET void scoreFastBestKeeperRangeWithin(const bestkeeper::FastRange& range,
                                                         std::uint64_t first, std::size_t count,
                                                         float* rankings, float* stabilities,
                                                         float cutoff) {
  scoreFastLanesWithin<Step>(range, first, count, rankings, stabilities, cutoff);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

// The AVX2 + FMA loop of NormFinder --fast scoring
// (combinations/fast_range_avx2.hpp) with NormFinder's group part on 4
// lanes. Every function that uses the vector instructions carries
// NORMSCAN_AVX2_TARGET; the file itself is built with the flags of any other.
#include "normfinder/fast_range.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "combinations/fast_range_avx2.hpp"
#include "normfinder/fast.hpp"

namespace normscan::avx2 {

namespace {

using normfinder::FastInputs;

// FastScore::accumulate of 4 lanes: fastGroupPart, added to the value so far.
struct Step {
  NORMSCAN_AVX2_TARGET static __m256d accumulate(const FastInputs& in, int g, __m256d sofar,
                                                 __m256d quad, __m256d dsum) {
    return _mm256_add_pd(sofar, groupPart(in, g, quad, dsum));
  }

  NORMSCAN_AVX2_TARGET static __m256d groupPart(const FastInputs& in, int g, __m256d quad,
                                                __m256d dsum) {
    const __m256d w = _mm256_mul_pd(_mm256_max_pd(_mm256_setzero_pd(), quad),
                                    _mm256_set1_pd(in.varianceScale[g]));
    if (in.moments.groupCount == 1) return _mm256_sqrt_pd(w);
    const __m256d gamma = _mm256_set1_pd(in.gamma);
    const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_add_pd(w, gamma));
    const __m256d d = _mm256_mul_pd(dsum, _mm256_set1_pd(in.inverseK));
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), d);
    const __m256d shift = _mm256_mul_pd(_mm256_mul_pd(magnitude, gamma), inverse);
    const __m256d spread =
        _mm256_sqrt_pd(_mm256_add_pd(w, _mm256_mul_pd(_mm256_mul_pd(w, gamma), inverse)));
    return _mm256_mul_pd(_mm256_add_pd(shift, spread), _mm256_set1_pd(in.inverseGroups));
  }
};

}  // namespace

NORMSCAN_AVX2_TARGET void scoreFastNormFinderRangeWithin(const normfinder::FastRange& range,
                                                         std::uint64_t first, std::size_t count,
                                                         float* rankings, float* stabilities,
                                                         float cutoff) {
  scoreFastLanesWithin<Step>(range, first, count, rankings, stabilities, cutoff);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

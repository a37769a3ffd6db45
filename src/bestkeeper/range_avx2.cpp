// AVX2 + FMA loops of BestKeeper combination scoring (see range.hpp). Every
// function that uses the vector instructions carries NORMSCAN_AVX2_TARGET; the
// file itself is built with the flags of any other, so nothing it shares with
// other files (inline functions, templates of the standard library) is ever
// built for AVX2.
//
// Eight combinations make a block, one to a lane, walked and fed with their
// members' sums by the shared lane adapter (combinations/lane_scorer.hpp).
// Within a lane, every sum takes its terms in the order of score.hpp.
#include "bestkeeper/range.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/lane_scorer.hpp"

namespace normscan::avx2 {

namespace {

using bestkeeper::RangeInputs;

constexpr int kLanes = kLaneCount;

// combinationStability of score.hpp for NB blocks of 8 lanes, into
// out[b * 8 ..]; P is scratch for the lanes' profiles (S x 8 per block).
struct StabilityBlock {
  const RangeInputs& in;
  std::vector<float>& profile;

  template <int NB, class Source>
  NORMSCAN_AVX2_TARGET void score(const Source& source, float* out) {
    const int S = in.samples;
    const std::size_t rows = static_cast<std::size_t>(S);
    float* P = profile.data();
    const __m256 memberCount = _mm256_set1_ps(static_cast<float>(in.k));
    const __m256 sampleCount = _mm256_set1_ps(static_cast<float>(S));
    __m256 mean[NB];
    for (int b = 0; b < NB; ++b) mean[b] = _mm256_setzero_ps();
    for (int s = 0; s < S; ++s) {
      for (int b = 0; b < NB; ++b) {
        const __m256 p = _mm256_div_ps(source.sum(s, b), memberCount);
        _mm256_storeu_ps(P + (static_cast<std::size_t>(b) * rows + s) * kLanes, p);
        mean[b] = _mm256_add_ps(mean[b], _mm256_div_ps(p, sampleCount));
      }
    }
    __m256 cross[NB], squares[NB];
    for (int b = 0; b < NB; ++b) cross[b] = squares[b] = _mm256_setzero_ps();
    for (int s = 0; s < S; ++s) {
      const __m256 index = _mm256_broadcast_ss(in.indexCentered + s);
      for (int b = 0; b < NB; ++b) {
        const __m256 a = _mm256_sub_ps(
            _mm256_loadu_ps(P + (static_cast<std::size_t>(b) * rows + s) * kLanes), mean[b]);
        cross[b] = _mm256_fmadd_ps(a, index, cross[b]);
        squares[b] = _mm256_fmadd_ps(a, a, squares[b]);
      }
    }
    for (int b = 0; b < NB; ++b) {
      const __m256 r =
          _mm256_div_ps(_mm256_div_ps(cross[b], sampleCount),
                        _mm256_mul_ps(_mm256_sqrt_ps(_mm256_div_ps(squares[b], sampleCount)),
                                      _mm256_set1_ps(in.indexDeviation)));
      _mm256_storeu_ps(out + b * kLanes, _mm256_sub_ps(_mm256_set1_ps(1.0f), r));
    }
  }
};

}  // namespace

NORMSCAN_AVX2_TARGET void scoreBestKeeperRange(const RangeInputs& in, std::uint64_t first,
                                               std::size_t count, float* rankings,
                                               float* stabilities) {
  if (count == 0) return;
  thread_local std::vector<float> profile;
  thread_local LaneScratch lanes;
  profile.resize(static_cast<std::size_t>(in.samples) * kLanes * kLanePair);
  const LaneTable table{in.genes,           in.samples,           in.k,     in.expression,
                        in.bySample.data(), in.rankValues.data(), in.sorted};
  StabilityBlock block{in, profile};
  scoreLanes(table, block, lanes, first, count, rankings, stabilities);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

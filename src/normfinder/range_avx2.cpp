// AVX2 + FMA loops of NormFinder combination scoring (see range.hpp). Every
// function that uses the vector instructions carries NORMSCAN_AVX2_TARGET; the
// file itself is built with the flags of any other, so nothing it shares with
// other files (inline functions, templates of the standard library) is ever
// built for AVX2.
//
// Eight combinations make a block, one to a lane, walked and fed with their
// members' sums by the shared lane adapter (combinations/lane_scorer.hpp).
// Within a lane, every sum takes its terms in the order of score.hpp.
#include "normfinder/range.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/lane_scorer.hpp"

namespace normscan::avx2 {

namespace {

using normfinder::RangeInputs;
using normfinder::ScoreInputs;

constexpr int kLanes = kLaneCount;

// Per-thread scratch of the blocks: the lanes' profiles (S x 8 per block)
// and per-group means and variances (G x 8 per block).
struct BlockScratch {
  std::vector<float> profile;
  std::vector<float> groupMeans;
  std::vector<float> groupVariances;
};

// Addresses of lane vectors in the scratch: block b, row `row` of `rows`.
template <class Float>
inline Float* laneRow(Float* base, std::size_t rows, int b, int row) {
  return base + (static_cast<std::size_t>(b) * rows + static_cast<std::size_t>(row)) * kLanes;
}

// One group's samples and sizes.
struct Group {
  const int* samples;  // ascending
  int count;
  __m256 size;  // n_g as a float in every lane
};

// The profile of group g's samples (the members' sums / k, kept in the
// scratch) and its group mean, each term divided by n_g before it is added.
template <int NB, class Source>
NORMSCAN_AVX2_TARGET inline void profileAndMean(const Source& source, const Group& group,
                                                __m256 memberCount, float* P, std::size_t S,
                                                __m256* mean) {
  for (int b = 0; b < NB; ++b) mean[b] = _mm256_setzero_ps();
  for (int i = 0; i < group.count; ++i) {
    const int j = group.samples[i];
    for (int b = 0; b < NB; ++b) {
      const __m256 p = _mm256_div_ps(source.sum(j, b), memberCount);
      _mm256_storeu_ps(laneRow(P, S, b, j), p);
      mean[b] = _mm256_add_ps(_mm256_div_ps(p, group.size), mean[b]);
    }
  }
}

// The residuals of group g's samples against the model (replacing the
// profile in the scratch) and their group mean.
template <int NB>
NORMSCAN_AVX2_TARGET inline void residualsAndMean(const ScoreInputs& in, const Group& group, int g,
                                                  const __m256* mean, float* P, std::size_t S,
                                                  __m256* residualMean) {
  const __m256 a = _mm256_set1_ps(in.groupSampleMeans[g]);
  for (int b = 0; b < NB; ++b) residualMean[b] = _mm256_setzero_ps();
  for (int i = 0; i < group.count; ++i) {
    const int j = group.samples[i];
    const __m256 s = _mm256_set1_ps(in.sampleMeans[j]);
    for (int b = 0; b < NB; ++b) {
      const __m256 p = _mm256_loadu_ps(laneRow(P, S, b, j));
      const __m256 r = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(p, mean[b]), s), a);
      _mm256_storeu_ps(laneRow(P, S, b, j), r);
      residualMean[b] = _mm256_add_ps(_mm256_div_ps(r, group.size), residualMean[b]);
    }
  }
}

// Group g's residual variance into the scratch: the running value stays a
// float; it is widened to double for each addition (on 4-lane halves) and
// the sum rounded back.
template <int NB>
NORMSCAN_AVX2_TARGET inline void residualVariance(const Group& group, double varianceDivisor,
                                                  const __m256* residualMean, const float* P,
                                                  std::size_t S, float* V, std::size_t G, int g) {
  const __m256d divisor = _mm256_set1_pd(varianceDivisor);
  __m256d vLow[NB], vHigh[NB];
  for (int b = 0; b < NB; ++b) vLow[b] = vHigh[b] = _mm256_setzero_pd();
  for (int i = 0; i < group.count; ++i) {
    const int j = group.samples[i];
    for (int b = 0; b < NB; ++b) {
      const __m256 delta = _mm256_sub_ps(_mm256_loadu_ps(laneRow(P, S, b, j)), residualMean[b]);
      const __m256 square = _mm256_mul_ps(delta, delta);
      const __m256d qLow = _mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(square)), divisor);
      const __m256d qHigh =
          _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(square, 1)), divisor);
      vLow[b] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(qLow, vLow[b])));
      vHigh[b] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(qHigh, vHigh[b])));
    }
  }
  for (int b = 0; b < NB; ++b) {
    _mm256_storeu_ps(laneRow(V, G, b, g),
                     _mm256_set_m128(_mm256_cvtpd_ps(vHigh[b]), _mm256_cvtpd_ps(vLow[b])));
  }
}

// combinationStabilityValue of score.hpp from block b's group means Mc and
// variances Vc: the mean over the groups of rho (G > 1), or the residual
// standard deviation (G = 1).
NORMSCAN_AVX2_TARGET inline __m256 stabilityValue(const ScoreInputs& in, float* Mc, float* Vc,
                                                  int b) {
  const int G = in.groupCount;
  const std::size_t groups = static_cast<std::size_t>(G);
  const __m256 groupsF = _mm256_set1_ps(static_cast<float>(G));
  __m256 mean = _mm256_setzero_ps();
  for (int g = 0; g < G; ++g) {
    mean = _mm256_add_ps(mean, _mm256_div_ps(_mm256_loadu_ps(laneRow(Mc, groups, b, g)), groupsF));
  }
  if (G == 1) {
    return _mm256_sqrt_ps(_mm256_div_ps(_mm256_loadu_ps(laneRow(Vc, groups, b, 0)),
                                        _mm256_set1_ps(static_cast<float>(in.samples))));
  }
  const __m256 gamma = _mm256_set1_ps(in.gamma);
  const __m256 c = _mm256_set1_ps(in.grandMean);
  const __m256 signBit = _mm256_set1_ps(-0.0f);
  __m256 sum = _mm256_setzero_ps();
  for (int g = 0; g < G; ++g) {
    const __m256 nF = _mm256_set1_ps(static_cast<float>(in.groupSizes[g]));
    const __m256 w = _mm256_div_ps(_mm256_loadu_ps(laneRow(Vc, groups, b, g)), nF);
    const __m256 d =
        _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(laneRow(Mc, groups, b, g)), mean),
                                    _mm256_set1_ps(in.groupGeneMeans[g])),
                      c);
    const __m256 wg = _mm256_add_ps(w, gamma);
    // magnitude() of score.hpp: the sign flipped where d < 0 only.
    const __m256 negative = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_LT_OQ);
    const __m256 absD = _mm256_xor_ps(d, _mm256_and_ps(negative, signBit));
    const __m256 rho =
        _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(absD, gamma), wg),
                      _mm256_sqrt_ps(_mm256_add_ps(w, _mm256_div_ps(_mm256_mul_ps(w, gamma), wg))));
    sum = _mm256_add_ps(sum, _mm256_div_ps(rho, groupsF));
  }
  return sum;
}

// The stabilities of NB blocks of 8 lanes into out[b * 8 ..], a group at a
// time. Each group's sums take their samples in ascending order as in
// score.hpp; the groups do not meet before the mean over the groups, so the
// order of the groups' loops changes nothing.
struct StabilityBlock {
  const RangeInputs& in;
  BlockScratch& scratch;

  template <int NB, class Source>
  NORMSCAN_AVX2_TARGET void score(const Source& source, float* out) {
    const ScoreInputs& score = in.score;
    const int G = score.groupCount;
    const std::size_t S = static_cast<std::size_t>(score.samples);
    const std::size_t groups = static_cast<std::size_t>(G);
    float* P = scratch.profile.data();          // block b, sample j at (b * S + j) * 8
    float* Mc = scratch.groupMeans.data();      // block b, group g at (b * G + g) * 8
    float* Vc = scratch.groupVariances.data();  // likewise
    const __m256 memberCount = _mm256_set1_ps(static_cast<float>(in.k));
    for (int g = 0; g < G; ++g) {
      const Group group{in.groupSamples.data() + in.groupStart[g],
                        in.groupStart[g + 1] - in.groupStart[g],
                        _mm256_set1_ps(static_cast<float>(score.groupSizes[g]))};
      __m256 mean[NB];
      profileAndMean<NB>(source, group, memberCount, P, S, mean);
      for (int b = 0; b < NB; ++b) _mm256_storeu_ps(laneRow(Mc, groups, b, g), mean[b]);
      __m256 residualMean[NB];
      residualsAndMean<NB>(score, group, g, mean, P, S, residualMean);
      residualVariance<NB>(group, in.varianceDivisors[static_cast<std::size_t>(g)], residualMean, P,
                           S, Vc, groups, g);
    }
    for (int b = 0; b < NB; ++b)
      _mm256_storeu_ps(out + b * kLanes, stabilityValue(score, Mc, Vc, b));
  }
};

}  // namespace

NORMSCAN_AVX2_TARGET void scoreNormFinderRange(const RangeInputs& in, std::uint64_t first,
                                               std::size_t count, float* rankings,
                                               float* stabilities) {
  if (count == 0) return;
  const ScoreInputs& score = in.score;
  const std::size_t S = static_cast<std::size_t>(score.samples);
  const std::size_t G = static_cast<std::size_t>(score.groupCount);
  thread_local BlockScratch scratch;
  thread_local LaneScratch lanes;
  scratch.profile.resize(S * kLanes * kLanePair);
  scratch.groupMeans.resize(G * kLanes * kLanePair);
  scratch.groupVariances.resize(G * kLanes * kLanePair);
  const LaneTable table{
      score.genes,          score.samples,          in.k, score.expression, in.bySample.data(),
      in.rankValues.data(), score.sortedStabilities};
  StabilityBlock block{in, scratch};
  scoreLanes(table, block, lanes, first, count, rankings, stabilities);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

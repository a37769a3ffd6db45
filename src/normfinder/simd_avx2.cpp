// AVX2 + FMA loops of NormFinder combination scoring (see simd.hpp). Every
// function that uses the vector instructions carries NORMSCAN_AVX2_TARGET; the
// file itself is built with the flags of any other, so nothing it shares with
// other files (inline functions, templates of the standard library) is ever
// built for AVX2.
//
// Eight combinations make a block, one to a lane. Consecutive combinations of
// the lexicographic list mostly share all members but the last, which then
// runs over consecutive genes: such a block reads its last members' values in
// one load per sample from the sample-major table and adds them to the
// shared members' partial sums, formed once per prefix. The combinations left
// over where a prefix ends are pooled into blocks whose members are gathered.
// Within a lane, every sum takes its terms in the order of score.hpp.
#include "normfinder/simd.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/combinations.hpp"
#include "combinations/lane_walk.hpp"
#include "numeric/ranking_avx2.hpp"

namespace normscan::avx2 {

namespace {

using normfinder::ScanTables;
using normfinder::ScoreInputs;

constexpr int kLanes = kLaneCount;

// Lanes whose combinations share members 0..k-2 (partial sums `prefix` per
// sample) and whose last members are consecutive genes from `column`: block
// b of a pair has those from column + 8 b.
struct RunSource {
  const float* prefix;
  const float* column;  // bySample + first last member
  std::size_t stride;   // M
  NORMSCAN_AVX2_TARGET __m256 sum(int j, int b) const {
    return _mm256_add_ps(_mm256_broadcast_ss(prefix + j),
                         _mm256_loadu_ps(column + static_cast<std::size_t>(j) * stride +
                                         static_cast<std::size_t>(b) * kLanes));
  }
};

// Lanes with members of their own: members[q * 8 + l] is member q of lane l.
struct GatherSource {
  const float* bySample;
  std::size_t stride;  // M
  const std::uint32_t* members;
  int k;
  NORMSCAN_AVX2_TARGET __m256 sum(int j, int /*b*/) const {
    const float* row = bySample + static_cast<std::size_t>(j) * stride;
    __m256 s = _mm256_setzero_ps();
    for (int q = 0; q < k; ++q) {
      const __m256i index =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(members + q * kLanes));
      s = _mm256_add_ps(s, _mm256_i32gather_ps(row, index, 4));
    }
    return s;
  }
};

// Blocks scored together, so that the running sums of one group (whose
// samples follow one another) advance as independent chains.
constexpr int kPair = kLanePair;

// Per-thread scratch: the lanes' profiles (S x 8 per block) and per-group
// means and variances (G x 8 per block), and the prefix partial sums (S).
struct Scratch {
  std::vector<float> profile;
  std::vector<float> groupMeans;
  std::vector<float> groupVariances;
  std::vector<float> prefix;
  std::vector<std::uint32_t> members;
  std::vector<std::uint32_t> pending;  // k x 8: member q of lane l at q * 8 + l
};

// The stabilities of NB blocks of 8 lanes into out[b * 8 ..]:
// combinationProfile, profileMean, residualProfile, residualVariances and
// combinationStabilityValue of score.hpp, a group at a time. Each group's
// sums take their samples in ascending order as there; the groups do not
// meet before the mean over the groups, so the order of the groups' loops
// changes nothing.
template <int NB, class Source>
NORMSCAN_AVX2_TARGET inline void blockStability(const ScoreInputs& in, const ScanTables& t,
                                                const Source& source, Scratch& scratch,
                                                float* out) {
  const int G = in.groupCount;
  const std::size_t S = static_cast<std::size_t>(in.samples);
  float* P = scratch.profile.data();          // block b, sample j at (b * S + j) * 8
  float* Mc = scratch.groupMeans.data();      // block b, group g at (b * G + g) * 8
  float* Vc = scratch.groupVariances.data();  // likewise
  const auto at = [](float* base, std::size_t rows, int b, int row) {
    return base + (static_cast<std::size_t>(b) * rows + static_cast<std::size_t>(row)) * kLanes;
  };
  const std::size_t groups = static_cast<std::size_t>(G);
  const __m256 kF = _mm256_set1_ps(static_cast<float>(t.k));
  for (int g = 0; g < G; ++g) {
    const int* samples = t.groupSamples.data() + t.groupStart[g];
    const int n = t.groupStart[g + 1] - t.groupStart[g];
    const __m256 nF = _mm256_set1_ps(static_cast<float>(in.groupSizes[g]));

    __m256 mc[NB];
    for (int b = 0; b < NB; ++b) mc[b] = _mm256_setzero_ps();
    for (int i = 0; i < n; ++i) {
      const int j = samples[i];
      for (int b = 0; b < NB; ++b) {
        const __m256 p = _mm256_div_ps(source.sum(j, b), kF);
        _mm256_storeu_ps(at(P, S, b, j), p);
        mc[b] = _mm256_add_ps(_mm256_div_ps(p, nF), mc[b]);
      }
    }
    for (int b = 0; b < NB; ++b) _mm256_storeu_ps(at(Mc, groups, b, g), mc[b]);

    const __m256 a = _mm256_set1_ps(in.groupSampleMeans[g]);
    __m256 ec[NB];
    for (int b = 0; b < NB; ++b) ec[b] = _mm256_setzero_ps();
    for (int i = 0; i < n; ++i) {
      const int j = samples[i];
      const __m256 s = _mm256_set1_ps(in.sampleMeans[j]);
      for (int b = 0; b < NB; ++b) {
        const __m256 p = _mm256_loadu_ps(at(P, S, b, j));
        const __m256 r = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(p, mc[b]), s), a);
        _mm256_storeu_ps(at(P, S, b, j), r);
        ec[b] = _mm256_add_ps(_mm256_div_ps(r, nF), ec[b]);
      }
    }

    // The running variance stays a float; it is widened to double for each
    // addition and the sum rounded back.
    const __m256d divisor = _mm256_set1_pd(t.varianceDivisors[static_cast<std::size_t>(g)]);
    __m256d vLow[NB], vHigh[NB];
    for (int b = 0; b < NB; ++b) vLow[b] = vHigh[b] = _mm256_setzero_pd();
    for (int i = 0; i < n; ++i) {
      const int j = samples[i];
      for (int b = 0; b < NB; ++b) {
        const __m256 delta = _mm256_sub_ps(_mm256_loadu_ps(at(P, S, b, j)), ec[b]);
        const __m256 square = _mm256_mul_ps(delta, delta);
        const __m256d qLow =
            _mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(square)), divisor);
        const __m256d qHigh =
            _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(square, 1)), divisor);
        vLow[b] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(qLow, vLow[b])));
        vHigh[b] = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_add_pd(qHigh, vHigh[b])));
      }
    }
    for (int b = 0; b < NB; ++b) {
      _mm256_storeu_ps(at(Vc, groups, b, g),
                       _mm256_set_m128(_mm256_cvtpd_ps(vHigh[b]), _mm256_cvtpd_ps(vLow[b])));
    }
  }

  const __m256 groupsF = _mm256_set1_ps(static_cast<float>(G));
  for (int b = 0; b < NB; ++b) {
    __m256 mean = _mm256_setzero_ps();
    for (int g = 0; g < G; ++g) {
      mean = _mm256_add_ps(mean, _mm256_div_ps(_mm256_loadu_ps(at(Mc, groups, b, g)), groupsF));
    }
    if (G > 1) {
      const __m256 gamma = _mm256_set1_ps(in.gamma);
      const __m256 c = _mm256_set1_ps(in.grandMean);
      const __m256 signBit = _mm256_set1_ps(-0.0f);
      __m256 sum = _mm256_setzero_ps();
      for (int g = 0; g < G; ++g) {
        const __m256 nF = _mm256_set1_ps(static_cast<float>(in.groupSizes[g]));
        const __m256 w = _mm256_div_ps(_mm256_loadu_ps(at(Vc, groups, b, g)), nF);
        const __m256 d =
            _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(at(Mc, groups, b, g)), mean),
                                        _mm256_set1_ps(in.groupGeneMeans[g])),
                          c);
        const __m256 wg = _mm256_add_ps(w, gamma);
        const __m256 rho = _mm256_add_ps(
            _mm256_div_ps(_mm256_mul_ps(_mm256_andnot_ps(signBit, d), gamma), wg),
            _mm256_sqrt_ps(_mm256_add_ps(w, _mm256_div_ps(_mm256_mul_ps(w, gamma), wg))));
        sum = _mm256_add_ps(sum, _mm256_div_ps(rho, groupsF));
      }
      _mm256_storeu_ps(out + b * kLanes, sum);
    } else {
      _mm256_storeu_ps(out + b * kLanes, _mm256_sqrt_ps(_mm256_div_ps(
                                             _mm256_loadu_ps(at(Vc, groups, b, 0)),
                                             _mm256_set1_ps(static_cast<float>(in.samples)))));
    }
  }
}

NORMSCAN_AVX2_TARGET inline __m256 rankValues(const ScoreInputs& in, const ScanTables& t,
                                              __m256 stability) {
  return rankings(t.rankValues.data(), in.sortedStabilities, in.genes, stability);
}

// Scores the `lanes` pooled combinations (members in scratch.pending, 8 per
// member position; lanes beyond `lanes` repeat lane 0) into out positions.
NORMSCAN_AVX2_TARGET inline void gatherBlock(const ScoreInputs& in, const ScanTables& t,
                                             Scratch& scratch, const std::size_t* out, int lanes,
                                             float* rankings, float* stabilities) {
  const int k = t.k;
  std::uint32_t* pending = scratch.pending.data();
  for (int q = 0; q < k; ++q) {
    for (int l = lanes; l < kLanes; ++l) pending[q * kLanes + l] = pending[q * kLanes];
  }
  const GatherSource source{t.bySample.data(), static_cast<std::size_t>(t.genes), pending, k};
  alignas(32) float s[kLanes];
  alignas(32) float r[kLanes];
  blockStability<1>(in, t, source, scratch, s);
  _mm256_store_ps(r, rankValues(in, t, _mm256_load_ps(s)));
  for (int l = 0; l < lanes; ++l) {
    stabilities[out[l]] = s[l];
    rankings[out[l]] = r[l];
  }
}

// The NormFinder scores of the blocks walkLaneBlocks hands out.
struct Scorer {
  const ScoreInputs& in;
  const ScanTables& t;
  Scratch& scratch;
  float* rankings;
  float* stabilities;

  // The shared members' partial sums, in member order from 0.
  NORMSCAN_AVX2_TARGET void prefix(const std::uint32_t* c) {
    const int S = in.samples;
    float* out = scratch.prefix.data();
    for (int j = 0; j < S; ++j) {
      float sum = 0.0f;
      for (int q = 0; q + 1 < t.k; ++q) {
        sum += in.expression[static_cast<std::size_t>(c[q]) * static_cast<std::size_t>(S) +
                             static_cast<std::size_t>(j)];
      }
      out[j] = sum;
    }
  }

  template <int NB>
  NORMSCAN_AVX2_TARGET void blocks(std::uint32_t last, std::size_t at) {
    const RunSource source{scratch.prefix.data(), t.bySample.data() + last,
                           static_cast<std::size_t>(in.genes)};
    float* stability = stabilities + at;
    blockStability<NB>(in, t, source, scratch, stability);
    for (int p = 0; p < NB; ++p) {
      _mm256_storeu_ps(rankings + at + p * kLanes,
                       rankValues(in, t, _mm256_loadu_ps(stability + p * kLanes)));
    }
  }

  NORMSCAN_AVX2_TARGET void pool(const std::size_t* out, int lanes) {
    gatherBlock(in, t, scratch, out, lanes, rankings, stabilities);
  }
};

}  // namespace

NORMSCAN_AVX2_TARGET void scanNormFinderCombinations(const ScoreInputs& in, const ScanTables& t,
                                                     std::uint64_t first, std::size_t count,
                                                     float* rankings, float* stabilities) {
  if (count == 0) return;
  const int S = in.samples;
  const int k = t.k;
  const std::size_t G = static_cast<std::size_t>(in.groupCount);
  thread_local Scratch scratch;
  scratch.profile.resize(static_cast<std::size_t>(S) * kLanes * kPair);
  scratch.groupMeans.resize(G * kLanes * kPair);
  scratch.groupVariances.resize(G * kLanes * kPair);
  scratch.prefix.resize(static_cast<std::size_t>(S));
  scratch.members.resize(static_cast<std::size_t>(k));
  scratch.pending.resize(static_cast<std::size_t>(k) * kLanes);
  Scorer scorer{in, t, scratch, rankings, stabilities};
  walkLaneBlocks(in.genes, k, first, count, scratch.members.data(), scratch.pending.data(), scorer);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

// AVX2 + FMA loops of geNorm combination scoring (see simd.hpp). Every
// function that uses the vector instructions carries NORMSCAN_AVX2_TARGET; the
// file itself is built with the flags of any other, so nothing it shares with
// other files (inline functions, templates of the standard library) is ever
// built for AVX2.
#include "genorm/range.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/combinations.hpp"
#include "genorm/model.hpp"
#include "genorm/score.hpp"
#include "numeric/log2.hpp"

namespace normscan::avx2 {

using namespace genorm;

namespace {

constexpr int kLanes = kGeNormLanes;
static_assert(kLanes == 8, "one AVX2 vector of floats per lane block");

// Gene blocks of 8 whose sums advance together: enough independent chains to
// hide the latency of the additions and fused multiply-adds behind the
// divisions.
constexpr int kBlocks = 4;

// The variations of kCount blocks of 8 genes, whose sample-major values start
// at column 0 of rows: for each gene, r[s] = x[g][s] - profile[s] (Ct)
// or log2(profile[s] / x[g][s]), mean = sum of r[s] / S in sample order,
// sq = fma(r[s] - mean, r[s] - mean, sq) in sample order, and
// VC = sqrt(sq / (S - 1)). The ratios of the first pass are kept in `ratios`
// (samples * kCount * 8 floats) for the second.
template <bool kLogScale, int kCount>
NORMSCAN_AVX2_TARGET inline void variationBlocks(const float* rows, std::size_t stride, int samples,
                                                 const float* profile, float* ratios,
                                                 float* variations) {
  const __m256 count = _mm256_set1_ps(static_cast<float>(samples));
  __m256 mean[kCount];
  for (int b = 0; b < kCount; ++b) mean[b] = _mm256_setzero_ps();
  for (int s = 0; s < samples; ++s) {
    const float* row = rows + static_cast<std::size_t>(s) * stride;
    const __m256 p = _mm256_broadcast_ss(profile + s);
    float* out = ratios + static_cast<std::size_t>(s) * kCount * kLanes;
    for (int b = 0; b < kCount; ++b) {
      const __m256 x = _mm256_loadu_ps(row + b * kLanes);
      const __m256 r = kLogScale ? _mm256_sub_ps(x, p) : log2x8(_mm256_div_ps(p, x));
      _mm256_storeu_ps(out + b * kLanes, r);
      mean[b] = _mm256_add_ps(_mm256_div_ps(r, count), mean[b]);
    }
  }
  __m256 sq[kCount];
  for (int b = 0; b < kCount; ++b) sq[b] = _mm256_setzero_ps();
  for (int s = 0; s < samples; ++s) {
    const float* in = ratios + static_cast<std::size_t>(s) * kCount * kLanes;
    for (int b = 0; b < kCount; ++b) {
      const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(in + b * kLanes), mean[b]);
      sq[b] = _mm256_fmadd_ps(d, d, sq[b]);
    }
  }
  const __m256 degrees = _mm256_set1_ps(static_cast<float>(samples - 1));
  for (int b = 0; b < kCount; ++b) {
    _mm256_storeu_ps(variations + b * kLanes, _mm256_sqrt_ps(_mm256_div_ps(sq[b], degrees)));
  }
}

template <bool kLogScale>
NORMSCAN_AVX2_TARGET inline void variationsAll(const float* valuesBySample, int paddedGenes,
                                               int samples, const float* profile, float* ratios,
                                               float* variations) {
  const std::size_t stride = static_cast<std::size_t>(paddedGenes);
  int g = 0;
  for (; g + kBlocks * kLanes <= paddedGenes; g += kBlocks * kLanes) {
    variationBlocks<kLogScale, kBlocks>(valuesBySample + g, stride, samples, profile, ratios,
                                        variations + g);
  }
  for (; g < paddedGenes; g += kLanes) {
    variationBlocks<kLogScale, 1>(valuesBySample + g, stride, samples, profile, ratios,
                                  variations + g);
  }
}

// Scratch of one range call, cache-line aligned.
struct RangeScratch {
  AlignedFloats profile;
  AlignedFloats ratios;
  AlignedFloats variations;  // one combination, paddedGenes
  AlignedFloats lanes;       // VC of 8 combinations: element g * 8 + lane
};

}  // namespace

NORMSCAN_AVX2_TARGET void geNormProfile(const float* values, int samples,
                                        const std::uint32_t* members, int k, float* profile) {
  const float count = static_cast<float>(k);
  const __m256 countVector = _mm256_set1_ps(count);
  const std::size_t stride = static_cast<std::size_t>(samples);
  int s = 0;
  for (; s + kLanes <= samples; s += kLanes) {
    __m256 sum = _mm256_setzero_ps();
    for (int m = 0; m < k; ++m) {
      sum = _mm256_add_ps(sum, _mm256_loadu_ps(values + members[m] * stride + s));
    }
    _mm256_storeu_ps(profile + s, _mm256_div_ps(sum, countVector));
  }
  for (; s < samples; ++s) {
    float sum = 0.0f;
    for (int m = 0; m < k; ++m) sum = sum + values[members[m] * stride + s];
    profile[s] = sum / count;
  }
}

std::size_t geNormRatioScratch(int samples) {
  return static_cast<std::size_t>(samples) * kBlocks * kLanes;
}

NORMSCAN_AVX2_TARGET void geNormVariations(const float* valuesBySample, int paddedGenes,
                                           int samples, Scale scale, const float* profile,
                                           float* ratios, float* variations) {
  if (scale == Scale::Ct) {
    variationsAll<true>(valuesBySample, paddedGenes, samples, profile, ratios, variations);
  } else {
    variationsAll<false>(valuesBySample, paddedGenes, samples, profile, ratios, variations);
  }
}

// Combinations are taken 8 at a time. Each one's profile and variations are
// computed across genes and its n variations written to its lane of
// `lanes`; then the 8 stability measures and the 8 eliminations advance
// together, a lane leaving the loop (its results written) when its
// combination leaves the set. Lanes beyond the range's end are never
// written out.
NORMSCAN_AVX2_TARGET void scoreGeNormRange(const GeNormScoringInputs& in, std::uint64_t first,
                                           std::size_t count, float* rankings, float* stabilities) {
  if (count == 0) return;
  const int n = in.genes;
  const std::size_t genes = static_cast<std::size_t>(n);
  RangeScratch scratch;
  scratch.profile.assign(static_cast<std::size_t>(in.samples), 0.0f);
  scratch.ratios.assign(geNormRatioScratch(in.samples), 0.0f);
  scratch.variations.assign(static_cast<std::size_t>(in.paddedGenes), 0.0f);
  scratch.lanes.assign(genes * kLanes, 0.0f);
  std::vector<std::uint32_t> members(static_cast<std::size_t>(in.k));
  unrankCombination(n, in.k, first, members.data());

  const __m256 measureCount = _mm256_set1_ps(static_cast<float>(n + 1));
  alignas(32) float laneValues[kLanes];
  for (std::size_t base = 0; base < count; base += kLanes) {
    const int used = static_cast<int>(std::min<std::size_t>(kLanes, count - base));
    for (int lane = 0; lane < used; ++lane) {
      if (base + static_cast<std::size_t>(lane) > 0) nextCombination(n, in.k, members.data());
      geNormProfile(in.values, in.samples, members.data(), in.k, scratch.profile.data());
      geNormVariations(in.valuesBySample, in.paddedGenes, in.samples, in.scale,
                       scratch.profile.data(), scratch.ratios.data(), scratch.variations.data());
      for (std::size_t g = 0; g < genes; ++g) {
        scratch.lanes[g * kLanes + static_cast<std::size_t>(lane)] = scratch.variations[g];
      }
    }
    const float* lanes = scratch.lanes.data();

    // Mc: each lane's variations divided by n + 1, added in gene order.
    __m256 measure = _mm256_setzero_ps();
    for (std::size_t g = 0; g < genes; ++g) {
      measure =
          _mm256_add_ps(_mm256_div_ps(_mm256_load_ps(lanes + g * kLanes), measureCount), measure);
    }

    // The elimination of eliminateCombination, lane by lane.
    int active = (1 << used) - 1;
    __m256 working = measure;
    __m256 lastWorking = _mm256_setzero_ps();
    for (int c = 0; c < n; ++c) {
      const int leave = _mm256_movemask_ps(_mm256_cmp_ps(
                            working, _mm256_broadcast_ss(in.largest + c), _CMP_GT_OQ)) &
                        active;
      if (leave != 0) {
        _mm256_store_ps(laneValues, working);
        for (int lane = 0; lane < used; ++lane) {
          if ((leave >> lane & 1) == 0) continue;
          rankings[base + lane] = geNormRanking(n - c - 1, n);
          stabilities[base + lane] = geNormLeavingStability(in.total[c], laneValues[lane], n, c);
        }
        active &= ~leave;
        if (active == 0) break;
      }
      lastWorking = working;
      const __m256 variation =
          _mm256_load_ps(lanes + static_cast<std::size_t>(in.leaving[c]) * kLanes);
      working = _mm256_div_ps(
          _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(static_cast<float>(n - c + 1)), working),
                        variation),
          _mm256_set1_ps(static_cast<float>(n - c)));
    }
    if (active != 0) {
      _mm256_store_ps(laneValues, lastWorking);
      for (int lane = 0; lane < used; ++lane) {
        if ((active >> lane & 1) == 0) continue;
        rankings[base + lane] = geNormRanking(0, n);
        stabilities[base + lane] = geNormFinalPairStability(in.total[n - 1], laneValues[lane]);
      }
    }
  }
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

// The lane adapter of the 8-lane range scorers whose combination score reads
// the combination's profile (per sample the sum of its members' values,
// divided by k): NormFinder and BestKeeper. It walks a range with
// walkLaneBlocks and feeds a measure's block function with the members'
// sums, lane by lane:
//   - the blocks of a run share members 0..k-2, whose sums per sample are
//     formed once (RunSource adds the last member's value, one load for 8
//     consecutive genes);
//   - pooled lanes gather each member's value (GatherSource).
// Each lane's sum takes the members in order from the first, so every lane
// gives the bits of the scalar loop. The Ranking of each lane is counted
// against the single genes' sorted values.
//
// Include only from a file that guards its AVX2 code with NORMSCAN_X86_SIMD.
#pragma once

#include "base/simd.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/lane_walk.hpp"
#include "numeric/ranking_avx2.hpp"

namespace normscan::avx2 {

// The table as the lanes read it.
struct LaneTable {
  int genes = 0;    // M
  int samples = 0;  // S
  int k = 0;
  const float* expression = nullptr;  // M x S, row-major: the shared members' sums
  const float* bySample = nullptr;    // S x M, sample-major: 8 consecutive genes in one load
  const float* rankValues = nullptr;  // M + 1: the Ranking of each count (rankingValues)
  const float* sorted = nullptr;      // M: the single genes' values (sortStabilities)
};

// Lanes whose combinations share members 0..k-2 (sums `prefix` per sample)
// and whose last members are consecutive genes from `column`: block b of a
// pair has those from column + 8 b.
struct RunSource {
  const float* prefix;
  const float* column;  // bySample + the first lane's last member
  std::size_t stride;   // M
  NORMSCAN_AVX2_TARGET __m256 sum(int s, int b) const {
    return _mm256_add_ps(_mm256_broadcast_ss(prefix + s),
                         _mm256_loadu_ps(column + static_cast<std::size_t>(s) * stride +
                                         static_cast<std::size_t>(b) * kLaneCount));
  }
};

// Lanes with members of their own: members[q * 8 + l] is member q of lane l.
struct GatherSource {
  const float* bySample;
  std::size_t stride;  // M
  const std::uint32_t* members;
  int k;
  NORMSCAN_AVX2_TARGET __m256 sum(int s, int /*b*/) const {
    const float* row = bySample + static_cast<std::size_t>(s) * stride;
    __m256 acc = _mm256_setzero_ps();
    for (int q = 0; q < k; ++q) {
      const __m256i index =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(members + q * kLaneCount));
      acc = _mm256_add_ps(acc, _mm256_i32gather_ps(row, index, 4));
    }
    return acc;
  }
};

// Per-thread scratch of the walk.
struct LaneScratch {
  std::vector<float> prefix;           // S
  std::vector<std::uint32_t> members;  // k: the walk's current combination
  std::vector<std::uint32_t> pending;  // k x 8: member q of pooled lane l at q * 8 + l
};

// The scorer walkLaneBlocks calls: the shared members' sums per run, the
// blocks of a run and the pooled lanes, with the measure's block function.
template <class Block>
struct LaneScorer {
  const LaneTable& t;
  Block& block;
  LaneScratch& scratch;
  float* rankings;
  float* stabilities;

  NORMSCAN_AVX2_TARGET __m256 ranks(__m256 stability) const {
    return avx2::rankings(t.rankValues, t.sorted, t.genes, stability);
  }

  // The shared members' sums, in member order from 0.
  NORMSCAN_AVX2_TARGET void prefix(const std::uint32_t* c) {
    const std::size_t S = static_cast<std::size_t>(t.samples);
    float* out = scratch.prefix.data();
    for (std::size_t s = 0; s < S; ++s) {
      float sum = 0.0f;
      for (int q = 0; q + 1 < t.k; ++q) sum = sum + t.expression[c[q] * S + s];
      out[s] = sum;
    }
  }

  template <int NB>
  NORMSCAN_AVX2_TARGET void blocks(std::uint32_t last, std::size_t at) {
    const RunSource source{scratch.prefix.data(), t.bySample + last,
                           static_cast<std::size_t>(t.genes)};
    float* stability = stabilities + at;
    block.template score<NB>(source, stability);
    for (int p = 0; p < NB; ++p) {
      _mm256_storeu_ps(rankings + at + p * kLaneCount,
                       ranks(_mm256_loadu_ps(stability + p * kLaneCount)));
    }
  }

  // The first `lanes` pooled lanes, into positions out[0 .. lanes-1]; the
  // other lanes repeat lane 0 and are not written out.
  NORMSCAN_AVX2_TARGET void pool(const std::size_t* out, int lanes) {
    std::uint32_t* pending = scratch.pending.data();
    for (int q = 0; q < t.k; ++q) {
      for (int l = lanes; l < kLaneCount; ++l) {
        pending[q * kLaneCount + l] = pending[q * kLaneCount];
      }
    }
    const GatherSource source{t.bySample, static_cast<std::size_t>(t.genes), pending, t.k};
    alignas(32) float s[kLaneCount];
    alignas(32) float r[kLaneCount];
    block.template score<1>(source, s);
    _mm256_store_ps(r, ranks(_mm256_load_ps(s)));
    for (int l = 0; l < lanes; ++l) {
      stabilities[out[l]] = s[l];
      rankings[out[l]] = r[l];
    }
  }
};

// Scores `count` combinations from rank `first` into rankings[i] and
// stabilities[i]. block is the measure:
//   template <int NB, class Source> void score(const Source&, float* out)
// writes the stabilities of NB blocks of 8 lanes to out[b * 8 + l], reading
// the lanes' member sums through source.sum(s, b) for s in 0..S-1.
template <class Block>
NORMSCAN_AVX2_TARGET inline void scoreLanes(const LaneTable& t, Block& block, LaneScratch& scratch,
                                            std::uint64_t first, std::size_t count, float* rankings,
                                            float* stabilities) {
  if (count == 0) return;
  scratch.prefix.resize(static_cast<std::size_t>(t.samples));
  scratch.members.resize(static_cast<std::size_t>(t.k));
  scratch.pending.resize(static_cast<std::size_t>(t.k) * kLaneCount);

  LaneScorer<Block> scorer{t, block, scratch, rankings, stabilities};
  walkLaneBlocks(t.genes, t.k, first, count, scratch.members.data(), scratch.pending.data(),
                 scorer);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

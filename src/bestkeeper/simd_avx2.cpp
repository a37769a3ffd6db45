// AVX2 + FMA loops of BestKeeper combination scoring (see simd.hpp). Every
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
#include "bestkeeper/simd.hpp"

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

using bestkeeper::ScanTables;

constexpr int kLanes = kLaneCount;

// Lanes whose combinations share members 0..k-2 (partial sums `prefix` per
// sample) and whose last members are consecutive genes from `column`: block
// b of a pair has those from column + 8 b.
struct RunSource {
  const float* prefix;
  const float* column;  // bySample + first last member
  std::size_t stride;   // M
  NORMSCAN_AVX2_TARGET __m256 sum(int s, int b) const {
    return _mm256_add_ps(_mm256_loadu_ps(column + static_cast<std::size_t>(s) * stride +
                                         static_cast<std::size_t>(b) * kLanes),
                         _mm256_broadcast_ss(prefix + s));
  }
};

// Lanes with members of their own: members[j * 8 + l] is member j of lane l.
struct GatherSource {
  const float* bySample;
  std::size_t stride;  // M
  const std::uint32_t* members;
  int k;
  NORMSCAN_AVX2_TARGET __m256 sum(int s, int /*b*/) const {
    const float* row = bySample + static_cast<std::size_t>(s) * stride;
    __m256 acc = _mm256_setzero_ps();
    for (int j = 0; j < k; ++j) {
      const __m256i index =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(members + j * kLanes));
      acc = _mm256_add_ps(_mm256_i32gather_ps(row, index, 4), acc);
    }
    return acc;
  }
};

// Blocks scored together, so that their running sums and their rankings'
// bisections advance as independent chains.
constexpr int kPair = kLanePair;

// Per-thread scratch: the lanes' profiles (S x 8 per block), the prefix partial sums
// (S), the current combination and the pooled lanes' members (k x 8).
struct Scratch {
  std::vector<float> profile;
  std::vector<float> prefix;
  std::vector<std::uint32_t> members;
  std::vector<std::uint32_t> pending;
};

// combinationStability of score.hpp for NB blocks of 8 lanes, into
// out[b * 8 ..].
template <int NB, class Source>
NORMSCAN_AVX2_TARGET inline void blockStability(const ScanTables& t, const Source& source, float* P,
                                                float* out) {
  const int S = t.samples;
  const std::size_t rows = static_cast<std::size_t>(S);
  const __m256 memberCount = _mm256_set1_ps(static_cast<float>(t.k));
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
    const __m256 index = _mm256_broadcast_ss(t.indexCentered + s);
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
                                    _mm256_set1_ps(t.indexDeviation)));
    _mm256_storeu_ps(out + b * kLanes, _mm256_sub_ps(_mm256_set1_ps(1.0f), r));
  }
}

NORMSCAN_AVX2_TARGET inline __m256 rankValues(const ScanTables& t, __m256 stability) {
  return rankings(t.rankValues.data(), t.sorted, t.genes, stability);
}

// Scores the `lanes` pooled combinations (members in scratch.pending, 8 per
// member position; lanes beyond `lanes` repeat lane 0) into out positions.
NORMSCAN_AVX2_TARGET inline void gatherBlock(const ScanTables& t, Scratch& scratch,
                                             const std::size_t* out, int lanes, float* rankings,
                                             float* stabilities) {
  const int k = t.k;
  std::uint32_t* pending = scratch.pending.data();
  for (int j = 0; j < k; ++j) {
    for (int l = lanes; l < kLanes; ++l) pending[j * kLanes + l] = pending[j * kLanes];
  }
  const GatherSource source{t.bySample.data(), static_cast<std::size_t>(t.genes), pending, k};
  alignas(32) float s[kLanes];
  alignas(32) float r[kLanes];
  blockStability<1>(t, source, scratch.profile.data(), s);
  _mm256_store_ps(r, rankValues(t, _mm256_load_ps(s)));
  for (int l = 0; l < lanes; ++l) {
    stabilities[out[l]] = s[l];
    rankings[out[l]] = r[l];
  }
}

// The BestKeeper scores of the blocks walkLaneBlocks hands out.
struct Scorer {
  const ScanTables& t;
  Scratch& scratch;
  float* rankings;
  float* stabilities;

  // The shared members' partial sums, in member order from 0.
  NORMSCAN_AVX2_TARGET void prefix(const std::uint32_t* c) {
    const int S = t.samples;
    float* out = scratch.prefix.data();
    for (int s = 0; s < S; ++s) {
      float acc = 0.0f;
      for (int j = 0; j + 1 < t.k; ++j) {
        acc = t.expression[static_cast<std::size_t>(c[j]) * static_cast<std::size_t>(S) +
                           static_cast<std::size_t>(s)] +
              acc;
      }
      out[s] = acc;
    }
  }

  template <int NB>
  NORMSCAN_AVX2_TARGET void blocks(std::uint32_t last, std::size_t at) {
    const RunSource source{scratch.prefix.data(), t.bySample.data() + last,
                           static_cast<std::size_t>(t.genes)};
    float* stability = stabilities + at;
    blockStability<NB>(t, source, scratch.profile.data(), stability);
    for (int p = 0; p < NB; ++p) {
      _mm256_storeu_ps(rankings + at + p * kLanes,
                       rankValues(t, _mm256_loadu_ps(stability + p * kLanes)));
    }
  }

  NORMSCAN_AVX2_TARGET void pool(const std::size_t* out, int lanes) {
    gatherBlock(t, scratch, out, lanes, rankings, stabilities);
  }
};

}  // namespace

NORMSCAN_AVX2_TARGET void scanBestKeeperCombinations(const ScanTables& t, std::uint64_t first,
                                                     std::size_t count, float* rankings,
                                                     float* stabilities) {
  if (count == 0) return;
  const int S = t.samples;
  const int k = t.k;
  thread_local Scratch scratch;
  scratch.profile.resize(static_cast<std::size_t>(S) * kLanes * kPair);
  scratch.prefix.resize(static_cast<std::size_t>(S));
  scratch.members.resize(static_cast<std::size_t>(k));
  scratch.pending.resize(static_cast<std::size_t>(k) * kLanes);
  Scorer scorer{t, scratch, rankings, stabilities};
  walkLaneBlocks(t.genes, k, first, count, scratch.members.data(), scratch.pending.data(), scorer);
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

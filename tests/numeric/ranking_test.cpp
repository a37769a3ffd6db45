#include "numeric/ranking.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "numeric/format.hpp"
#include "numeric/ranking_avx2.hpp"
#include "ranking_reference.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Ranking, SelectionSortKeepsItsPlaceholders) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.3f, 0.1f, 0.2f, 0.1f}, {0.1f, 0.1f, 0.2f, 0.3f}},
      // A NaN of gene 0 comes first; NaNs of other genes become placeholders.
      {{kNan, 0.3f, kNan, 0.1f}, {kNan, 0.1f, 0.3f, kInf}},
      {{0.3f, kNan, 0.1f}, {0.1f, 0.3f, kInf}},
      {{kNan, kNan}, {kNan, kInf}},
      // No value is too large to be sorted among the others.
      {{kInf, 200000.0f, 0.5f}, {0.5f, 200000.0f, kInf}},
      {{3e5f, 200000.0f, 1e38f, 100000.0f}, {100000.0f, 200000.0f, 3e5f, 1e38f}},
      {{kNan, 2e5f, 1e5f, kNan}, {kNan, 1e5f, 2e5f, kInf}},
  };
  for (const Case& c : cases) {
    const std::vector<float> got = sortStabilities(c.in);
    ASSERT_EQ(got.size(), c.out.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.out[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << i;
      } else {
        EXPECT_EQ(got[i], c.out[i]) << i;
      }
    }
  }
}

TEST(Ranking, RankingEdgeCases) {
  struct Case {
    std::vector<float> sorted;
    float stability;
    const char* ranking;
  };
  const std::vector<float> plain = {0.1f, 0.2f, 0.3f};
  const std::vector<float> nanFirst = {kNan, 0.1f, kInf};
  const std::vector<float> large = {150000.0f, 250000.0f, 1e7f};
  const Case cases[] = {
      {plain, 0.05f, "0"},
      {plain, 0.1f, "0"},
      {plain, 0.15f, "0.333333"},
      {plain, 0.2f, "0.333333"},
      {plain, 0.3f, "0.666667"},
      {plain, 0.35f, "1"},
      {plain, kNan, "1"},
      {plain, -kInf, "0"},
      {plain, kInf, "1"},
      {nanFirst, 0.05f, "0.333333"},
      {nanFirst, 0.2f, "0.666667"},
      {nanFirst, kInf, "0.666667"},
      {nanFirst, 100000.0f, "0.666667"},
      // Stabilities far above 100000 are ranked like any others.
      {large, 100000.0f, "0"},
      {large, 200000.0f, "0.333333"},
      {large, 300000.0f, "0.666667"},
      {large, 2e7f, "1"},
  };
  for (const Case& c : cases) {
    const int genes = static_cast<int>(c.sorted.size());
    const int count = rankingCount(c.sorted.data(), genes, c.stability);
    EXPECT_EQ(count, reference::linearCount(c.sorted.data(), genes, c.stability));
    EXPECT_EQ(numberText(rankingValue(count, genes)), c.ranking) << c.stability;
  }
}

#if NORMSCAN_X86_SIMD
NORMSCAN_AVX2_TARGET void countLanes(const float* sorted, int genes, const float* v, int* c) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(c),
                      avx2::rankingCounts(sorted, genes, _mm256_loadu_ps(v)));
}
// Doubles 16 at a time: four vectors whose bisections step together, by
// bisection of the whole list (c) and through its index (indexed).
NORMSCAN_AVX2_TARGET void countLanes(const double* sorted, int genes, const double* v, int* c,
                                     const RankIndex& index, int* indexed) {
  __m256d in[4];
  __m128i out[4];
  for (int j = 0; j < 4; ++j) in[j] = _mm256_loadu_pd(v + 4 * j);
  avx2::rankingCounts<4>(sorted, genes, in, out);
  for (int j = 0; j < 4; ++j) _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 4 * j), out[j]);
  avx2::rankingCounts<4>(index, sorted, genes, in, out);
  for (int j = 0; j < 4; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indexed + 4 * j), out[j]);
  }
}
NORMSCAN_AVX2_TARGET void countLanes(const float* sorted, int genes, const float* v, int* c,
                                     const RankIndex&, int*) {
  countLanes(sorted, genes, v, c);
}
#endif

// The counts of the 8-lane (float) or 16-lane (double) rendition for
// probes, 8 or 16 at a time (the last block padded with its first probe),
// and for doubles those through the list's index; empty where the build has
// no AVX2.
struct LaneCounts {
  std::vector<int> counts;
  std::vector<int> indexed;
};

template <class Real>
LaneCounts laneCounts(const std::vector<Real>& sorted, const std::vector<Real>& probes,
                      const RankIndex& index) {
  LaneCounts out;
#if NORMSCAN_X86_SIMD
  constexpr std::size_t kWidth = sizeof(Real) == 4 ? 8 : 16;
  const int M = static_cast<int>(sorted.size());
  for (std::size_t i = 0; i < probes.size(); i += kWidth) {
    Real v[kWidth];
    int c[kWidth] = {}, x[kWidth] = {};
    for (std::size_t l = 0; l < kWidth; ++l) v[l] = probes[i + l < probes.size() ? i + l : i];
    countLanes(sorted.data(), M, v, c, index, x);
    for (std::size_t l = 0; l < kWidth && i + l < probes.size(); ++l) {
      out.counts.push_back(c[l]);
      out.indexed.push_back(x[l]);
    }
  }
#else
  (void)sorted;
  (void)probes;
  (void)index;
#endif
  return out;
}

// Lists of awkward values: NaN, infinities, placeholders, signed zeros,
// ties; and the fixed probes counted over each.
struct RankingInputs {
  std::vector<std::vector<float>> lists;
  std::vector<float> probes;
};

RankingInputs rankingInputs() {
  RankingInputs in;
  in.lists = {
      {kNan, 0.5f, 0.25f, kNan}, {0.3f, 0.3f, 0.3f},       {kNan},       {kInf, 1e6f, kNan, 2e5f},
      {1e6f, 100000.0f, 0.5f},   {kNan, kNan, kNan, kNan}, {0.1f, kNan}, {2e5f, 3e5f, 0.5f, kNan},
  };
  // Lists drawn from a pool of awkward values.
  const std::vector<float> pool = {kNan,  kInf, -kInf, 100000.0f, 1e6f, 0.0f,      -0.0f,
                                   0.25f, 0.5f, 0.5f,  0.75f,     2.0f, 99999.99f, -1.0f};
  const test::Seed seed(20261222);
  std::mt19937 rng(seed.value());
  for (int n = 0; n < 3000; ++n) {
    std::vector<float> v(1 + rng() % 12);
    for (float& x : v) x = pool[rng() % pool.size()];
    in.lists.push_back(v);
  }
  // Lists drawn from a few distinct values of a second pool: many ties.
  const float tiePool[] = {kNan,
                           -kNan,
                           kInf,
                           -kInf,
                           0.0f,
                           -0.0f,
                           0.5f,
                           1.0f,
                           2.0f,
                           -1.0f,
                           100000.0f,
                           std::nextafter(100000.0f, 0.0f),
                           std::nextafter(100000.0f, kInf),
                           200000.0f,
                           std::numeric_limits<float>::denorm_min()};
  // The tie lists draw from a generator of their own on the same seed.
  std::mt19937 tieRng(seed.value());
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(tiePool)) - 1);
  for (int round = 0; round < 4000; ++round) {
    const int genes = 1 + static_cast<int>(tieRng() % 12);
    std::vector<float> values(static_cast<std::size_t>(genes));
    const int spread = 1 + static_cast<int>(tieRng() % std::size(tiePool));
    for (float& v : values) v = tiePool[pick(tieRng) % spread];
    in.lists.push_back(values);
  }
  in.probes = {kNan, kInf, -kInf, 100000.0f, 1e6f, 0.0f, 0.4f, 1.0f};
  in.probes.insert(in.probes.end(), std::begin(tiePool), std::end(tiePool));
  return in;
}

// The ordered list equals the selection passes bit for bit. They leave NaN
// at entry 0 alone and a non-decreasing, NaN-free tail; the bisection, scalar
// and by lanes, must count exactly like the linear loop on whatever they
// produce, placeholders, infinities, signed zeros and ties included. Real is
// float (the exact scores) or double (the --fast scores).
template <class Real>
void expectListsAndCountsMatch(const RankingInputs& in) {
  const bool lanes = NORMSCAN_X86_SIMD && cpuHasAvx2Fma();
  const Real inf = std::numeric_limits<Real>::infinity();
  for (const auto& list : in.lists) {
    const std::vector<Real> stabilities(list.begin(), list.end());
    const std::vector<Real> sorted = sortStabilities(stabilities);
    const std::vector<Real> selected = reference::selectionSort(stabilities);
    ASSERT_EQ(sorted.size(), selected.size());
    ASSERT_EQ(0, std::memcmp(sorted.data(), selected.data(), sorted.size() * sizeof(Real)))
        << ::testing::PrintToString(stabilities);
    const int M = static_cast<int>(sorted.size());
    for (int i = 1; i < M; ++i) {
      ASSERT_FALSE(std::isnan(sorted[i]));
      if (i > 1) {
        ASSERT_FALSE(sorted[i] < sorted[i - 1]);
      }
    }
    std::vector<Real> probes(in.probes.begin(), in.probes.end());
    for (Real s : sorted) {
      probes.push_back(s);
      probes.push_back(std::nextafter(s, inf));
      probes.push_back(std::nextafter(s, -inf));
    }
    constexpr bool kDouble = sizeof(Real) == 8;
    const RankIndex index =
        rankIndex(std::vector<double>(sorted.begin(), sorted.end()));  // used for doubles
    const LaneCounts counts = lanes ? laneCounts(sorted, probes, index) : LaneCounts{};
    for (std::size_t p = 0; p < probes.size(); ++p) {
      const int expected = reference::linearCount(sorted.data(), M, probes[p]);
      ASSERT_EQ(rankingCount(sorted.data(), M, probes[p]), expected)
          << "probe " << probes[p] << " over " << ::testing::PrintToString(sorted);
      if constexpr (kDouble) {
        ASSERT_EQ(rankingCount(index, sorted.data(), M, probes[p]), expected)
            << "index, probe " << probes[p] << " over " << ::testing::PrintToString(sorted);
      }
      if (lanes) {
        ASSERT_EQ(counts.counts[p], expected)
            << "lanes, probe " << probes[p] << " over " << ::testing::PrintToString(sorted);
        if (kDouble) {
          ASSERT_EQ(counts.indexed[p], expected) << "lanes by index, probe " << probes[p]
                                                 << " over " << ::testing::PrintToString(sorted);
        }
      }
    }
  }
}

TEST(Ranking, OrderedListAndCountEqualTheLiteralLoops) {
  const RankingInputs in = rankingInputs();
  expectListsAndCountsMatch<float>(in);
  expectListsAndCountsMatch<double>(in);
}

}  // namespace
}  // namespace normscan

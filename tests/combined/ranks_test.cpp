#include "combined/ranks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "seed.hpp"

namespace normscan::combined {
namespace {

TEST(Ranks, TiesAveragedNaNLast) {
  struct Case {
    std::vector<double> values;
    Better better;
    std::vector<double> ranks;
  };
  const Case cases[] = {
      {{3, 1, 2, 2, NAN}, Better::Lower, {4, 1, 2.5, 2.5, 5}},
      {{3, 1, 2, 2, NAN}, Better::Higher, {1, 4, 2.5, 2.5, 5}},
      {{1, NAN, NAN}, Better::Lower, {1, 2.5, 2.5}},
      {{7, 7, 7}, Better::Lower, {2, 2, 2}},
      {{}, Better::Lower, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(averageRanks(c.values.data(), c.values.size(), c.better), c.ranks);
  }
  // A value that is not in the list takes the place after the better ones.
  const SortedValues<float> sorted = sortValues(std::vector<float>{1, 2, 2, 5, NAN}, Better::Lower);
  EXPECT_EQ(sorted.missing, 1u);
  EXPECT_EQ(rankOf(sorted, 3.0f), 4.0);
  EXPECT_EQ(rankOf(sorted, 0.5f), 1.0);
  EXPECT_EQ(rankOf(sorted, 2.0f), 2.5);
  EXPECT_EQ(rankOf(sorted, NAN), 5.0);
}

// geNorm's combinations rank by two keys: Ranking, then Stability.
TEST(Ranks, KeyPairs) {
  const std::vector<KeyPair> keys = {{0.5f, 0.3f},  {0.25f, 0.9f}, {0.5f, 0.1f},
                                     {0.25f, 0.9f}, {NAN, 0.0f},   {0.5f, NAN}};
  EXPECT_EQ(averageRanks(keys.data(), keys.size(), Better::Lower),
            (std::vector<double>{4, 1.5, 3, 1.5, 6, 5}));
}

// Combined rank = geometric mean of the ranks; agreement = Spearman's rho.
// By hand: ranks 1..5 against 2 1 4 3 5 have rho = 1 - 6 * 4 / (5 * 24) =
// 0.8; ranks 1 2.5 2.5 4 against 1 2 3 4 have rho 4.5 / sqrt(4.5 * 5).
TEST(Ranks, CombinedAndAgreement) {
  const double twoRanks[] = {2, 8};
  EXPECT_NEAR(combinedRank(twoRanks, 2), 4.0, 1e-15);
  EXPECT_DOUBLE_EQ(spearman({1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}), 0.8);
  EXPECT_DOUBLE_EQ(spearman({1, 2.5, 2.5, 4}, {1, 2, 3, 4}), 4.5 / std::sqrt(22.5));
  EXPECT_DOUBLE_EQ(spearman({1, 2, 3}, {3, 2, 1}), -1.0);
  EXPECT_TRUE(std::isnan(spearman({2, 2, 2}, {1, 2, 3})));

  const std::vector<double> a = {0.1, 0.4, 0.2, 0.3, NAN};  // lower is better
  const std::vector<double> b = {0.9, 0.5, 0.7, 0.8, 0.6};  // higher is better
  const CombinedRanking c =
      combineRankings({{a.data(), Better::Lower}, {b.data(), Better::Higher}}, 5);
  EXPECT_EQ(c.ranks, (std::vector<double>{1, 1, 4, 5, 2, 3, 3, 2, 5, 4}));
  EXPECT_NEAR(c.combined[0], 1.0, 1e-15);
  EXPECT_NEAR(c.combined[1], std::sqrt(20.0), 1e-14);
  EXPECT_NEAR(c.combined[3], std::sqrt(6.0), 1e-14);
  EXPECT_EQ(c.flagged, (std::vector<char>{0, 0, 0, 0, 1}));
  EXPECT_EQ(c.order, (std::vector<std::uint32_t>{0, 2, 3, 1, 4}));
  EXPECT_EQ(c.agreement[0], 1.0);
  EXPECT_DOUBLE_EQ(c.agreement[1], spearman({1, 4, 2, 3, 5}, {1, 5, 3, 2, 4}));
  EXPECT_EQ(c.agreement[1], c.agreement[2]);
}

// Long lists: the parallel sort and the bisection give the ranks of the
// in-memory rule, ties (values on a coarse grid) and NaNs included, and
// the streamed correlation merges to the one-pass value.
TEST(Ranks, LongListsRankFromOneSortedCopy) {
  const test::Seed seed(31337u);
  std::mt19937 rng(seed.value());
  const std::size_t n = (std::size_t{1} << 21) + 77;
  std::vector<float> values(n);
  std::vector<float> other(n);
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = rng() % 1000 == 0 ? NAN : static_cast<float>(rng() % 5000) / 8.0f;
    other[i] = values[i] + static_cast<float>(rng() % 200);
  }
  const SortedValues<float> sorted = sortValues(values, Better::Higher);
  ASSERT_TRUE(std::is_sorted(sorted.values.begin(), sorted.values.end()));
  ASSERT_EQ(sorted.count(), n);
  // The in-memory rule on a sample, by counting.
  for (int probe = 0; probe < 50; ++probe) {
    const std::size_t i = rng() % n;
    double better = 0, ties = 0, missing = 0;
    for (const float v : values) {
      if (std::isnan(v)) {
        ++missing;
      } else if (v > values[i]) {
        ++better;
      } else if (v == values[i]) {
        ++ties;
      }
    }
    const double want =
        std::isnan(values[i]) ? (n - missing) + (missing + 1) / 2 : better + (ties + 1) / 2;
    EXPECT_EQ(rankOf(sorted, values[i]), want);
  }
  const std::vector<double> ra = averageRanks(values.data(), n, Better::Higher);
  const std::vector<double> rb = averageRanks(other.data(), n, Better::Higher);
  RankCorrelation whole(n), first(n), second(n);
  for (std::size_t i = 0; i < n; ++i) {
    whole.add(ra[i], rb[i]);
    (i < n / 3 ? first : second).add(ra[i], rb[i]);
  }
  first.merge(second);
  EXPECT_NEAR(first.rho(), whole.rho(), 1e-12);
  EXPECT_GT(whole.rho(), 0.5);
  EXPECT_LT(whole.rho(), 1.0);
}

}  // namespace
}  // namespace normscan::combined

// The N best rows equal the head of a full sort, whatever the slices and
// threads, with ties (-0 and +0 among them) and scores that are not a
// number.
#include "results/top_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace normscan {
namespace {

std::vector<ScoredRow> fullSort(std::vector<ScoredRow> rows, RowOrder order) {
  std::sort(rows.begin(), rows.end(),
            [order](const ScoredRow& a, const ScoredRow& b) { return betterRow(a, b, order); });
  return rows;
}

TEST(TopRows, EqualTheHeadOfAFullSort) {
  std::mt19937 rng(20261222);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const RowOrder order : {RowOrder::ByStability, RowOrder::ByRankingThenStability}) {
    for (const std::size_t total : {1u, 7u, 100u, 50000u}) {
      // Few distinct values: many ties, -0 beside +0 (equal), values below
      // zero and infinities; one row in 50 without a score.
      const float inf = std::numeric_limits<float>::infinity();
      const float values[] = {-inf, -1.5f, -0.0f, 0.0f, 0.25f, 0.5f, 2.0f, inf};
      std::vector<float> rankings(total), stabilities(total);
      std::vector<ScoredRow> rows;
      for (std::size_t i = 0; i < total; ++i) {
        rankings[i] = rng() % 2 == 0 ? static_cast<float>(rng() % 4) / 4.0f : values[rng() % 8];
        stabilities[i] = rng() % 50 == 0  ? (rng() % 2 == 0 ? nan : -nan)
                         : rng() % 2 == 0 ? static_cast<float>(rng() % 16) / 8.0f
                                          : values[rng() % 8];
        rows.push_back({i, rankings[i], stabilities[i]});
      }
      const std::vector<ScoredRow> sorted = fullSort(rows, order);
      for (const std::size_t count : {1u, 3u, 10u, 1000u, 60000u}) {
        for (const int threads : {1, 4}) {
          SCOPED_TRACE(std::to_string(total) + " rows, top " + std::to_string(count) + ", " +
                       std::to_string(threads) + " threads");
          TopRows top(count, order, threads);
          // Slices of uneven sizes, settled now and then like batches.
          for (std::size_t first = 0; first < total;) {
            const std::size_t length = std::min<std::size_t>(1 + rng() % 20000, total - first);
            top.take(first, length, rankings.data() + first, stabilities.data() + first);
            if (rng() % 3 == 0) top.settle();
            first += length;
          }
          top.settle();
          const std::vector<ScoredRow> best = top.best();
          ASSERT_EQ(best.size(), std::min(count, total));
          for (std::size_t i = 0; i < best.size(); ++i) {
            ASSERT_EQ(best[i].rank, sorted[i].rank) << "row " << i;
          }
        }
      }
    }
  }
}

TEST(TopRows, ScoresThatAreNotANumberComeLast) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> rankings = {0.0f, 0.0f, 0.5f, 0.0f};
  const std::vector<float> stabilities = {nan, 2.0f, 1.0f, 2.0f};
  TopRows top(4, RowOrder::ByStability, 1);
  top.take(0, 4, rankings.data(), stabilities.data());
  top.settle();
  std::vector<std::uint64_t> ranks;
  for (const ScoredRow& row : top.best()) ranks.push_back(row.rank);
  EXPECT_EQ(ranks, (std::vector<std::uint64_t>{2, 1, 3, 0}));
  EXPECT_TRUE(hasNoScore(top.best().back(), RowOrder::ByStability));

  // geNorm: Ranking first, then Stability.
  TopRows genorm(4, RowOrder::ByRankingThenStability, 1);
  genorm.take(0, 4, rankings.data(), stabilities.data());
  genorm.settle();
  ranks.clear();
  for (const ScoredRow& row : genorm.best()) ranks.push_back(row.rank);
  EXPECT_EQ(ranks, (std::vector<std::uint64_t>{1, 3, 2, 0}));
}

TEST(TopRows, MergesSelectionsMadeElsewhere) {
  TopRows top(2, RowOrder::ByStability, 1);
  top.merge({{5, 0.0f, 3.0f}, {9, 0.0f, 1.0f}});
  top.merge({{2, 0.0f, 2.0f}});
  const std::vector<ScoredRow> best = top.best();
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].rank, 9u);
  EXPECT_EQ(best[1].rank, 2u);
}

// The bound a scorer gets: none until a heap is full, then the worst kept
// row of the thread's heap or of the merged one, whichever is better; none
// when that row has no score.
TEST(TopRows, BoundIsTheWorstKeptRowOnceFull) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TopRows top(2, RowOrder::ByRankingThenStability, 2);
  EXPECT_FALSE(top.bound(0).active);
  const float r[] = {0.5f, 0.25f, 0.25f};
  const float s[] = {1.0f, 3.0f, 2.0f};
  top.takePiece(0, 0, 1, r, s);
  EXPECT_FALSE(top.bound(0).active);
  top.takePiece(0, 1, 2, r + 1, s + 1);  // keeps (0.25, 2) and (0.25, 3)
  RowBound bound = top.bound(0);
  ASSERT_TRUE(bound.active);
  EXPECT_EQ(bound.order, RowOrder::ByRankingThenStability);
  EXPECT_EQ(bound.ranking, 0.25f);
  EXPECT_EQ(bound.stability, 3.0f);
  EXPECT_FALSE(top.bound(1).active);
  top.settle();
  EXPECT_EQ(top.bound(1).stability, 3.0f);  // from the merged heap
  const float better[] = {0.25f, 0.25f};
  const float lower[] = {0.5f, 1.0f};
  top.takePiece(1, 3, 2, better, lower);
  EXPECT_EQ(top.bound(1).stability, 1.0f);  // the thread's own is better
  EXPECT_EQ(top.bound(0).stability, 3.0f);

  TopRows unscored(1, RowOrder::ByStability, 1);
  const float none[] = {nan};
  unscored.takePiece(0, 0, 1, r, none);
  EXPECT_FALSE(unscored.bound(0).active);
}

}  // namespace
}  // namespace normscan

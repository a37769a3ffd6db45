/*
 * Checks counting, unranking and stepping of k-subsets against references that share no code with
 * them. Short lists are compared row by row with a sorted brute-force list. For long ones, random
 * ranks are unranked, turned back into a rank through a Pascal triangle, and stepped forward to
 * meet a second unranking. Literal cases cover the 64-bit limits of the count and the step table.
 */
#include "combinations/combinations.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "seed.hpp"

namespace normscan {
namespace {

using Combination = std::vector<std::uint32_t>;

// All k-subsets of 0 .. n - 1 in lexicographic order, built from bit masks
// and a sort, independently of the stepping code under test.
std::vector<Combination> bruteForce(int n, int k) {
  // Needs n below 32 for the shifts. Ascending masks are not lexicographic, hence the sort: for n
  // = 4, k = 2 mask 0110 {1, 2} comes before 1001 {0, 3}.
  std::vector<Combination> all;
  for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
    if (__builtin_popcount(mask) != k) continue;
    Combination c;
    for (int g = 0; g < n; ++g)
      if (mask & (1u << g)) c.push_back(static_cast<std::uint32_t>(g));
    all.push_back(c);
  }
  std::sort(all.begin(), all.end());
  return all;
}

Combination unrank(int n, int k, std::uint64_t rank) {
  // The filler is no valid index here, so an entry that unrankCombination leaves unwritten shows
  // up as a mismatch.
  Combination c(static_cast<std::size_t>(k), 0xffffffffu);
  unrankCombination(n, k, rank, c.data());
  return c;
}

__extension__ typedef unsigned __int128 Wide;

// Lexicographic rank of c from a Pascal triangle in 128-bit integers: the
// number of combinations that precede it, block by block.
std::uint64_t rankOf(int n, const Combination& c) {
  std::vector<std::vector<Wide>> pascal(static_cast<std::size_t>(n) + 1);
  for (int m = 0; m <= n; ++m) {
    // The ones are the triangle's two edges; the loop fills only the inside. Middle entries of a
    // wide row such as 300 wrap even in 128 bits, but a column is built only from itself and lower
    // columns, and the sum below reads only columns under k.
    pascal[m].assign(static_cast<std::size_t>(m) + 1, 1);
    for (int r = 1; r < m; ++r) pascal[m][r] = pascal[m - 1][r - 1] + pascal[m - 1][r];
  }
  const auto choose = [&](int m, int r) -> Wide { return r < 0 || r > m ? 0 : pascal[m][r]; };
  const int k = static_cast<int>(c.size());
  Wide rank = 0;
  std::uint32_t low = 0;
  for (int i = 0; i < k; ++i) {
    // Each g skipped at position i heads a block of choose(n - 1 - g, k - 1 - i) earlier
    // combinations. For n = 5 and {1, 3, 4}: g = 0 adds choose(4, 2) = 6, g = 2 adds choose(2, 1)
    // = 2, and the last position adds nothing, so the rank is 8.
    for (std::uint32_t g = low; g < c[i]; ++g)
      rank += choose(n - 1 - static_cast<int>(g), k - 1 - i);
    low = c[i] + 1;
  }
  return static_cast<std::uint64_t>(rank);
}

TEST(CombinationNumber, ExactCountsAndOverflow) {
  struct Case {
    int n, k;
    bool fits;
    std::uint64_t count;
  };
  const Case cases[] = {
      {4, 2, true, 6},
      {5, 3, true, 10},
      {7, 1, true, 7},
      {9, 9, true, 1},
      {9, 0, true, 1},
      {5, 7, true, 0},        // fewer genes than k
      {100, 98, true, 4950},  // near k = n
      {66, 33, true, 7219428434016265740ull},
      {67, 33, true, 14226520737620288370ull},  // product of a step exceeds 64 bits
      {2147483647, 2, true, 2305843005992468481ull},
      {68, 34, false, 0},
      {100, 50, false, 0},
      {2147483647, 3, false, 0},
  };
  for (const Case& c : cases) {
    // A nonzero start value, so that the expected 0 of 5 choose 7 has to be written by the call.
    // When the count does not fit, its value is left unchecked.
    std::uint64_t count = 12345;
    EXPECT_EQ(calculateCombinationNumber(c.n, c.k, count), c.fits) << c.n << " choose " << c.k;
    if (c.fits) {
      EXPECT_EQ(count, c.count) << c.n << " choose " << c.k;
    }
  }
}

TEST(Enumeration, WorkedExamplesList) {
  const std::vector<Combination> fourTwo = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
  const std::vector<Combination> fiveThree = {{0, 1, 2}, {0, 1, 3}, {0, 1, 4}, {0, 2, 3},
                                              {0, 2, 4}, {0, 3, 4}, {1, 2, 3}, {1, 2, 4},
                                              {1, 3, 4}, {2, 3, 4}};
  for (std::uint64_t r = 0; r < fourTwo.size(); ++r) EXPECT_EQ(unrank(4, 2, r), fourTwo[r]);
  for (std::uint64_t r = 0; r < fiveThree.size(); ++r) EXPECT_EQ(unrank(5, 3, r), fiveThree[r]);
}

TEST(Enumeration, MatchesBruteForceForSmallN) {
  for (int n = 1; n <= 12; ++n) {
    for (int k = 1; k <= n; ++k) {
      const std::vector<Combination> expected = bruteForce(n, k);
      std::uint64_t count = 0;
      ASSERT_TRUE(calculateCombinationNumber(n, k, count));
      ASSERT_EQ(count, expected.size()) << n << " choose " << k;
      for (std::uint64_t r = 0; r < count; ++r)
        ASSERT_EQ(unrank(n, k, r), expected[r]) << "n " << n << " k " << k << " rank " << r;
      Combination c = unrank(n, k, 0);
      for (std::uint64_t r = 1; r < count; ++r) {
        ASSERT_TRUE(nextCombination(n, k, c.data())) << "n " << n << " k " << k << " rank " << r;
        ASSERT_EQ(c, expected[r]) << "n " << n << " k " << k << " rank " << r;
      }
      // c holds the last combination after count - 1 steps, so one more step must report the end.
      EXPECT_FALSE(nextCombination(n, k, c.data())) << "n " << n << " k " << k;
    }
  }
}

TEST(Enumeration, UnrankAgreesWithRankAndSteppingForLargeN) {
  struct Case {
    int n, k;
  };
  const Case cases[] = {{300, 3}, {60, 30}, {67, 33}, {68, 3}, {50, 49}, {700, 4}};
  const test::Seed seed(20261222);
  std::mt19937_64 random(seed.value());
  for (const Case& c : cases) {
    std::uint64_t count = 0;
    ASSERT_TRUE(calculateCombinationNumber(c.n, c.k, count));
    Combination first(static_cast<std::size_t>(c.k)), last(static_cast<std::size_t>(c.k));
    for (int i = 0; i < c.k; ++i) {
      first[i] = static_cast<std::uint32_t>(i);
      last[i] = static_cast<std::uint32_t>(c.n - c.k + i);
    }
    EXPECT_EQ(unrank(c.n, c.k, 0), first);
    EXPECT_EQ(unrank(c.n, c.k, count - 1), last);
    for (int trial = 0; trial < 200; ++trial) {
      const std::uint64_t rank = random() % count;
      const Combination at = unrank(c.n, c.k, rank);
      ASSERT_EQ(rankOf(c.n, at), rank) << "n " << c.n << " k " << c.k;
      Combination stepped = at;
      // Stops at the last combination, since a step beyond it returns false: 50 choose 49 has 50
      // rows, so rank 45 takes 4 steps.
      const std::uint64_t steps = std::min<std::uint64_t>(37, count - 1 - rank);
      for (std::uint64_t s = 0; s < steps; ++s)
        ASSERT_TRUE(nextCombination(c.n, c.k, stepped.data()));
      ASSERT_EQ(stepped, unrank(c.n, c.k, rank + steps))
          << "n " << c.n << " k " << c.k << " rank " << rank;
    }
  }
}

TEST(Enumeration, UnrankAtTheEndsOfAWideList) {
  // Tens of thousands of genes: the walk stays linear in n. Lists of up to
  // 2^17 entries (n + 1) (k + 1) unrank from a table of binomials, wider
  // ones by division: k = 2 here is the one, k = 3 the other.
  const int n = 40000;
  std::uint64_t count = 0;
  ASSERT_TRUE(calculateCombinationNumber(n, 2, count));
  EXPECT_EQ(unrank(n, 2, count - 1), (Combination{39998, 39999}));
  EXPECT_EQ(unrank(n, 2, count - 2), (Combination{39997, 39999}));
  // Gene 0 pairs with 39999 others at ranks 0 to 39998, so this rank is the first without it.
  EXPECT_EQ(unrank(n, 2, 39999), (Combination{1, 2}));
  // Likewise, 39999 * 39998 / 2 triples contain gene 0 and come first.
  EXPECT_EQ(unrank(n, 3, 39999ull * 39998 / 2), (Combination{1, 2, 3}));
}

// The k - 1 entries are the running sums 1 + n, 1 + n + n^2 and so on: 5 choose 3 gives 6 and 31,
// and k = 1 gives none.
TEST(Enumeration, StepTable) {
  struct Case {
    int n, k;
    std::vector<std::uint64_t> steps;
  };
  const Case cases[] = {
      {4, 2, {5}},
      {5, 3, {6, 31}},
      {7, 1, {}},
      {4, 4, {5, 21, 85}},
      // The step table wraps in 64 bits: 1 + 2^16 + 2^32 + 2^48 + 2^64.
      {65536, 6, {65537, 4295032833, 281479271743489, 281479271743489, 281479271743489}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(combinationSteps(c.n, c.k), c.steps) << c.n << " choose " << c.k;
  }
}

}  // namespace
}  // namespace normscan

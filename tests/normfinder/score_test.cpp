#include "normfinder/score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "combinations/combinations.hpp"
#include "normfinder/model.hpp"
#include "normfinder/range.hpp"
#include "normfinder/reference.hpp"
#include "normfinder/worked_example.hpp"
#include "numeric/format.hpp"

namespace normscan::normfinder {
namespace {

// The portable range loop over a model's inputs.
void scoreCombinations(const ScoreInputs& in, int k, std::uint64_t first, std::size_t count,
                       float* rankings, float* stabilities) {
  scorePortable(RangeInputs{in, k, {}, {}, {}, {}, {}}, first, count, rankings, stabilities);
}

using test::exampleModel;

struct Background {
  Model model;
  std::vector<float> sorted;
  ScoreInputs inputs() const { return scoreInputs(model, sorted); }
};

Background background(Model model) {
  Background b{std::move(model), {}};
  b.sorted = sortStabilities(b.model.stabilities);
  return b;
}

std::vector<std::string> texts(const float* values, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(numberText(values[i]));
  return out;
}

TEST(NormFinderScore, PairIntermediatesOfTheWorkedExample) {
  const Background b = background(exampleModel("00001111"));
  const ScoreInputs in = b.inputs();
  EXPECT_EQ(numberText(in.gamma), "0.417969");
  EXPECT_EQ(texts(b.sorted.data(), 4),
            (std::vector<std::string>{"0.703808", "0.89899", "0.941584", "1.09317"}));

  const std::uint32_t members[] = {0, 3};  // miR-a + miR-d
  float profile[8], groupMeans[2], residualMeans[2], variances[2];
  combinationProfile(in, members, 2, profile, groupMeans);
  EXPECT_EQ(std::vector<float>(profile, profile + 8),
            (std::vector<float>{25, 26, 25.5f, 25.5f, 28.5f, 28.5f, 28.5f, 28.75f}));
  EXPECT_EQ(std::vector<float>(groupMeans, groupMeans + 2), (std::vector<float>{25.5f, 28.5625f}));
  const float mean = profileMean(groupMeans, 2);
  EXPECT_EQ(mean, 27.03125f);
  residualProfile(in, profile, groupMeans, residualMeans);
  EXPECT_EQ(std::vector<float>(profile, profile + 8),
            (std::vector<float>{-0.125f, 0.5f, -0.375f, 0, 0.375f, -0.375f, -0.125f, 0.125f}));
  EXPECT_EQ(std::vector<float>(residualMeans, residualMeans + 2), (std::vector<float>{0, 0}));
  residualVariances(in, profile, residualMeans, variances);
  EXPECT_EQ(texts(variances, 2), (std::vector<std::string>{"0.270833", "0.208333"}));

  const GroupTerm t0 = groupTerm(in, 0, groupMeans[0], mean, variances[0]);
  const GroupTerm t1 = groupTerm(in, 1, groupMeans[1], mean, variances[1]);
  EXPECT_EQ(numberText(t0.w), "0.0677083");
  EXPECT_EQ(t0.d, -0.5f);
  EXPECT_EQ(numberText(t0.rho), "0.785228");
  EXPECT_EQ(numberText(t1.w), "0.0520833");
  EXPECT_EQ(t1.d, 0.5f);
  EXPECT_EQ(numberText(t1.rho), "0.758279");

  const ScoreScratch scratch{profile, groupMeans, residualMeans, variances};
  float rank = -1;
  EXPECT_EQ(numberText(scoreCombination(in, members, 2, scratch, &rank)), "0.771754");
  EXPECT_EQ(rank, 0.25f);
}

// Every row of the worked example, through the range scorer the driver uses.
TEST(NormFinderScore, WorkedExampleTables) {
  struct Case {
    const char* groups;
    int k;
    std::vector<std::string> rows;  // "Ranking\tStability" per combination
  };
  const std::vector<Case> cases = {
      {"00001111",
       2,
       {"0\t0.2956", "0\t0.509594", "0.25\t0.771754", "0.25\t0.771754", "0\t0.509594",
        "0\t0.2956"}},
      {"00001111", 3, {"0\t0.47865", "0\t0.38532", "0\t0.245075", "0\t0.3588"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    const Background b = background(exampleModel(c.groups));
    std::vector<float> rankings(c.rows.size()), stabilities(c.rows.size());
    scoreCombinations(b.inputs(), c.k, 0, c.rows.size(), rankings.data(), stabilities.data());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_EQ(numberText(rankings[i]) + "\t" + numberText(stabilities[i]), c.rows[i]) << i;
    }
  }
}

TEST(NormFinderScore, OneGroupPairOfTheWorkedExample) {
  const Background b = background(exampleModel("00000000"));
  float rankings[6], stabilities[6];
  scoreCombinations(b.inputs(), 2, 0, 6, rankings, stabilities);
  EXPECT_EQ(numberText(stabilities[2]), "0.311606");  // miR-a + miR-d
  EXPECT_EQ(rankings[2], 0.25f);
}

TEST(NormFinderScore, AllGenesTogetherHaveTheSampleMeansAsProfile) {
  const Background b = background(exampleModel("00001111"));
  float ranking = -1, stability = -1;
  scoreCombinations(b.inputs(), 4, 0, 1, &ranking, &stability);
  EXPECT_LT(stability, 1e-5f);
  EXPECT_EQ(ranking, 0.0f);
}

TEST(NormFinderScore, ASingleSampleGroupGivesNaNRankedLast) {
  const Background b = background(exampleModel("00001112"));
  float rankings[6], stabilities[6];
  scoreCombinations(b.inputs(), 2, 0, 6, rankings, stabilities);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isnan(stabilities[i]));
    EXPECT_EQ(rankings[i], 1.0f);
  }
}

// Random tables, several group layouts and k: the range scorer (unranked
// start, stepped combinations, bisection ranking) against the literal loop,
// bit for bit.
TEST(NormFinderScore, FastPathMatchesTheLiteralLoopBitForBit) {
  struct Layout {
    int genes;
    std::vector<int> groups;
    bool quarterSteps;  // values on a 0.25 grid: exact means and ties
  };
  const std::vector<Layout> layouts = {
      {7, {0, 0, 0, 0, 0, 0}, false},
      {8, {3, 3, 5, 5, 5, 3, 5, 3, 3}, false},
      {9, {0, 0, 1, 1, 2, 2, 2, 1, 0, 2}, true},
      {10, {4, 1, 1, 4, 2, 2, 7, 7, 7, 1, 2, 4}, false},
      {6, {0, 0, 0, 1, 1, 1, 1, 2}, false},  // one-sample group: NaN throughout
      {12, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, true},
  };
  const std::uint32_t baseSeed = 7411;
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    const Layout& layout = layouts[l];
    const std::uint32_t seed = baseSeed + static_cast<std::uint32_t>(l);
    std::cout << "table seed " << seed << "\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int M = layout.genes;
    const int S = static_cast<int>(layout.groups.size());
    std::vector<float> values(static_cast<std::size_t>(M) * S);
    std::uniform_real_distribution<float> uniform(14.0f, 36.0f);
    for (float& v : values) {
      v = uniform(rng);
      if (layout.quarterSteps) v = std::round(v * 4.0f) / 4.0f;
    }
    if (layout.quarterSteps) {
      // A duplicated gene makes equal single-gene values.
      for (int j = 0; j < S; ++j) values[static_cast<std::size_t>(M - 1) * S + j] = values[j];
    }
    std::vector<int> groups, sizes;
    renumberGroups(layout.groups, groups, sizes);
    const Background b = background(fitModel(values, M, S, groups, sizes));
    const ScoreInputs in = b.inputs();
    const int G = in.groupCount;

    for (int k = 2; k <= 4; ++k) {
      SCOPED_TRACE("k " + std::to_string(k));
      std::uint64_t count = 0;
      ASSERT_TRUE(calculateCombinationNumber(M, k, count));
      const int B = static_cast<int>(count);
      std::vector<std::int16_t> list;
      std::vector<std::uint32_t> c(k);
      for (int i = 0; i < k; ++i) c[i] = i;
      do {
        for (int i = 0; i < k; ++i) list.push_back(static_cast<std::int16_t>(c[i]));
      } while (nextCombination(M, k, c.data()));
      ASSERT_EQ(list.size(), count * k);

      std::vector<float> refRank(B), refStab(B), profiles(B * S), mc(B * G), ec(B * G), vc(B * G);
      reference::scoreBatch(M, S, k, B, in.expression, list.data(), refRank.data(), refStab.data(),
                            G, in.groups, in.groupSizes, in.sampleMeans, in.groupSampleMeans,
                            in.groupGeneMeans, in.grandMean, in.gamma, in.sortedStabilities,
                            profiles.data(), mc.data(), ec.data(), vc.data());

      // Two ranges, the second starting mid-list from its unranked first
      // combination.
      std::vector<float> rank(B), stab(B);
      const std::size_t half = static_cast<std::size_t>(B) / 3;
      scoreCombinations(in, k, 0, half, rank.data(), stab.data());
      scoreCombinations(in, k, half, B - half, rank.data() + half, stab.data() + half);
      EXPECT_EQ(0, std::memcmp(stab.data(), refStab.data(), B * sizeof(float)));
      EXPECT_EQ(0, std::memcmp(rank.data(), refRank.data(), B * sizeof(float)));
    }
  }
}

}  // namespace
}  // namespace normscan::normfinder

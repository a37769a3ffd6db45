/*
 * Checks how gene combinations are scored on a small worked example: one pair stage by stage, then
 * whole tables and limiting cases. A Background holds the fitted model with its ordered
 * single-gene stabilities, and its inputs feed either the separate stages or the range loop. The
 * stages share buffers and must run in order. Rounded results are compared as six-digit texts.
 */
#include "normfinder/score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "normfinder/model.hpp"
#include "normfinder/range.hpp"
#include "numeric/format.hpp"
#include "worked_example.hpp"

namespace normscan::normfinder {
namespace {

// The portable range loop over a model's inputs.
void scoreCombinations(const ScoreInputs& in, int k, std::uint64_t first, std::size_t count,
                       float* rankings, float* stabilities) {
  scorePortable(RangeInputs{in, k, {}, {}, {}, {}, {}}, first, count, rankings, stabilities);
}

// A ranking is the share of the entries in sorted that lie below a combination's stability.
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
  // Each profile value averages the two genes in one sample: (20 + 30) / 2 = 25 for sample 0.
  combinationProfile(in, members, 2, profile, groupMeans);
  EXPECT_EQ(std::vector<float>(profile, profile + 8),
            (std::vector<float>{25, 26, 25.5f, 25.5f, 28.5f, 28.5f, 28.5f, 28.75f}));
  EXPECT_EQ(std::vector<float>(groupMeans, groupMeans + 2), (std::vector<float>{25.5f, 28.5625f}));
  const float mean = profileMean(groupMeans, 2);
  EXPECT_EQ(mean, 27.03125f);
  // Overwrites profile, so the means had to be checked first. Sample 0 becomes (25 - 25.5) -
  // (23.25 - 23.625) = -0.125, the second bracket being the shift of all four genes.
  residualProfile(in, profile, groupMeans, residualMeans);
  EXPECT_EQ(std::vector<float>(profile, profile + 8),
            (std::vector<float>{-0.125f, 0.5f, -0.375f, 0, 0.375f, -0.375f, -0.125f, 0.125f}));
  EXPECT_EQ(std::vector<float>(residualMeans, residualMeans + 2), (std::vector<float>{0, 0}));
  // Group 0's squared residuals sum to 0.40625; divided by half of 4 - 1 they give 0.270833.
  residualVariances(in, profile, residualMeans, variances);
  EXPECT_EQ(texts(variances, 2), (std::vector<std::string>{"0.270833", "0.208333"}));

  // w is the variance over the group's sample count, 0.270833 / 4, and d is the group's shift less
  // that of all genes, -1.53125 + 1.03125.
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
  // The mean of both rho values. Only 0.703808 of the four sorted stabilities is lower, hence the
  // rank 1/4.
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
  // Pairs run 01, 02, 03, 12, 13, 23. Complementary pairs deviate from the sample means by
  // opposite amounts, so rows 0 and 5 agree, as do 1 and 4, and 2 and 3.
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

// One group has no shift between groups, which leaves sqrt(0.776786 / 8) = 0.311606.
TEST(NormFinderScore, OneGroupPairOfTheWorkedExample) {
  const Background b = background(exampleModel("00000000"));
  float rankings[6], stabilities[6];
  scoreCombinations(b.inputs(), 2, 0, 6, rankings, stabilities);
  EXPECT_EQ(numberText(stabilities[2]), "0.311606");  // miR-a + miR-d
  EXPECT_EQ(rankings[2], 0.25f);
}

// The residuals and group shifts cancel; the small bound allows for float rounding.
TEST(NormFinderScore, AllGenesTogetherHaveTheSampleMeansAsProfile) {
  const Background b = background(exampleModel("00001111"));
  float ranking = -1, stability = -1;
  scoreCombinations(b.inputs(), 4, 0, 1, &ranking, &stability);
  EXPECT_LT(stability, 1e-5f);
  EXPECT_EQ(ranking, 0.0f);
}

// The last sample is alone in its group, so its variance is 0 / 0 and the NaN reaches every pair.
TEST(NormFinderScore, ASingleSampleGroupGivesNaNRankedLast) {
  const Background b = background(exampleModel("00001112"));
  float rankings[6], stabilities[6];
  scoreCombinations(b.inputs(), 2, 0, 6, rankings, stabilities);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isnan(stabilities[i]));
    EXPECT_EQ(rankings[i], 1.0f);
  }
}

}  // namespace
}  // namespace normscan::normfinder

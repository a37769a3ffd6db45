/*
 * Scores every pair or triple of a three-gene table on the portable path and compares the results
 * with hand-checked values. The single genes' stabilities are computed and sorted first, because
 * each combination's ranking is its place among them.
 */
#include "bestkeeper/score.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bestkeeper/model.hpp"
#include "bestkeeper/range.hpp"
#include "numeric/format.hpp"
#include "tables.hpp"

namespace normscan::bestkeeper {
namespace {

std::vector<float> singleStabilities(const Model& model) {
  std::vector<float> out;
  for (int g = 0; g < model.genes; ++g) out.push_back(correlateGene(model, g).stability);
  return out;
}

struct Scored {
  std::vector<float> rankings;
  std::vector<float> stabilities;
};

// The caller gives count as the number of k-gene combinations, since the range starts at 0 and
// covers the whole list: 3 pairs or 1 triple for three genes.
Scored scoreAll(const Model& model, int k, std::uint64_t count) {
  const std::vector<float> sorted = sortStabilities(singleStabilities(model));
  Scored out{std::vector<float>(count), std::vector<float>(count)};
  scorePortable(makeRangeInputs(model, sorted, k), 0, count, out.rankings.data(),
                out.stabilities.data());
  return out;
}

TEST(BestKeeperScore, WorkedExampleCombinations) {
  const Model model = buildModel(makeTable(3, 4,
                                           {20.0f, 21.0f, 19.5f, 20.5f,  //
                                            25.0f, 26.5f, 24.0f, 25.5f,  //
                                            30.0f, 30.5f, 29.0f, 31.0f}),
                                 Scale::Ct);
  const Scored pairs = scoreAll(model, 2, 3);
  // Pairs come in the order AB, AC, BC. A ranking is the share of single genes with a lower
  // stability: AB's 0.0151 lies above A's 0.0112 but below B's 0.0205, hence 1/3.
  const char* ranking[] = {"0.333333", "0.333333", "0"};
  const char* stability[] = {"0.0151358", "0.0200678", "0.00470263"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(numberText(pairs.rankings[i]), ranking[i]) << i;
    EXPECT_EQ(numberText(pairs.stabilities[i]), stability[i]) << i;
  }
  const Scored triple = scoreAll(model, 3, 1);
  EXPECT_EQ(numberText(triple.rankings[0]), "0");
  EXPECT_EQ(numberText(triple.stabilities[0]), "0.000542819");

  // The profile of A + B as scratch holds it afterwards.
  std::vector<float> profile(4);
  const std::uint32_t ab[] = {0, 1};
  combinationStability(model.expression.data(), 4, ab, 2, model.indexCentered.data(),
                       model.indexDeviation, profile.data());
  // The profile is the mean of the chosen genes, not their sum: (20 + 25) / 2 = 22.5.
  EXPECT_EQ(profile, (std::vector<float>{22.5f, 23.75f, 21.75f, 23.0f}));
}

TEST(BestKeeperScore, ConstantProfileIsNanAndRanksLast) {
  // Genes 0 and 1 sum to 10 in every sample.
  const Model model = buildModel(makeTable(3, 4,
                                           {4.0f, 6.0f, 3.0f, 7.0f,  //
                                            6.0f, 4.0f, 7.0f, 3.0f,  //
                                            20.0f, 21.0f, 19.5f, 20.5f}),
                                 Scale::Ct);
  const Scored pairs = scoreAll(model, 2, 3);
  // The pair's mean is 5 throughout, so its deviation is 0 and r has no value. The NaN counts as
  // above all three single genes, 3/3 = 1.
  EXPECT_TRUE(std::isnan(pairs.stabilities[0]));
  EXPECT_EQ(pairs.rankings[0], 1.0f);
}

}  // namespace
}  // namespace normscan::bestkeeper

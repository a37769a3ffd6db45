/*
 * Checks, on tables small enough to work by hand, the figures needed before gene combinations are
 * scored. Three tests pass a table to buildModel, then read the model's fields or have
 * correlateGene compare one gene with the index. The memory estimate is tested from plain counts.
 */
#include "bestkeeper/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/plan.hpp"
#include "numeric/format.hpp"
#include "tables.hpp"

namespace normscan::bestkeeper {
namespace {

// Three genes A, B, C in four samples (method 1).
GeneTable workedExample() {
  return makeTable(3, 4,
                   {20.0f, 21.0f, 19.5f, 20.5f,  //
                    25.0f, 26.5f, 24.0f, 25.5f,  //
                    30.0f, 30.5f, 29.0f, 31.0f});
}

std::vector<std::string> texts(const std::vector<float>& values) {
  std::vector<std::string> out;
  for (float v : values) out.push_back(numberText(v));
  return out;
}

TEST(BestKeeperModel, WorkedExampleIntermediates) {
  const Model model = buildModel(workedExample(), Scale::Ct);
  EXPECT_EQ(numberText(model.overallMean), "25.2083");
  EXPECT_EQ(texts(model.geneMean), (std::vector<std::string>{"20.25", "25.25", "30.125"}));
  // The index is the geometric mean of a sample's genes: the first is the cube root of 20 x 25 x
  // 30 = 15000.
  EXPECT_EQ(texts(model.index),
            (std::vector<std::string>{"24.6621", "25.6993", "23.8533", "25.3057"}));
  EXPECT_EQ(numberText(model.indexMean), "24.8801");
  // The squares are averaged over all 4 samples, not 3: the root of about 1.954 / 4.
  EXPECT_EQ(numberText(model.indexDeviation), "0.698957");
  for (int s = 0; s < 4; ++s) EXPECT_EQ(model.indexCentered[s], model.index[s] - model.indexMean);

  const char* deviation[] = {"0.559017", "0.901388", "0.73951"};
  const char* r[] = {"0.988816", "0.979499", "0.90061"};
  // Stability is 1 - r here: gene A gives 1 - 0.988816 = 0.011184.
  const char* stability[] = {"0.0111838", "0.0205005", "0.09939"};
  for (int g = 0; g < 3; ++g) {
    const GeneCorrelation c = correlateGene(model, g);
    EXPECT_EQ(numberText(c.deviation), deviation[g]) << g;
    EXPECT_EQ(numberText(c.r), r[g]) << g;
    EXPECT_EQ(numberText(c.stability), stability[g]) << g;
  }
}

TEST(BestKeeperModel, LinearValuesAreLog2AndAValueOfOneZeroesItsSample) {
  const Model model =
      buildModel(makeTable(2, 3, {1.0f, 4.0f, 8.0f, 2.0f, 16.0f, 32.0f}), Scale::Linear);
  EXPECT_EQ(model.expression, (std::vector<float>{0.0f, 2.0f, 3.0f, 1.0f, 4.0f, 5.0f}));
  // Sample 0 has logs 0 and 1, so their product, and with it the geometric mean, is 0.
  EXPECT_EQ(model.index[0], 0.0f);
  EXPECT_GT(model.index[1], 0.0f);
  EXPECT_GT(model.index[2], 0.0f);
}

TEST(BestKeeperModel, ConstantGeneHasNanStability) {
  const Model model = buildModel(makeTable(2, 4,
                                           {2.0f, 2.0f, 2.0f, 2.0f,  //
                                            20.0f, 21.0f, 19.5f, 20.5f}),
                                 Scale::Ct);
  const GeneCorrelation constant = correlateGene(model, 0);
  EXPECT_EQ(constant.deviation, 0.0f);
  // Without spread in the gene, r would be 0 / 0, and the NaN has to reach the stability.
  EXPECT_TRUE(std::isnan(constant.stability));
  EXPECT_FALSE(std::isnan(correlateGene(model, 1).stability));
}

TEST(BestKeeperModel, PotentialMemory) {
  // Worked example: 3 genes, 4 samples, k = 2, 3 combinations.
  EXPECT_EQ(potentialBytes(3, 4, 2, 3), 196u);
  // A megabyte is 2^20 bytes: 196 / 1048576.
  EXPECT_EQ(numberText(potentialMemoryMb(196)), "0.00018692");
  // Terms beyond 32 bits: 50000 genes x 50000 samples.
  const std::uint64_t n = 1249975000;  // C(50000, 2)
  // The same sum for the small case is 48 + 12 + 16 + 24 + 48 + 48 = 196. The ull constants keep
  // the products out of int, which would overflow.
  EXPECT_EQ(potentialBytes(50000, 50000, 2, n),
            4ull * 50000 * n + 4 * 50000 + 4 * 50000 + 8 * n + 4ull * 50000 * 50000 + 16 * n);
  // C(1000, 7) x 200 samples does not fit in 64 bits: the estimate saturates.
  EXPECT_EQ(potentialBytes(1000, 200, 7, 194280608456793000ull),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace normscan::bestkeeper

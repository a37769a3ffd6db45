/*
 * Checks the NormFinder fit of single genes in single precision. Raw group labels go through
 * renumberGroups, whose labels from 0 and group sizes fitModel needs along with the expression
 * table, stored gene by gene; the fit keeps its intermediates, from the means down to gamma and
 * the stabilities. These are held against hand-sized numbers from the worked example, against
 * degenerate inputs that must yield NaN or infinity, and against a literal reference fit on random
 * tables.
 */
#include "normfinder/model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "normfinder_reference.hpp"
#include "numeric/format.hpp"
#include "random_table.hpp"
#include "seed.hpp"
#include "worked_example.hpp"

namespace normscan::normfinder {
namespace {

// Values that are not exact in binary are compared as printed text, so differences below the
// printed digits do not count.
std::vector<std::string> texts(const std::vector<float>& values) {
  std::vector<std::string> out;
  for (float v : values) out.push_back(numberText(v));
  return out;
}

TEST(NormFinderModel, WorkedExampleIntermediates) {
  const Model m = exampleModel("00001111");
  EXPECT_EQ(m.groupCount, 2);
  // These means are exact binary fractions, so plain float equality holds.
  EXPECT_EQ(m.sampleMeans,
            (std::vector<float>{23.25f, 23.625f, 24, 23.625f, 25.25f, 26, 25.75f, 25.75f}));
  EXPECT_EQ(m.groupSampleMeans, (std::vector<float>{23.625f, 25.6875f}));
  EXPECT_EQ(m.groupGeneMeans, (std::vector<float>{23.625f, 25.6875f}));
  EXPECT_EQ(m.grandMean, 24.65625f);
  // One row per gene with one entry per group: the first gene has 21 in group 0 and 24 in group 1.
  EXPECT_EQ(m.geneGroupMeans, (std::vector<float>{21, 24, 18.5f, 19.5f, 25, 26.125f, 30, 33.125f}));
  EXPECT_EQ(m.geneMeans, (std::vector<float>{22.5f, 19, 25.5625f, 31.5625f}));
  // Gene-group mean minus gene mean minus group mean plus grand mean. First entry: 21 - 22.5 -
  // 23.625 + 24.65625 = -0.46875.
  EXPECT_EQ(m.groupDifferences, (std::vector<float>{-0.46875f, 0.46875f, 0.53125f, -0.53125f,
                                                    0.46875f, -0.46875f, -0.53125f, 0.53125f}));
  // Four squares of 0.46875 and four of 0.53125: 0.87890625 + 1.12890625.
  EXPECT_EQ(m.differenceSquares, 2.0078125f);
  EXPECT_EQ(texts(m.groupVariances),
            (std::vector<std::string>{"0.520833", "1.19792", "0.0208333", "0.197917", "1.02083",
                                      "1.11458", "2.02083", "1.94792"}));
  // Each variance is divided by its group's size before summing: the eight add up to about
  // 8.04167, and 8.04167 / 4 = 2.01042.
  EXPECT_EQ(numberText(m.varianceSum), "2.01042");
  // With M genes and G groups, gamma is differenceSquares / ((M - 1)(G - 1)) - varianceSum / (M
  // G), here 2.0078125 / 3 - 2.01042 / 8 = 0.417969.
  EXPECT_EQ(numberText(m.gamma), "0.417969");
}

// The stabilities as the result file prints them, for several group strings.
TEST(NormFinderModel, WorkedExampleStabilities) {
  struct Case {
    const char* groups;
    int groupCount;
    std::vector<std::string> rows;
  };
  // The second and fourth cases repeat the partitions of the first and third under other labels,
  // because only the partition may affect the result.
  const std::vector<Case> cases = {
      {"00001111", 2, {"0.89899", "0.703808", "0.941584", "1.09317"}},
      {"11113333", 2, {"0.89899", "0.703808", "0.941584", "1.09317"}},
      {"00000000", 1, {"0.393516", "0.3039", "0.420923", "0.541524"}},
      {"77777777", 1, {"0.393516", "0.3039", "0.420923", "0.541524"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.groups);
    const Model m = exampleModel(c.groups);
    EXPECT_EQ(m.groupCount, c.groupCount);
    EXPECT_EQ(texts(m.stabilities), c.rows);
    // A single group has no differences between groups, and G - 1 would be a zero divisor, so
    // gamma must be exactly 0.
    if (c.groupCount == 1) {
      EXPECT_EQ(m.gamma, 0.0f);
    }
  }
}

// Labels 2, 5 and 9 become 0, 1 and 2 whatever their order of appearance; sizes follow the new
// numbers, and the group count is returned.
TEST(NormFinderModel, RenumbersGroupsInAscendingOrderOfTheirNumbers) {
  std::vector<int> renumbered, sizes;
  EXPECT_EQ(renumberGroups({9, 2, 2, 5, 9, 9}, renumbered, sizes), 3);
  EXPECT_EQ(renumbered, (std::vector<int>{2, 0, 0, 1, 2, 2}));
  EXPECT_EQ(sizes, (std::vector<int>{2, 1, 3}));
}

// Linear values: a table of powers of two scores exactly like the table of
// the exponents as Ct values.
TEST(NormFinderModel, LinearValuesTakeTheBase2Logarithm) {
  const int genes = 5, samples = 6;
  std::vector<float> exponents, powers;
  for (int i = 0; i < genes * samples; ++i) {
    // Exponents stay within 12 to 28, so each power of two is an exact, finite float and its
    // logarithm can be compared without tolerance.
    const int e = 12 + (i * 7 + i / 3) % 17;
    exponents.push_back(static_cast<float>(e));
    powers.push_back(std::ldexp(1.0f, e));
  }
  std::vector<int> groups, sizes;
  renumberGroups({1, 1, 1, 2, 2, 2}, groups, sizes);
  const Model a = fitModel(convertExpression(exponents, Scale::Ct), genes, samples, groups, sizes);
  const Model b = fitModel(convertExpression(powers, Scale::Linear), genes, samples, groups, sizes);
  EXPECT_EQ(b.expression, exponents);
  EXPECT_EQ(0, std::memcmp(a.stabilities.data(), b.stabilities.data(), genes * sizeof(float)));
}

// The last group has one sample, so its variance is 0 / 0. That NaN enters varianceSum and gamma,
// and through gamma reaches every gene; the clamp of gamma to 0 must let it pass.
TEST(NormFinderModel, ASingleSampleGroupMakesEveryValueNaN) {
  const Model m = exampleModel("00001112");
  EXPECT_EQ(m.groupCount, 3);
  EXPECT_TRUE(std::isnan(m.gamma));
  for (float s : m.stabilities) EXPECT_TRUE(std::isnan(s));
}

// The variance divisor contains 1 - 2/M, which is 0 for M = 2. Whether infinity or NaN results
// depends on the residual, so the test only asks for non-finite values.
TEST(NormFinderModel, TwoGenesGiveNonFiniteValues) {
  std::vector<float> values(kExampleValues.begin(), kExampleValues.begin() + 16);
  std::vector<int> groups, sizes;
  renumberGroups({0, 0, 0, 0, 1, 1, 1, 1}, groups, sizes);
  const Model m = fitModel(values, 2, 8, groups, sizes);
  for (float v : m.groupVariances) EXPECT_FALSE(std::isfinite(v));
  for (float s : m.stabilities) EXPECT_FALSE(std::isfinite(s));
}

// When the between-group estimate comes out negative it is set to 0 and each
// group contributes sqrt(v / n).
TEST(NormFinderModel, NegativeGammaIsClampedToZero) {
  // Two genes that differ only by noise within the groups, no group shift.
  const std::vector<float> values = {10, 12, 10, 12, 11, 13, 11, 13, 12, 10, 12, 10,
                                     13, 11, 13, 11, 10, 11, 12, 13, 13, 12, 11, 10};
  std::vector<int> groups, sizes;
  renumberGroups({0, 0, 1, 1}, groups, sizes);
  const Model m = fitModel(values, 6, 4, groups, sizes);
  // The squared differences sum to 4 and the variances over their group sizes to 13.5, so the
  // estimate is 4 / 5 - 13.5 / 12 = -0.325 before clamping. The expectation below holds only for
  // gamma 0, hence the assertion.
  ASSERT_EQ(m.gamma, 0.0f);
  for (int i = 0; i < 6; ++i) {
    float expected = 0.0f;
    // The inner 2 is the group size, the outer 2 the number of groups averaged over.
    for (int g = 0; g < 2; ++g) expected += std::sqrt(m.groupVariances[i * 2 + g] / 2.0f) / 2.0f;
    EXPECT_EQ(m.stabilities[i], expected) << i;
  }
}

// Bytes are compared because NaN never equals itself under ==, while 0 and -0 do compare equal.
// The size check comes first so that memcmp stays within both vectors.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Random tables of several shapes: the fit across genes against the literal
// gene-by-gene fit, bit for bit.
TEST(NormFinderModel, FitMatchesTheLiteralFitBitForBit) {
  struct Layout {
    int genes;
    std::vector<int> groups;
    Scale scale;
  };
  // The two-gene layout and those with one-sample groups produce non-finite values, whose bits
  // must match too. The last layout has nine groups, five of them with a single sample.
  const std::vector<Layout> layouts = {
      {2, {0, 0, 1, 1}, Scale::Ct},                               // factor 1 - 2/M is zero
      {3, {5, 5, 5, 5, 5}, Scale::Ct},                            // one group
      {37, {0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 3}, Scale::Ct},         // groups interleaved
      {64, {1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2}, Scale::Linear},  // linear values
      {9, {0, 0, 0, 1, 1, 2}, Scale::Ct},                         // one-sample group
      {131, {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9}, Scale::Linear},
  };
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    const Layout& layout = layouts[l];
    // Each layout has its own seed, so its table does not depend on the layouts before it.
    const normscan::test::Seed seed(9020 + static_cast<unsigned>(l));
    std::mt19937 rng(seed.value());
    const int M = layout.genes;
    const int S = static_cast<int>(layout.groups.size());
    const std::vector<float> values =
        normscan::test::randomTable(rng, {.genes = M, .samples = S, .scale = layout.scale});
    std::vector<int> groups, sizes;
    renumberGroups(layout.groups, groups, sizes);
    const std::vector<float> y = convertExpression(values, layout.scale);
    const Model fast = fitModel(y, M, S, groups, sizes);
    const reference::NormFinderFit literal = reference::normFinderFit(y, M, S, groups, sizes);
    // Intermediates are checked before the results built on them, and EXPECT carries on after a
    // mismatch, so the first failure listed points to the step where the fits part.
    EXPECT_TRUE(sameBits(fast.geneGroupMeans, literal.geneGroupMeans));
    EXPECT_TRUE(sameBits(fast.sampleMeans, literal.sampleMeans));
    EXPECT_TRUE(sameBits(fast.groupSampleMeans, literal.groupSampleMeans));
    EXPECT_TRUE(sameBits(fast.geneMeans, literal.geneMeans));
    EXPECT_TRUE(sameBits(fast.groupGeneMeans, literal.groupGeneMeans));
    EXPECT_TRUE(sameBits(fast.grandMean, literal.grandMean));
    EXPECT_TRUE(sameBits(fast.groupDifferences, literal.groupDifferences));
    EXPECT_TRUE(sameBits(fast.differenceSquares, literal.differenceSquares));
    EXPECT_TRUE(sameBits(fast.residualGroupMeans, literal.residualGroupMeans));
    EXPECT_TRUE(sameBits(fast.groupVariances, literal.groupVariances));
    EXPECT_TRUE(sameBits(fast.varianceSum, literal.varianceSum));
    EXPECT_TRUE(sameBits(fast.gamma, literal.gamma));
    EXPECT_TRUE(sameBits(fast.stabilities, literal.stabilities));
  }
}

TEST(NormFinderModel, PotentialBytesOfTheWorkedExample) {
  EXPECT_EQ(potentialBytes(4, 8, 2, 2, 6), 640u);
}

}  // namespace
}  // namespace normscan::normfinder

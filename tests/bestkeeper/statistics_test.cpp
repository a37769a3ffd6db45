#include "bestkeeper/statistics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace normscan::bestkeeper {
namespace {

// Genes A, B, C of the positional worked example and a fourth, D, that
// swings by +-2 to +-4 Ct. Worked by hand: A has am 20.25, SD (mean absolute
// deviation) (0.25 + 0.75 + 0.75 + 0.25) / 4 = 0.5, CV 50 / 20.25; D has am
// 22 and SD 3, so D is inconsistent. The index of A, B, C is the
// positional one (24.6621, 25.6993, 23.8533, 25.3057) and A's r with it
// 0.988816. With four samples t = r sqrt(2 / (1 - r^2)) has two degrees of
// freedom, whose tail 1 - t / sqrt(t^2 + 2) makes p = 1 - |r|.
const std::vector<double> kGenes = {20, 21,   19.5, 20.5, 25, 26.5, 24, 25.5,
                                    30, 30.5, 29,   31,   20, 24,   18, 26};

TEST(BestKeeperStatistics, DescriptiveWorkedExample) {
  const Statistics st = bestKeeperStatistics(kGenes.data(), 4, 4);
  const Descriptive& a = st.genes[0].values;
  EXPECT_EQ(a.n, 4);
  EXPECT_DOUBLE_EQ(a.am, 20.25);
  EXPECT_NEAR(a.gm, std::pow(20.0 * 21 * 19.5 * 20.5, 0.25), 1e-13);
  EXPECT_EQ(a.min, 19.5);
  EXPECT_EQ(a.max, 21);
  EXPECT_DOUBLE_EQ(a.sd, 0.5);
  EXPECT_DOUBLE_EQ(a.cv, 50.0 / 20.25);
  EXPECT_NEAR(a.minFold, -std::exp2(a.gm - 19.5), 1e-14);
  EXPECT_NEAR(a.minFold, -1.67281812, 1e-8);
  EXPECT_NEAR(a.maxFold, 1.69081569, 1e-8);
  EXPECT_DOUBLE_EQ(a.sdFold, std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(st.genes[1].values.sd, 0.75);
  EXPECT_DOUBLE_EQ(st.genes[2].values.sd, 0.625);
  EXPECT_DOUBLE_EQ(st.genes[3].values.sd, 3.0);
  EXPECT_DOUBLE_EQ(st.genes[3].values.sdFold, 8.0);
}

TEST(BestKeeperStatistics, IndexCorrelationAndExclusion) {
  struct Case {
    double limit;
    bool exclude;
    std::vector<char> inconsistent;
    std::vector<std::uint32_t> indexGenes;
    std::vector<double> r;  // A, B, C, D
    double slopeA, interceptA;
  };
  const Case cases[] = {
      // Everything in the index, D flagged.
      {1.0,
       false,
       {0, 0, 0, 1},
       {0, 1, 2, 3},
       {0.929055929445436, 0.888961014876125, 0.963399285281081, 0.982428411277163},
       0.386417155465351,
       10.9396109251953},
      // D left out of the index: the positional example's index.
      {1.0,
       true,
       {0, 0, 0, 1},
       {0, 1, 2},
       {0.988816331731817, 0.979499581347711, 0.900609877254929, 0.891754919767413},
       0.790842884353379,
       0.573744536101682},
      // The limit is not exceeded at equality: B's SD is 0.75.
      {0.75,
       true,
       {0, 0, 0, 1},
       {0, 1, 2},
       {0.988816331731817, 0.979499581347711, 0.900609877254929, 0.891754919767413},
       0.790842884353379,
       0.573744536101682},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " exclude " << c.exclude);
    const Statistics st = bestKeeperStatistics(kGenes.data(), 4, 4, c.limit, c.exclude);
    EXPECT_EQ(st.indexGenes, c.indexGenes);
    for (int g = 0; g < 4; ++g) {
      const GeneStatistics& gene = st.genes[g];
      EXPECT_EQ(gene.inconsistent, c.inconsistent[g] != 0);
      EXPECT_NEAR(gene.r, c.r[g], 1e-13);
      EXPECT_NEAR(gene.r2, c.r[g] * c.r[g], 1e-13);
      EXPECT_NEAR(gene.p, 1.0 - c.r[g], 1e-12);
    }
    EXPECT_NEAR(st.genes[0].slope, c.slopeA, 1e-12);
    EXPECT_NEAR(st.genes[0].intercept, c.interceptA, 1e-10);
  }
  const Statistics three = bestKeeperStatistics(kGenes.data(), 4, 4, 1.0, true);
  const double index[] = {24.6621207433047, 25.6993222024961, 23.8532714418605, 25.3057130104372};
  for (int s = 0; s < 4; ++s) EXPECT_NEAR(three.index[s], index[s], 1e-12);
  EXPECT_NEAR(three.indexValues.am, (index[0] + index[1] + index[2] + index[3]) / 4, 1e-12);

  // A tighter limit flags B and C as well; with exclusion only A is left.
  const Statistics tight = bestKeeperStatistics(kGenes.data(), 4, 4, 0.55, true);
  EXPECT_EQ(tight.indexGenes, (std::vector<std::uint32_t>{0}));
  EXPECT_NEAR(tight.genes[0].r, 1.0, 1e-15);
  EXPECT_NEAR(tight.genes[0].p, 0.0, 1e-12);
}

// Degenerate input gives NaN rather than a number: every gene
// inconsistent and left out (no index), a negative value (no geometric
// mean), a constant gene (no correlation).
TEST(BestKeeperStatistics, DegenerateInput) {
  const Statistics none = bestKeeperStatistics(kGenes.data(), 4, 4, 0.1, true);
  EXPECT_TRUE(none.indexGenes.empty());
  EXPECT_TRUE(std::isnan(none.index[0]));
  EXPECT_TRUE(std::isnan(none.genes[0].r));

  const std::vector<double> odd = {-1, 2, 3, 4, 5, 5, 5, 5, 1, 2, 3, 5};
  const Statistics st = bestKeeperStatistics(odd.data(), 3, 4);
  EXPECT_TRUE(std::isnan(st.genes[0].values.gm));
  EXPECT_DOUBLE_EQ(st.genes[0].values.am, 2.0);
  EXPECT_TRUE(std::isnan(st.genes[1].r));
  EXPECT_DOUBLE_EQ(st.genes[1].values.sd, 0.0);
}

}  // namespace
}  // namespace normscan::bestkeeper

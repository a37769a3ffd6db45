#include "combined/single_genes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "numeric/scale.hpp"

namespace normscan::combined {
namespace {

// The geNorm worked table with two groups of two samples: each measure's
// values are its own analysis's, and the combined ranking ranks them.
// geNorm removes G4, then G3, and keeps G1 G2; the delta-Ct mean
// deviation of a gene is its geNorm M over all genes.
TEST(SingleGenes, EveryMeasureRankedAndCombined) {
  GeneTable table;
  table.genes = 4;
  table.samples = 4;
  table.names = {"G1", "G2", "G3", "G4"};
  table.values = {20, 21, 22, 23, 25, 25, 26, 28, 30, 32, 31, 33, 18, 22, 19, 25};
  SingleGeneOptions options;
  options.estimator = NormFinderEstimator::Published;
  const SingleGeneAnalyses a = analyseSingleGenes(table, Scale::Ct, {0, 0, 1, 1}, options);
  EXPECT_EQ(a.values[kGeNorm], (std::vector<double>{2, 2, 3, 4}));
  EXPECT_EQ(a.genormOptimal, 0);
  EXPECT_EQ(a.deltact, a.genorm.initialM);
  EXPECT_EQ(a.values[kNormFinder], a.normfinder.stability);
  for (int g = 0; g < 4; ++g) EXPECT_EQ(a.values[kBestKeeper][g], a.bestkeeper.genes[g].r);
  ASSERT_EQ(a.combined.measures, kMeasures);
  ASSERT_EQ(a.combined.items, 4u);
  EXPECT_EQ(a.combined.ranks[0 * kMeasures + kGeNorm], 1.5);
  EXPECT_EQ(a.combined.ranks[3 * kMeasures + kGeNorm], 4.0);
  EXPECT_EQ(a.combined.ranks[3 * kMeasures + kDeltaCt], 4.0);  // M 2.2016, the largest
  EXPECT_EQ(a.combined.ranks[3 * kMeasures + kNormFinder], 4.0);
  // G4 swings most (BestKeeper SD 2.5, inconsistent) but dominates the index
  // it is part of: r 0.964, second. Combined: G3 (3 1 1 1), G1 (1.5 3 3 2),
  // G2 (1.5 2 4 3), G4 (4 4 2 4).
  EXPECT_TRUE(a.bestkeeper.genes[3].inconsistent);
  EXPECT_EQ(a.combined.ranks[3 * kMeasures + kBestKeeper], 2.0);
  EXPECT_EQ(a.combined.order, (std::vector<std::uint32_t>{2, 0, 1, 3}));
  EXPECT_NEAR(a.combined.combined[3], std::pow(128.0, 0.25), 1e-14);

  // The service interface's estimator reads the positional model.
  options.estimator = NormFinderEstimator::Service;
  const SingleGeneAnalyses d = analyseSingleGenes(table, Scale::Ct, {0, 0, 1, 1}, options);
  EXPECT_NE(d.normfinder.stability, a.normfinder.stability);
  EXPECT_EQ(d.values[kGeNorm], a.values[kGeNorm]);
}

}  // namespace
}  // namespace normscan::combined

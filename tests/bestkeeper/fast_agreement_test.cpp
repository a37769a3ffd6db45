// BestKeeper --fast against the exact path and the definitions in double on
// the public data tables and on random tables: the largest differences per
// scale, and every pair of the best 100 that the two paths order
// differently (fast_agreement.hpp).
#include "fast_agreement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bestkeeper/fast_job.hpp"
#include "bestkeeper/fast_model.hpp"
#include "bestkeeper/fast_range.hpp"
#include "bestkeeper/job.hpp"
#include "bestkeeper_fast_reference.hpp"
#include "combinations/combinations.hpp"
#include "numeric/ranking.hpp"
#include "scales.hpp"
#include "seed.hpp"

namespace normscan::bestkeeper {
namespace {

using normscan::test::Agreement;
using normscan::test::Summary;

// Builds the exact and the fast job for the k-combinations of table, holds both against the double
// reference and adds the differences to summary. A table with fewer than 3 genes, fewer than k, or
// too many combinations is passed over without a failure.
void compareTable(const std::string& name, const GeneTable& table, Scale scale, int k,
                  Summary& summary) {
  std::uint64_t total = 0;
  // total is filled inside this condition, so the call has to stand before the size test. For k 3
  // the largest table compared has 229 genes (1975354 combinations); 230 genes give 2001460.
  if (table.genes < 3 || table.genes < k || !calculateCombinationNumber(table.genes, k, total) ||
      total > 2000000) {
    return;
  }
  const BestKeeperJob exact = bestkeeper::buildJob(table, scale, k, total);
  const BestKeeperJob fast = bestkeeper::buildFastJob(table, scale, k, total);
  const fastref::Model reference = fastref::build(table.values, table.genes, table.samples, scale);
  std::vector<double> single(static_cast<std::size_t>(table.genes));
  for (int g = 0; g < table.genes; ++g) single[g] = fastref::single(reference, g);
  // Rankings of the definition are counted against the reference's own single-gene values, so
  // neither path's rounding enters them.
  const std::vector<double> sorted = sortStabilities(single);
  const auto range = makeFastRange(buildFastModel(table, scale), k);
  // Single-gene values do not depend on k, so one k stands for the table; a caller that leaves out
  // k 2 gets no single-gene comparison.
  if (k == 2) {
    // The single genes, once per table.
    const BestKeeperJob singles = bestkeeper::buildJob(table, scale, 1, 0);
    std::vector<normscan::test::SingleValue> fastValues, defined;
    for (int g = 0; g < table.genes; ++g) {
      fastValues.push_back({static_cast<std::uint32_t>(g), range->model.stability[g]});
      defined.push_back({static_cast<std::uint32_t>(g), single[g]});
    }
    const Agreement a = normscan::test::compareSingles(singles.singles, fastValues, defined);
    const std::string what = name + ", scale " + test::scaleName(scale) + ", k 1";
    normscan::test::printAgreement(what, a);
    EXPECT_LE(a.fastError, 1e-9) << what;
    summary.add(scale, a);
  }
  const std::string what = name + ", scale " + test::scaleName(scale) + ", k " + std::to_string(k);
  normscan::test::Comparison c;
  c.what = what;
  c.exact = &exact.combinations;
  c.fast = &fast.combinations;
  // Turns a rank into its gene indices, then gives the Ranking, the value and its gap to the
  // nearest single-gene value, near which rounding can change the count.
  c.definition = [&](std::uint64_t rank) {
    std::vector<std::uint32_t> m(static_cast<std::size_t>(k));
    unrankCombination(table.genes, k, rank, m.data());
    const double value = fastref::combination(reference, m);
    return normscan::test::Definition{
        rankingValue(rankingCount(sorted.data(), table.genes, value), table.genes), value,
        normscan::test::nearestGap(sorted, value)};
  };
  // Scores a range of one combination to get the value in double, without rounding to float; r is
  // needed by the call but dropped.
  c.fastDouble = [&](std::uint64_t rank) {
    float r = 0.0f;
    double s = 0.0;
    scoreFastRangeDouble(*range, rank, 1, &r, &s);
    return s;
  };
  c.names = [&](std::uint64_t rank) { return normscan::test::combinationNames(table, k, rank); };
  const Agreement a = normscan::test::compare(c, 7201 + static_cast<unsigned>(total));
  normscan::test::printAgreement(what, a);
  EXPECT_TRUE(a.ok) << what;
  EXPECT_LE(a.fastError, 1e-9) << what;
  summary.add(scale, a);
}

// Ct-like values with a sample effect (Ct), or the linear quantities
// 2^(Ct / 2) of at least 1 (linear).
GeneTable randomTable(std::mt19937& rng, int genes, int samples, Scale scale) {
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> level(18.0, 32.0), spread(0.1, 1.0);
  std::vector<double> effect(static_cast<std::size_t>(samples));
  // Drawn once per sample, before the genes, so all genes share it and correlate; its deviation of
  // 2 outweighs each gene's own 0.1 to 1.
  for (double& e : effect) e = 2.0 * noise(rng);
  GeneTable t;
  t.genes = genes;
  t.samples = samples;
  t.names.resize(static_cast<std::size_t>(genes));
  for (int g = 0; g < genes; ++g) {
    const double base = level(rng), sigma = spread(rng);
    for (int s = 0; s < samples; ++s) {
      // The floor of 0 keeps Ct from going negative and the linear value from falling below 2^0 =
      // 1; a Ct of 20 becomes 2^10 = 1024.
      const double ct = std::max(0.0, base + effect[s] + sigma * noise(rng));
      t.values.push_back(static_cast<float>(scale == Scale::Ct ? ct : std::exp2(ct / 2.0)));
    }
  }
  return t;
}

TEST(FastBestKeeper, AgreesWithTheExactPathOnDataAndRandomTables) {
  Summary summary;
  normscan::test::printAgreementHeader();
  const std::vector<normscan::test::DataTable> tables = normscan::test::dataTables();
  // Missing data tables are reported but do not fail the test; the random tables below still run.
  if (tables.empty())
    std::printf("no data tables in %s\n", normscan::test::dataDirectory().c_str());
  for (const normscan::test::DataTable& t : tables) {
    const GeneTable table = normscan::test::loadTable(t);
    for (int k = 2; k <= 3; ++k) compareTable(t.name, table, t.scale, k, summary);
  }
  const normscan::test::Seed seedRule(7202u);
  // One generator serves both scales in turn, so the second table depends on the draws of the
  // first.
  std::mt19937 rng(seedRule.value());
  for (const Scale scale : test::kBothScales) {
    // 80 genes give 3160 pairs and 82160 triples, well under the limit of compareTable, so neither
    // k is passed over.
    const GeneTable table = randomTable(rng, 80, 30, scale);
    for (int k = 2; k <= 3; ++k) compareTable("random 80 x 30", table, scale, k, summary);
  }
  normscan::test::printAgreementFooter();
  summary.print("BestKeeper");
}

}  // namespace
}  // namespace normscan::bestkeeper

// NormFinder --fast against the exact path and the definitions in double on
// the public data tables (with their natural sample groups) and on random
// tables: the largest differences per scale, and every pair of the best 100
// that the two paths order differently (fast_agreement.hpp).
#include "fast_agreement.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "combinations/combinations.hpp"
#include "normfinder/fast_job.hpp"
#include "normfinder/fast_model.hpp"
#include "normfinder/fast_range.hpp"
#include "normfinder/job.hpp"
#include "normfinder/model.hpp"
#include "normfinder_fast_reference.hpp"
#include "numeric/ranking.hpp"
#include "scales.hpp"
#include "seed.hpp"

namespace normscan::normfinder {
namespace {

using normscan::test::Agreement;
using normscan::test::Summary;

// Compares one table at one k in three ways: the exact job, the fast job and the reference
// definition in double. The outcome is printed, checked and added to the summary.
void compareTable(const std::string& name, const GeneTable& table, Scale scale,
                  const std::string& groupText, int k, Summary& summary) {
  std::uint64_t total = 0;
  // Unsuitable tables are skipped silently. The order matters: k is checked against the gene count
  // before counting, and total is read only after the count succeeded. The limit of two million
  // keeps the work bounded; 80 genes at k = 3 give 82160. The group text needs one character per
  // sample.
  if (table.genes < 3 || table.genes < k || !calculateCombinationNumber(table.genes, k, total) ||
      total > 2000000 || static_cast<int>(groupText.size()) != table.samples) {
    return;
  }
  std::vector<int> raw;
  // Each digit character becomes its number, '1' becoming 1.
  for (char c : groupText) raw.push_back(c - '0');
  std::vector<int> groups, sizes;
  // The model fits below take the renumbered groups and their sizes, while the job builders take
  // the raw labels.
  renumberGroups(raw, groups, sizes);
  // The caller runs each table with k = 2 and then k = 3, so this condition makes the single-gene
  // comparison happen once.
  if (k == 2) {
    // The single genes, once per table.
    const NormFinderJob singles = normfinder::buildJob(table, scale, raw, 1, 0);
    const FastModel model =
        fitFastModel(doubleValues(table), scale, table.genes, table.samples, groups, sizes);
    const fastref::Model reference =
        fastref::fit(table.values, scale, table.genes, table.samples, groups, sizes);
    std::vector<normscan::test::SingleValue> fast, defined;
    // Both lists hold doubles under the gene's index, whereas the exact job supplies its own
    // single rows.
    for (int g = 0; g < table.genes; ++g) {
      fast.push_back({static_cast<std::uint32_t>(g), model.stability[g]});
      defined.push_back({static_cast<std::uint32_t>(g), reference.stability[g]});
    }
    const Agreement a = normscan::test::compareSingles(singles.singles, fast, defined);
    const std::string what = name + ", scale " + test::scaleName(scale) + ", k 1";
    normscan::test::printAgreement(what, a);
    // The limit is finer than a float can resolve near 1, about 1.2e-7, so the fast values must be
    // taken as doubles before any narrowing.
    EXPECT_LE(a.fastError, 1e-9) << what;
    summary.add(scale, a);
  }
  const NormFinderJob exact = normfinder::buildJob(table, scale, raw, k, total);
  const NormFinderJob fast = normfinder::buildFastJob(table, scale, raw, k, total);
  const fastref::Model reference =
      fastref::fit(table.values, scale, table.genes, table.samples, groups, sizes);
  // Sorted once here, because the definition below looks up its value among the single-gene
  // stabilities for each rank it is asked about.
  const std::vector<double> sorted = sortStabilities(reference.stability);
  const auto range = makeFastRange(
      fitFastModel(doubleValues(table), scale, table.genes, table.samples, groups, sizes), k);
  const std::string what = name + ", scale " + test::scaleName(scale) + ", k " + std::to_string(k);
  // The comparison holds pointers to the jobs and lambdas that refer to locals of this function,
  // so it must not outlive this call.
  normscan::test::Comparison c;
  c.what = what;
  c.exact = &exact.combinations;
  c.fast = &fast.combinations;
  // Turns the rank into its k genes, computes their stability in double, and derives the ranking
  // from the count found among the sorted single genes. The gap to the nearest single gene goes
  // along, since a value close to one can change its count through a tiny rounding difference.
  c.definition = [&](std::uint64_t rank) {
    std::vector<std::uint32_t> m(static_cast<std::size_t>(k));
    unrankCombination(table.genes, k, rank, m.data());
    const double value = fastref::combination(reference, m);
    return normscan::test::Definition{
        rankingValue(rankingCount(sorted.data(), table.genes, value), table.genes), value,
        normscan::test::nearestGap(sorted, value)};
  };
  // Scores a single rank and returns the stability as a double; the ranking is needed as an output
  // but discarded.
  c.fastDouble = [&](std::uint64_t rank) {
    float r = 0.0f;
    double s = 0.0;
    scoreFastRangeDouble(*range, rank, 1, &r, &s);
    return s;
  };
  c.names = [&](std::uint64_t rank) { return normscan::test::combinationNames(table, k, rank); };
  // The seed depends on the number of combinations, so a table of the same size and k gets the
  // same one again: 80 genes at k = 2 give 3160 and the seed 9361.
  const Agreement a = normscan::test::compare(c, 6201 + static_cast<unsigned>(total));
  normscan::test::printAgreement(what, a);
  EXPECT_TRUE(a.ok) << what;
  EXPECT_LE(a.fastError, 1e-9) << what;
  summary.add(scale, a);
}

// Ct-like values with a sample effect and a shift per group (Ct), or
// the linear quantities 2^(Ct / 2) of at least 1 (linear).
GeneTable randomTable(std::mt19937& rng, int genes, const std::string& groupText, Scale scale) {
  const int samples = static_cast<int>(groupText.size());
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> level(18.0, 32.0), spread(0.1, 1.0);
  std::vector<double> effect(static_cast<std::size_t>(samples));
  // One effect per sample, shared by all genes, so the genes move together from sample to sample.
  for (double& e : effect) e = 2.0 * noise(rng);
  GeneTable t;
  t.genes = genes;
  t.samples = samples;
  t.names.resize(static_cast<std::size_t>(genes));
  for (int g = 0; g < genes; ++g) {
    const double base = level(rng), sigma = spread(rng);
    // Two shifts per gene, indexed by the group digit, so the group text passed here may contain
    // only '0' and '1'.
    const double shift[2] = {0.3 * noise(rng), 0.3 * noise(rng)};
    for (int s = 0; s < samples; ++s) {
      // The clamp at 0 is what keeps linear quantities at 1 or more, as 2^0 = 1. A Ct of 20
      // becomes 2^10 = 1024.
      const double ct =
          std::max(0.0, base + shift[groupText[s] - '0'] + effect[s] + sigma * noise(rng));
      // Values are appended gene by gene, with a gene's samples next to each other.
      t.values.push_back(static_cast<float>(scale == Scale::Ct ? ct : std::exp2(ct / 2.0)));
    }
  }
  return t;
}

TEST(FastNormFinder, AgreesWithTheExactPathOnDataAndRandomTables) {
  Summary summary;
  normscan::test::printAgreementHeader();
  const std::vector<normscan::test::DataTable> tables = normscan::test::dataTables();
  // Missing data tables do not fail the test; the random tables below are still compared.
  if (tables.empty())
    std::printf("no data tables in %s\n", normscan::test::dataDirectory().c_str());
  for (const normscan::test::DataTable& t : tables) {
    const GeneTable table = normscan::test::loadTable(t);
    for (int k = 2; k <= 3; ++k) compareTable(t.name, table, t.scale, t.groups, k, summary);
  }
  const normscan::test::Seed seedRule(6202u);
  std::mt19937 rng(seedRule.value());
  // Fifteen samples in each of two groups, which gives the 30 samples named in the label below.
  const std::string groups = "000000000000000111111111111111";
  for (const Scale scale : test::kBothScales) {
    const GeneTable table = randomTable(rng, 80, groups, scale);
    for (int k = 2; k <= 3; ++k) compareTable("random 80 x 30", table, scale, groups, k, summary);
  }
  normscan::test::printAgreementFooter();
  summary.print("NormFinder");
}

}  // namespace
}  // namespace normscan::normfinder

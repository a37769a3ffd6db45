// geNorm --fast against the exact path and the definitions in double on the
// public data tables and on random tables: the largest differences per
// scale, and every pair of the best 100 that the two paths order
// differently (fast_agreement.hpp).
#include "fast_agreement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "combinations/combinations.hpp"
#include "genorm/fast_job.hpp"
#include "genorm/fast_model.hpp"
#include "genorm/fast_range.hpp"
#include "genorm/job.hpp"
#include "genorm_fast_reference.hpp"
#include "scales.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

using test::Agreement;
using test::Summary;

// Takes the k 1 case through three routes: the job's singles, the elimination on the fast model,
// and the elimination on the double reference. The last two are reduced to gene and average pairs,
// in the order their rows come out, so that one call can set all three side by side.
void compareSingles(const std::string& name, const GeneTable& table, Scale scale,
                    Summary& summary) {
  if (table.genes < 3) return;
  const GeNormJob exact = genorm::buildJob(table, scale, 1, 0);
  std::vector<test::SingleValue> fast, defined;
  const genorm::FastModel model =
      genorm::buildFastModel(doubleValues(table).data(), table.genes, table.samples, scale);
  for (const genorm::FastGeNormRow& row : genorm::eliminateSingleGenesFast(model)) {
    fast.push_back({row.gene, row.average});
  }
  const fastref::Model reference =
      fastref::buildModel(table.values, table.genes, table.samples, scale);
  for (const fastref::Row& row : fastref::eliminateSingle(reference)) {
    defined.push_back({row.gene, row.average});
  }
  const Agreement a = test::compareSingles(exact.singles, fast, defined);
  const std::string what = name + ", scale " + test::scaleName(scale) + ", k 1";
  test::printAgreement(what, a);
  // Only the fast path's error is bounded here; whatever else the agreement holds is printed and
  // added to the summary without failing the test.
  EXPECT_LE(a.fastError, 1e-9) << what;
  summary.add(scale, a);
}

// Compares the sets of k genes of one table. Both jobs are built over the same total, so a rank
// means the same gene set in each of them and in the callbacks below.
void compareTable(const std::string& name, const GeneTable& table, Scale scale, int k,
                  Summary& summary) {
  std::uint64_t total = 0;
  // The order of the tests matters: k is checked against the gene count before the combinations
  // are counted, and total is read only once the count has succeeded. Tables over the limit add
  // nothing to the summary: 229 genes have 1975354 triples and run, 230 have 2001460 and are left
  // out.
  if (table.genes < 3 || table.genes < k || !calculateCombinationNumber(table.genes, k, total) ||
      total > 2000000) {
    return;
  }
  const GeNormJob exact = genorm::buildJob(table, scale, k, total);
  const GeNormJob fast = genorm::buildFastJob(table, scale, k, total);
  const fastref::Model reference =
      fastref::buildModel(table.values, table.genes, table.samples, scale);
  const genorm::FastModel model =
      genorm::buildFastModel(doubleValues(table).data(), table.genes, table.samples, scale);
  const auto range = genorm::makeFastRange(model, genorm::buildFastGeNormTrajectory(model),
                                           table.values.data(), k);
  const std::string what = name + ", scale " + test::scaleName(scale) + ", k " + std::to_string(k);
  // The comparison holds pointers to the two jobs' combinations and callbacks that capture locals
  // by reference, so it must not outlive this function.
  test::Comparison c;
  c.what = what;
  c.exact = &exact.combinations;
  c.fast = &fast.combinations;
  c.byRanking = true;
  // Turns a rank back into its k genes and scores them from the reference model, independently of
  // both jobs.
  c.definition = [&](std::uint64_t rank) {
    std::vector<std::uint32_t> m(static_cast<std::size_t>(k));
    unrankCombination(table.genes, k, rank, m.data());
    const fastref::Combination d = fastref::scoreCombination(reference, m);
    return test::Definition{d.ranking, d.stability, d.margin};
  };
  // Scores a range of length one starting at the rank. The float ranking has to be given a place
  // but is dropped; the double stability is the result.
  c.fastDouble = [&](std::uint64_t rank) {
    float r = 0.0f;
    double s = 0.0;
    genorm::scoreFastGeNormRangeDouble(*range, rank, 1, &r, &s);
    return s;
  };
  c.names = [&](std::uint64_t rank) { return test::combinationNames(table, k, rank); };
  const Agreement a = test::compare(c, 5201 + static_cast<unsigned>(total));
  test::printAgreement(what, a);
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
  // One effect per sample, shared by all genes, with deviation 2; it outweighs each gene's own
  // spread of 0.1 to 1.
  for (double& e : effect) e = 2.0 * noise(rng);
  GeneTable t;
  t.genes = genes;
  t.samples = samples;
  t.names.resize(static_cast<std::size_t>(genes));
  for (int g = 0; g < genes; ++g) {
    const double base = level(rng), sigma = spread(rng);
    for (int s = 0; s < samples; ++s) {
      // The clamp at 0 keeps the linear quantities at 1 or more: a Ct of 0 gives 1, a Ct of 24
      // gives 4096.
      const double ct = std::max(0.0, base + effect[s] + sigma * noise(rng));
      t.values.push_back(static_cast<float>(scale == Scale::Ct ? ct : std::exp2(ct / 2.0)));
    }
  }
  return t;
}

TEST(FastGeNorm, AgreesWithTheExactPathOnDataAndRandomTables) {
  Summary summary;
  test::printAgreementHeader();
  const std::vector<test::DataTable> tables = test::dataTables();
  // Missing data tables do not skip the test; the random tables below still run.
  if (tables.empty()) std::printf("no data tables in %s\n", test::dataDirectory().c_str());
  for (const test::DataTable& t : tables) {
    const GeneTable table = test::loadTable(t);
    compareSingles(t.name, table, t.scale, summary);
    for (int k = 2; k <= 3; ++k) compareTable(t.name, table, t.scale, k, summary);
  }
  const test::Seed seedRule(5202u);
  // Both scales draw from this one generator in turn, so the second table depends on how many
  // draws the first one took.
  std::mt19937 rng(seedRule.value());
  for (const Scale scale : test::kBothScales) {
    const GeneTable table = randomTable(rng, 80, 30, scale);
    compareSingles("random 80 x 30", table, scale, summary);
    for (int k = 2; k <= 3; ++k) compareTable("random 80 x 30", table, scale, k, summary);
  }
  test::printAgreementFooter();
  summary.print("geNorm");
}

}  // namespace
}  // namespace normscan

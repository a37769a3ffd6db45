// The single genes of a study, the N best (`--top`) and every gene
// streamed (`--all`): one value per gene whichever way it is asked for, and
// never below 0 where the value is a standard deviation or a mean of them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "random_table.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

// B is A less 0.5 Ct: their log ratio does not vary, so geNorm's last pair
// and their variation against each other are 0 exactly; elimination by
// sums rounds that to -1.2e-7 in single and -4.4e-16 in double precision.
const char kShifted[] =
    "gene\tS0\tS1\tS2\tS3\tS4\tS5\tS6\tS7\tS8\tS9\n"
    "A\t22.9\t16.4487\t16.8826\t16.16\t19.29\t23.67\t19.8133\t23.4904\t17.48\t27.6125\n"
    "B\t22.4\t15.9487\t16.3826\t15.66\t18.79\t23.17\t19.3133\t22.9904\t16.98\t27.1125\n"
    "G0\t29.373\t24.925\t22.760\t29.715\t18.559\t28.302\t21.475\t19.731\t19.414\t21.702\n"
    "G1\t27.794\t20.169\t24.979\t25.667\t22.469\t24.573\t18.753\t18.715\t20.472\t26.165\n"
    "G2\t23.131\t21.770\t25.027\t23.438\t21.597\t27.533\t26.388\t20.929\t24.893\t24.302\n"
    "G3\t28.502\t26.753\t21.455\t29.762\t19.417\t23.017\t27.086\t19.824\t23.868\t18.470\n";

// 40 genes drawn at random, 12 samples.
Table drawnTable() {
  const test::Seed seed(5813);
  std::mt19937 rng(seed.value());
  const std::vector<float> drawn = test::randomTable(rng, {.genes = 40, .samples = 12});
  std::vector<std::string> genes, samples;
  for (int g = 0; g < 40; ++g) genes.push_back("G" + std::to_string(g + 1));
  for (int s = 0; s < 12; ++s) samples.push_back("S" + std::to_string(s + 1));
  Table table;
  TableError error;
  EXPECT_TRUE(tableFromMatrix(genes, samples, std::vector<double>(drawn.begin(), drawn.end()), {},
                              Scale::Ct, table, error))
      << error.message;
  return table;
}

Table shiftedTable() {
  Table table;
  TableError error;
  EXPECT_TRUE(readTable(kShifted, TableLayout{}, Scale::Ct, table, error)) << error.message;
  return table;
}

struct SinglesCase {
  const char* what;
  Measure measure;
  bool fast;
  bool deviation;  // a standard deviation or a mean of them: never below 0
};

void PrintTo(const SinglesCase& c, std::ostream* os) { *os << c.what; }

const SinglesCase kCases[] = {
    {"geNorm", Measure::GeNorm, false, true},
    {"geNorm --fast", Measure::GeNorm, true, true},
    {"delta-Ct", Measure::DeltaCt, false, true},
    {"NormFinder", Measure::NormFinder, false, false},
    {"NormFinder --fast", Measure::NormFinder, true, false},
    {"BestKeeper", Measure::BestKeeper, false, false},
    {"BestKeeper --fast", Measure::BestKeeper, true, false},
};

class SingleGenes : public ::testing::TestWithParam<SinglesCase> {};

TEST_P(SingleGenes, HaveOneValueInTheBestAndInEveryRow) {
  const SinglesCase& c = GetParam();
  for (const Table& table : {shiftedTable(), drawnTable()}) {
    const SampleGroups groups = oneGroup(static_cast<std::size_t>(table.samples()));
    StudyRequest request;
    request.measure = c.measure;
    request.fast = c.fast;
    request.top = static_cast<std::size_t>(table.genes());
    request.threads = 2;
    const StudyResult best = runStudy(table, groups, request);
    ASSERT_EQ(best.status, StudyStatus::Done) << best.message;
    ASSERT_EQ(best.sizes.size(), 1u);

    std::map<std::uint32_t, float> streamed;
    RowStream stream;
    stream.singles = [&](const std::vector<std::uint32_t>& genes,
                         const std::vector<float>& values) {
      for (std::size_t i = 0; i < genes.size(); ++i) streamed[genes[i]] = values[i];
      return true;
    };
    request.everyRow = &stream;
    const StudyResult every = runStudy(table, groups, request);
    ASSERT_EQ(every.status, StudyStatus::Done) << every.message;

    ASSERT_EQ(best.sizes.front().rows.size(), static_cast<std::size_t>(table.genes()));
    ASSERT_EQ(streamed.size(), static_cast<std::size_t>(table.genes()));
    for (const RankedRow& row : best.sizes.front().rows) {
      const std::uint32_t g = row.genes.front();
      EXPECT_EQ(static_cast<float>(row.stability), streamed[g]) << table.geneNames()[g];
      if (c.deviation) {
        EXPECT_GE(row.stability, 0.0) << table.geneNames()[g];
        EXPECT_GE(streamed[g], 0.0f) << table.geneNames()[g];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Measures, SingleGenes, ::testing::ValuesIn(kCases));

// The pair that leaves last in the shifted table: 0, not a rounding of it
// below (the values are read in single precision: their differences vary
// by a few 1e-7).
TEST(SingleGenes, ShiftedPairLeavesGeNormAtZero) {
  const Table table = shiftedTable();
  const SampleGroups groups = oneGroup(static_cast<std::size_t>(table.samples()));
  for (const bool fast : {false, true}) {
    StudyRequest request;
    request.fast = fast;
    request.top = 2;
    const StudyResult result = runStudy(table, groups, request);
    ASSERT_EQ(result.status, StudyStatus::Done) << result.message;
    for (const RankedRow& row : result.sizes.front().rows) {
      EXPECT_GE(row.stability, 0.0) << table.geneNames()[row.genes.front()];
      EXPECT_LT(row.stability, 1e-6) << table.geneNames()[row.genes.front()];
    }
  }
}

}  // namespace
}  // namespace normscan

namespace normscan {
namespace {

// A study asks for the published definitions unless told otherwise:
// NormFinder's published estimator (its rho, not the service interface's
// stability), geNorm's published mean M of the set a gene left (not
// M (n - 1) / n), and the plan names the estimator of every size.
TEST(SingleGenes, ThePublishedDefinitionsByDefault) {
  const Table table = drawnTable();
  const SampleGroups groups = oneGroup(static_cast<std::size_t>(table.samples()));
  StudyRequest request;
  request.kMin = 1;
  request.kMax = 3;
  request.top = 3;
  request.threads = 2;
  request.measure = Measure::NormFinder;
  const StudyResult published = runStudy(table, groups, request);
  ASSERT_EQ(published.status, StudyStatus::Done) << published.message;
  EXPECT_EQ(published.plan.singlesEstimator, Estimator::Published);
  EXPECT_EQ(
      published.plan.estimators,
      (std::vector<Estimator>{Estimator::Published, Estimator::Published, Estimator::Service}));
  request.estimator = Estimator::Service;
  const StudyResult service = runStudy(table, groups, request);
  ASSERT_EQ(service.status, StudyStatus::Done) << service.message;
  const RankedRow& best = published.sizes.front().rows.front();
  EXPECT_EQ(best.stability, published.normfinder->stability[best.genes.front()]);
  EXPECT_NE(best.stability, service.normfinder->stability[best.genes.front()]);
  // The published estimator's pairs are its own, the triples the service
  // interface's in both.
  EXPECT_NE(published.sizes[1].rows.front().stability, service.sizes[1].rows.front().stability);
  EXPECT_EQ(published.sizes[2].rows.front().stability, service.sizes[2].rows.front().stability);

  StudyRequest genorm;
  genorm.top = static_cast<std::size_t>(table.genes());
  genorm.threads = 2;
  const StudyResult m = runStudy(table, groups, genorm);
  ASSERT_EQ(m.status, StudyStatus::Done) << m.message;
  const std::vector<GeNormStep>& steps = m.genorm->steps;
  const std::vector<RankedRow>& rows = m.sizes.front().rows;
  ASSERT_EQ(rows.size(), steps.size() + 1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const GeNormStep& step = steps[steps.size() - 1 - i];
    EXPECT_EQ(rows[i + 1].genes.front(), i == 0 ? step.alsoRemoved : step.removed);
    EXPECT_EQ(rows[i + 1].stability, step.meanM);
    EXPECT_FALSE(rows[i + 1].singlePrecision);
  }
  EXPECT_EQ(rows[0].stability, steps.back().meanM);
}

// Beyond the request's pairTableGenes geNorm's single genes go without the
// pairwise table: the plan says so, the genes rank in the same order and
// every M agrees to 1e-10 relative. Within it the table is used.
TEST(SingleGenes, GeNormWithoutThePairTable) {
  const Table table = drawnTable();
  const SampleGroups groups = oneGroup(static_cast<std::size_t>(table.samples()));
  StudyRequest request;
  request.top = static_cast<std::size_t>(table.genes());
  request.threads = 2;
  const StudyResult withTable = runStudy(table, groups, request);
  ASSERT_EQ(withTable.status, StudyStatus::Done) << withTable.message;
  EXPECT_FALSE(withTable.plan.geNormSinglesInBlocks);
  request.pairTableGenes = 10;
  const StudyResult blocks = runStudy(table, groups, request);
  ASSERT_EQ(blocks.status, StudyStatus::Done) << blocks.message;
  EXPECT_TRUE(blocks.plan.geNormSinglesInBlocks);
  const std::vector<RankedRow>& a = withTable.sizes.front().rows;
  const std::vector<RankedRow>& b = blocks.sizes.front().rows;
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].rank, a[i].rank);
    EXPECT_EQ(b[i].genes, a[i].genes);
    EXPECT_NEAR(b[i].stability, a[i].stability, 1e-10 * a[i].stability);
  }
}

}  // namespace
}  // namespace normscan

// On linear values a combination is the geometric mean of its members'
// quantities, and BestKeeper's index that of every gene's: the unit of one
// gene (its values multiplied by 1000) changes no combination's place, under
// every measure, exact and --fast.
#include <gtest/gtest.h>

#include <cmath>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <random>
#include <string>
#include <vector>

#include "random_table.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

constexpr int kGenes = 9;
constexpr int kSamples = 12;

Table linearTable(const std::vector<double>& values) {
  std::vector<std::string> genes, samples;
  for (int g = 0; g < kGenes; ++g) genes.push_back("G" + std::to_string(g + 1));
  for (int s = 0; s < kSamples; ++s) samples.push_back("S" + std::to_string(s + 1));
  Table table;
  TableError error;
  EXPECT_TRUE(tableFromMatrix(genes, samples, values, {}, Scale::Linear, table, error))
      << error.message;
  return table;
}

struct ScaleCase {
  Measure measure;
  bool fast;
  // The relative difference of a score between the two tables: the exact
  // path rounds the log2 values (about 10 here, the scaled gene's about 20)
  // to single precision, where 1000 = 2^9.97 shifts them by an amount their
  // last bits do not hold; --fast rounds only its final scores.
  double tolerance;
};

TEST(LogScale, TheUnitOfOneGeneChangesNoCombinationsPlace) {
  const test::Seed seed(2020);
  std::mt19937 rng(seed.value());
  const std::vector<float> drawn =
      test::randomTable(rng, {.genes = kGenes, .samples = kSamples, .scale = Scale::Linear});
  const std::vector<double> values(drawn.begin(), drawn.end());
  std::vector<double> scaled = values;
  for (int s = 0; s < kSamples; ++s) scaled[s] *= 1000.0;  // G1
  const Table table = linearTable(values);
  const Table other = linearTable(scaled);
  const SampleGroups groups = oneGroup(kSamples);

  const ScaleCase cases[] = {{Measure::GeNorm, false, 1e-4},     {Measure::GeNorm, true, 1e-6},
                             {Measure::BestKeeper, false, 1e-4}, {Measure::BestKeeper, true, 1e-6},
                             {Measure::NormFinder, false, 1e-4}, {Measure::NormFinder, true, 1e-6},
                             {Measure::DeltaCt, false, 1e-6}};
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE("measure " + std::to_string(static_cast<int>(c.measure)) +
                 (c.fast ? " --fast" : ""));
    StudyRequest request;
    request.measure = c.measure;
    request.scale = Scale::Linear;
    request.fast = c.fast;
    request.kMin = 2;
    request.kMax = 3;
    request.top = 1000;  // every combination
    request.threads = 2;
    const StudyResult a = runStudy(table, groups, request);
    const StudyResult b = runStudy(other, groups, request);
    ASSERT_EQ(a.status, StudyStatus::Done) << a.message;
    ASSERT_EQ(b.status, StudyStatus::Done) << b.message;
    ASSERT_EQ(a.sizes.size(), b.sizes.size());
    for (std::size_t size = 0; size < a.sizes.size(); ++size) {
      const std::vector<RankedRow>& x = a.sizes[size].rows;
      const std::vector<RankedRow>& y = b.sizes[size].rows;
      ASSERT_EQ(x.size(), y.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        SCOPED_TRACE("k " + std::to_string(a.sizes[size].k) + ", row " + std::to_string(i + 1));
        EXPECT_EQ(x[i].genes, y[i].genes);
        EXPECT_EQ(x[i].ranking, y[i].ranking);
        EXPECT_NEAR(x[i].stability, y[i].stability, c.tolerance * std::fabs(x[i].stability));
      }
    }
  }
}

}  // namespace
}  // namespace normscan

// BestKeeper --fast against the double-precision definitions
// (bestkeeper_fast_reference.hpp): the worked example and every combination
// of small random tables in double. Its paths against each other, bit for
// bit over any range, are cases of tests/equivalence.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bestkeeper/fast_job.hpp"
#include "bestkeeper/fast_model.hpp"
#include "bestkeeper/fast_range.hpp"
#include "bestkeeper_fast_reference.hpp"
#include "combinations/combinations.hpp"
#include "numeric/format.hpp"
#include "numeric/ranking.hpp"
#include "scales.hpp"
#include "seed.hpp"
#include "tables.hpp"

namespace normscan::bestkeeper {
namespace {

// The relative agreement of --fast with the double-precision definitions:
// both are double computations of the same quantities by different
// formulas, so they differ by rounding only, far below this. The stability
// value 1 - r holds r's rounding in full, so the agreement is relative to
// 1 - r down to kRoundingOfR and absolute below (with two samples every r is
// +-1 and 1 - r is 0 or 2).
constexpr double kDoubleAgreement = 1e-9;
constexpr double kRoundingOfR = 1e-14;

// The difference of a and b in units of the agreement (above 1: too far).
double disagreement(double a, double b) {
  if (a == b) return 0.0;
  return std::fabs(a - b) / (kDoubleAgreement * std::fabs(b) + kRoundingOfR);
}

// The printed values of the worked example come from the exact path's
// single-precision arithmetic; 1 - r of values near 1 carries its error in
// full (0.00470263 is 0.004703 in double), so the double values agree with
// them to that error, absolutely.
constexpr double kExampleAgreement = 2e-7;

TEST(FastBestKeeper, WorkedExampleGivesThePrintedValues) {
  const GeneTable table = bestkeeper::makeTable(
      3, 4, {20.0f, 21.0f, 19.5f, 20.5f, 25.0f, 26.5f, 24.0f, 25.5f, 30.0f, 30.5f, 29.0f, 31.0f});
  const BestKeeperJob job = bestkeeper::buildFastJob(table, Scale::Ct, 2, 3);
  const double single[] = {0.0111838, 0.0205005, 0.09939};
  for (int g = 0; g < 3; ++g) EXPECT_NEAR(job.singles[g].value, single[g], kExampleAgreement);
  const char* ranking[] = {"0.333333", "0.333333", "0"};
  const double stability[] = {0.0151358, 0.0200678, 0.00470263};
  float r[3], s[3];
  job.combinations.scoreRange(0, 3, r, s);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(numberText(r[i]), ranking[i]) << i;
    EXPECT_NEAR(s[i], stability[i], kExampleAgreement) << i;
  }
  const BestKeeperJob all = bestkeeper::buildFastJob(table, Scale::Ct, 3, 1);
  all.combinations.scoreRange(0, 1, r, s);
  EXPECT_EQ(numberText(r[0]), "0");
  EXPECT_NEAR(s[0], 0.000542819, kExampleAgreement);
}

struct Case {
  int genes, samples, k;
  Scale scale;
  double effect;  // the shared sample effect, in units of the genes' noise
};

// Ct-like values with a sample effect shared by every gene (Ct), or
// the matching linear quantities 2^(Ct / 2) (linear); Ct below 0 is 0, so
// that every value is one the row filter keeps.
std::vector<float> randomValues(std::mt19937& rng, int genes, int samples, Scale scale,
                                double effect) {
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> level(18.0, 32.0), spread(0.1, 1.0);
  std::vector<double> sampleEffect(static_cast<std::size_t>(samples));
  for (double& e : sampleEffect) e = effect * noise(rng);
  std::vector<float> v(static_cast<std::size_t>(genes) * samples);
  for (int g = 0; g < genes; ++g) {
    const double base = level(rng), sigma = spread(rng);
    for (int s = 0; s < samples; ++s) {
      const double ct = std::max(0.0, base + sampleEffect[s] + sigma * noise(rng));
      v[static_cast<std::size_t>(g) * samples + s] =
          static_cast<float>(scale == Scale::Ct ? ct : std::exp2(ct / 2.0));
    }
  }
  return v;
}

// Every combination of small random tables: the single genes, the double
// scores and the Rankings against the definitions.
// Single genes alone take the diagonal of the covariance triangle, not the
// triangle: the same values to the bit, and no gene x gene matrix; on any
// number of threads (more than the 7 samples, too), each sum whole on one.
TEST(FastBestKeeper, SingleGenesAloneBuildNoGeneByGeneMatrix) {
  std::mt19937 rng(20261225);
  const int before = omp_get_max_threads();
  for (const Scale scale : {Scale::Ct, Scale::Linear}) {
    const GeneTable table = bestkeeper::makeTable(41, 7, randomValues(rng, 41, 7, scale, 1.0));
    omp_set_num_threads(1);
    const FastModel pairs = buildFastModel(table, scale);
    for (const int threads : {1, 3, 9}) {
      omp_set_num_threads(threads);
      const FastModel singles = buildFastModel(table, scale, IndexMean::Geometric, false);
      EXPECT_TRUE(singles.covariance.empty());
      EXPECT_EQ(singles.diagonal, pairs.diagonal) << threads << " threads";
      EXPECT_EQ(singles.stability, pairs.stability) << threads << " threads";
    }
  }
  omp_set_num_threads(before);
}

TEST(FastBestKeeper, MatchesTheDoublePrecisionDefinitions) {
  const Case cases[] = {
      {2, 5, 2, Scale::Ct, 0.0},   {3, 2, 2, Scale::Ct, 1.0},       {4, 4, 3, Scale::Linear, 2.0},
      {5, 8, 5, Scale::Ct, 0.5},   {7, 13, 3, Scale::Ct, 4.0},      {9, 3, 2, Scale::Linear, 1.0},
      {11, 16, 4, Scale::Ct, 8.0}, {12, 24, 3, Scale::Linear, 4.0}, {17, 9, 3, Scale::Linear, 8.0},
      {24, 31, 2, Scale::Ct, 8.0}, {33, 6, 2, Scale::Linear, 0.0},
  };
  const normscan::test::Seed seedRule(7101u);
  const unsigned seed = seedRule.value();
  std::mt19937 rng(seed);
  double worst[2] = {0.0, 0.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.genes) + " x " + std::to_string(c.samples) + " k " +
                 std::to_string(c.k) + " scale " + test::scaleName(c.scale));
    const std::vector<float> values = randomValues(rng, c.genes, c.samples, c.scale, c.effect);
    const fastref::Model reference = fastref::build(values, c.genes, c.samples, c.scale);
    const auto range = makeFastRange(
        buildFastModel(bestkeeper::makeTable(c.genes, c.samples, values), c.scale), c.k);
    std::vector<double> single(static_cast<std::size_t>(c.genes));
    for (int g = 0; g < c.genes; ++g) {
      single[g] = fastref::single(reference, g);
      EXPECT_LE(disagreement(range->model.stability[g], single[g]), 1.0) << "gene " << g;
    }
    const std::vector<double> sorted = sortStabilities(single);
    std::uint64_t total = 0;
    ASSERT_TRUE(calculateCombinationNumber(c.genes, c.k, total));
    std::vector<float> rank(total);
    std::vector<double> stab(total);
    scoreFastRangeDouble(*range, 0, total, rank.data(), stab.data());
    std::vector<std::uint32_t> members(static_cast<std::size_t>(c.k));
    for (std::uint64_t i = 0; i < total; ++i) {
      unrankCombination(c.genes, c.k, i, members.data());
      const double want = fastref::combination(reference, members);
      const double d = disagreement(stab[i], want);
      if (std::fabs(want) > 1e-6) {
        worst[test::scaleIndex(c.scale)] =
            std::max(worst[test::scaleIndex(c.scale)], std::fabs(stab[i] - want) / std::fabs(want));
      }
      EXPECT_LE(d, 1.0) << "rank " << i;
      EXPECT_EQ(rank[i], rankingValue(rankingCount(sorted.data(), c.genes, want), c.genes))
          << "rank " << i;
    }
  }
  std::printf(
      "largest relative difference of 1 - r (above 1e-6) from the definitions: ct %.3g, "
      "linear %.3g\n",
      worst[0], worst[1]);
}

}  // namespace
}  // namespace normscan::bestkeeper

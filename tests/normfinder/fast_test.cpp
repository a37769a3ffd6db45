// NormFinder --fast against the double-precision definitions
// (normfinder_fast_reference.hpp): the worked example and every combination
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

#include "combinations/combinations.hpp"
#include "normfinder/fast_job.hpp"
#include "normfinder/fast_model.hpp"
#include "normfinder/fast_range.hpp"
#include "normfinder/model.hpp"
#include "normfinder_fast_reference.hpp"
#include "numeric/format.hpp"
#include "numeric/ranking.hpp"
#include "scales.hpp"
#include "seed.hpp"
#include "table/genetable.hpp"
#include "worked_example.hpp"

namespace normscan::normfinder {
namespace {

// The relative agreement of --fast with the double-precision definitions:
// both are double computations of the same quantities by different
// formulas, so they differ by rounding only, far below this.
constexpr double kDoubleAgreement = 1e-9;

GeneTable tableOf(int genes, int samples, std::vector<float> values) {
  GeneTable t;
  t.genes = genes;
  t.samples = samples;
  t.values = std::move(values);
  t.names.resize(static_cast<std::size_t>(genes));
  return t;
}

std::vector<int> groupsOf(const std::string& text) {
  std::vector<int> raw;
  for (char c : text) raw.push_back(c - '0');
  return raw;
}

double relative(double a, double b) {
  if (a == b) return 0.0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

// The printed values of the worked example come from the exact path's
// single-precision arithmetic, which is off by up to 2.7e-6 relative on this
// table (0.47865 is 0.4786487 in double, 0.3039 is 0.3038995): the double
// values agree with them to that error.
constexpr double kExampleAgreement = 3e-6;

void expectPrinted(float value, double printed) {
  EXPECT_LE(std::fabs(value - printed), kExampleAgreement * printed) << value << " vs " << printed;
}

// Single genes alone take the diagonals of the covariance triangles, not
// the triangles: the same values to the bit, and no gene x gene matrix; on
// any number of threads (more than the 9 samples, too), each sum whole on
// one.
TEST(FastNormFinder, SingleGenesAloneBuildNoGeneByGeneMatrix) {
  std::mt19937 rng(20261225);
  std::normal_distribution<float> noise(25.0f, 2.0f);
  std::vector<float> values(37 * 9);
  for (float& v : values) v = noise(rng);
  std::vector<int> groups, sizes;
  renumberGroups(groupsOf("001112222"), groups, sizes);
  const std::vector<double> wide(values.begin(), values.end());
  const int before = omp_get_max_threads();
  omp_set_num_threads(1);
  const FastModel pairs = fitFastModel(wide, Scale::Ct, 37, 9, groups, sizes);
  for (const int threads : {1, 3, 11}) {
    omp_set_num_threads(threads);
    const FastModel singles = fitFastModel(wide, Scale::Ct, 37, 9, groups, sizes, false);
    EXPECT_TRUE(singles.covariance.empty());
    EXPECT_EQ(singles.diagonal, pairs.diagonal) << threads << " threads";
    EXPECT_EQ(singles.differences, pairs.differences) << threads << " threads";
    EXPECT_EQ(singles.stability, pairs.stability) << threads << " threads";
    EXPECT_EQ(fitFastModel(wide, Scale::Ct, 37, 9, groups, sizes).covariance, pairs.covariance)
        << threads << " threads";
  }
  omp_set_num_threads(before);
  const GeneTable table = tableOf(37, 9, values);
  const NormFinderJob one = buildFastJob(table, Scale::Ct, groupsOf("001112222"), 1, 37);
  const NormFinderJob two = buildFastJob(table, Scale::Ct, groupsOf("001112222"), 2, 666);
  ASSERT_EQ(one.singles.size(), two.singles.size());
  for (std::size_t g = 0; g < one.singles.size(); ++g) {
    EXPECT_EQ(one.singles[g].value, two.singles[g].value) << g;
  }
}

TEST(FastNormFinder, WorkedExampleGivesThePrintedValues) {
  const GeneTable table = tableOf(4, 8, normfinder::kExampleValues);
  {
    const NormFinderJob job =
        normfinder::buildFastJob(table, Scale::Ct, groupsOf("00001111"), 2, 6);
    const double single[] = {0.89899, 0.703808, 0.941584, 1.09317};
    for (int i = 0; i < 4; ++i) expectPrinted(job.singles[i].value, single[i]);
    const char* ranking[] = {"0", "0", "0.25", "0.25", "0", "0"};
    const double stability[] = {0.2956, 0.509594, 0.771754, 0.771754, 0.509594, 0.2956};
    float r[6], s[6];
    job.combinations.scoreRange(0, 6, r, s);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(numberText(r[i]), ranking[i]) << i;
      expectPrinted(s[i], stability[i]);
    }
  }
  {
    const NormFinderJob job =
        normfinder::buildFastJob(table, Scale::Ct, groupsOf("00001111"), 3, 4);
    const double stability[] = {0.47865, 0.38532, 0.245075, 0.3588};
    float r[4], s[4];
    job.combinations.scoreRange(0, 4, r, s);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(numberText(r[i]), "0") << i;
      expectPrinted(s[i], stability[i]);
    }
  }
  {
    // One group: the residual standard deviation alone.
    const NormFinderJob job =
        normfinder::buildFastJob(table, Scale::Ct, groupsOf("00000000"), 2, 6);
    const double single[] = {0.393516, 0.3039, 0.420923, 0.541524};
    for (int i = 0; i < 4; ++i) expectPrinted(job.singles[i].value, single[i]);
    float r[6], s[6];
    job.combinations.scoreRange(0, 6, r, s);
    EXPECT_EQ(numberText(r[2]), "0.25");
    expectPrinted(s[2], 0.311606);
  }
}

struct Case {
  int genes, k;
  Scale scale;
  std::string groups;
  double effect;  // the group shift and sample effect, in units of the genes' noise
};

// Ct-like values with a sample effect and a per-gene shift by group
// (Ct), or the matching linear quantities 2^(Ct / 2) (linear); Ct
// below 0 is 0, so that every value is one the row filter keeps.
std::vector<float> randomValues(std::mt19937& rng, int genes, const std::vector<int>& groups,
                                Scale scale, double effect) {
  const int S = static_cast<int>(groups.size());
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> level(18.0, 32.0), spread(0.1, 1.0);
  std::vector<double> sampleEffect(S);
  for (double& e : sampleEffect) e = effect * noise(rng);
  std::vector<float> v(static_cast<std::size_t>(genes) * S);
  for (int g = 0; g < genes; ++g) {
    const double base = level(rng), sigma = spread(rng);
    std::vector<double> shift(8);
    for (double& x : shift) x = 0.3 * effect * noise(rng);
    for (int s = 0; s < S; ++s) {
      const double ct =
          std::max(0.0, base + shift[groups[s] % 8] + sampleEffect[s] + sigma * noise(rng));
      v[static_cast<std::size_t>(g) * S + s] =
          static_cast<float>(scale == Scale::Ct ? ct : std::exp2(ct / 2.0));
    }
  }
  return v;
}

// Every combination of small random tables: the single genes, the double
// scores and the Rankings against the definitions.
TEST(FastNormFinder, MatchesTheDoublePrecisionDefinitions) {
  const Case cases[] = {
      {3, 2, Scale::Ct, "0011", 1.0},
      {4, 3, Scale::Linear, "000111", 2.0},
      {5, 2, Scale::Ct, "00000000", 1.0},
      {7, 3, Scale::Ct, "001122001122", 4.0},
      {9, 4, Scale::Linear, "0101010101", 1.0},
      {12, 2, Scale::Ct, "000000111111222222", 8.0},
      {17, 3, Scale::Linear, "00001111", 8.0},
      {24, 2, Scale::Ct, "0000011111112222233333", 0.5},
      {33, 2, Scale::Linear, "00000000001111111111", 4.0},
  };
  const normscan::test::Seed seedRule(6101u);
  const unsigned seed = seedRule.value();
  std::mt19937 rng(seed);
  double worst[2] = {0.0, 0.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.genes) + " genes, groups " + c.groups + ", k " +
                 std::to_string(c.k) + ", scale " + test::scaleName(c.scale));
    std::vector<int> groups, sizes;
    renumberGroups(groupsOf(c.groups), groups, sizes);
    const int S = static_cast<int>(groups.size());
    const std::vector<float> values = randomValues(rng, c.genes, groups, c.scale, c.effect);
    const fastref::Model reference = fastref::fit(values, c.scale, c.genes, S, groups, sizes);

    const auto range = makeFastRange(
        fitFastModel({values.begin(), values.end()}, c.scale, c.genes, S, groups, sizes), c.k);
    for (int i = 0; i < c.genes; ++i) {
      EXPECT_LE(relative(range->model.stability[i], reference.stability[i]), kDoubleAgreement)
          << "gene " << i;
    }
    const std::vector<double> sorted = sortStabilities(reference.stability);
    std::uint64_t total = 0;
    ASSERT_TRUE(calculateCombinationNumber(c.genes, c.k, total));
    std::vector<float> rank(total);
    std::vector<double> stab(total);
    scoreFastRangeDouble(*range, 0, total, rank.data(), stab.data());
    std::vector<std::uint32_t> members(static_cast<std::size_t>(c.k));
    for (std::uint64_t i = 0; i < total; ++i) {
      unrankCombination(c.genes, c.k, i, members.data());
      const double want = fastref::combination(reference, members);
      const double d = relative(stab[i], want);
      worst[test::scaleIndex(c.scale)] = std::max(worst[test::scaleIndex(c.scale)], d);
      EXPECT_LE(d, kDoubleAgreement) << "rank " << i;
      EXPECT_EQ(rank[i], rankingValue(rankingCount(sorted.data(), c.genes, want), c.genes))
          << "rank " << i;
    }
  }
  std::printf("largest relative difference from the definitions: ct %.3g, linear %.3g\n", worst[0],
              worst[1]);
}

}  // namespace
}  // namespace normscan::normfinder

// geNorm --fast against the double-precision definitions
// (genorm_fast_reference.hpp), and its cutoff on both paths. Its paths
// against each other, bit for bit over any range, are cases of
// tests/equivalence.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "combinations/combinations.hpp"
#include "engine/batch_loop.hpp"
#include "genorm/fast_job.hpp"
#include "genorm/fast_model.hpp"
#include "genorm/fast_range.hpp"
#include "genorm_fast_reference.hpp"
#include "numeric/format.hpp"
#include "ranges.hpp"
#include "results/top_rows.hpp"
#include "scales.hpp"
#include "seed.hpp"
#include "table/genetable.hpp"

namespace normscan {
namespace {

// The relative agreement of --fast with the double-precision definitions:
// both are double computations of the same quantities by different
// formulas, so they differ by rounding only, far below this.
constexpr double kDoubleAgreement = 1e-9;

const std::vector<float> kExample = {20, 21, 22, 23, 25, 25, 26, 28,
                                     30, 32, 31, 33, 18, 22, 19, 25};

GeneTable tableOf(int genes, int samples, std::vector<float> values) {
  GeneTable t;
  t.genes = genes;
  t.samples = samples;
  t.values = std::move(values);
  t.names.resize(static_cast<std::size_t>(genes));
  return t;
}

// Ct-like values with a sample effect of deviation `effect` shared by every
// gene (Ct), or the matching linear quantities 2^(Ct / 2) (linear);
// Ct below 0 is 0, so that every value is one the row filter keeps.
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

double relative(double a, double b) {
  if (a == b) return 0.0;
  return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b));
}

TEST(FastGeNorm, WorkedExampleGivesThePrintedValues) {
  const GeneTable table = tableOf(4, 4, kExample);
  const GeNormJob job = genorm::buildFastJob(table, Scale::Ct, 2, 6);
  const std::uint32_t order[] = {3, 2, 0, 1};
  const char* single[] = {"1.12482", "0.531966", "0.288675", "0.288675"};
  ASSERT_EQ(job.singles.size(), 4u);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(job.singles[c].gene, order[c]);
    EXPECT_EQ(numberText(job.singles[c].value), single[c]);
  }
  const char* ranking[] = {"0.125", "0.125", "0.5", "0.125", "0.5", "0.5"};
  const char* stability[] = {"0.308064", "0.337957", "0.680144",
                             "0.360895", "0.692593", "0.724577"};
  float r[6], s[6];
  job.combinations.scoreRange(0, 6, r, s);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(numberText(r[i]), ranking[i]) << i;
    EXPECT_EQ(numberText(s[i]), stability[i]) << i;
  }
}

// The logarithm of the linear profiles: within a few units in the last
// place of the library's, from 1 to the largest float (the profiles' range)
// and around the powers of two and the sqrt(2) split; outside the normal
// range the library's own.
TEST(FastGeNorm, LogarithmIsWithinAFewUnitsOfTheLibrarys) {
  std::vector<double> probes = {1.0,
                                std::nextafter(1.0, 2.0),
                                1.5,
                                genorm::kSqrtTwo,
                                std::nextafter(genorm::kSqrtTwo, 2.0),
                                3.4028234663852886e38};
  for (int e = -20; e < 128; ++e) {
    for (double m : {1.0, 1.0 + 1e-12, 1.2, 1.4142135, 1.4142136, 1.9999999}) {
      probes.push_back(std::ldexp(m, e));
    }
  }
  const test::Seed seedRule(5103u);
  std::mt19937 rng(seedRule.value());
  std::uniform_real_distribution<double> exponent(0.0, 128.0);
  for (int i = 0; i < 100000; ++i) probes.push_back(std::exp2(exponent(rng)));
  for (double x : probes) {
    const double want = std::log2(x);
    const double ulp = std::max(std::nextafter(std::fabs(want), 1e300) - std::fabs(want),
                                std::numeric_limits<double>::denorm_min());
    ASSERT_LE(std::fabs(genorm::fastLog2(x) - want), 4.0 * std::max(ulp, 1.1e-16)) << x;
  }
  for (double x : {0.0, -1.0, 1e-310, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(std::isnan(genorm::fastLog2(x)), std::isnan(std::log2(x)));
    if (!std::isnan(std::log2(x))) {
      EXPECT_EQ(genorm::fastLog2(x), std::log2(x)) << x;
    }
  }
}

struct Case {
  int genes, samples, k;
  Scale scale;
  double effect;  // the shared sample effect, in units of the genes' noise
};

// Every combination of small random tables: the double scores within
// kDoubleAgreement of the definitions, the Rankings equal (a step decided
// within that distance would be listed and allowed; none occurs here), and
// the single-gene ranking the same genes in the same order.
TEST(FastGeNorm, MatchesTheDoublePrecisionDefinitions) {
  const Case cases[] = {
      {2, 5, 2, Scale::Ct, 0.0},     {3, 2, 2, Scale::Ct, 1.0},
      {4, 4, 3, Scale::Linear, 2.0}, {5, 8, 5, Scale::Ct, 0.5},
      {7, 13, 3, Scale::Ct, 4.0},    {9, 3, 2, Scale::Linear, 1.0},
      {11, 16, 4, Scale::Ct, 8.0},   {12, 24, 3, Scale::Linear, 4.0},
      {17, 9, 2, Scale::Ct, 1.0},    {17, 9, 3, Scale::Linear, 8.0},
      {24, 31, 2, Scale::Ct, 8.0},   {33, 6, 2, Scale::Linear, 0.0},
  };
  const test::Seed seedRule(5101u);
  const unsigned seed = seedRule.value();
  std::mt19937 rng(seed);
  double worst[2] = {0.0, 0.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.genes) + " x " + std::to_string(c.samples) + " k " +
                 std::to_string(c.k) + " scale " + test::scaleName(c.scale));
    const std::vector<float> values = randomValues(rng, c.genes, c.samples, c.scale, c.effect);
    const fastref::Model reference = fastref::buildModel(values, c.genes, c.samples, c.scale);

    const genorm::FastModel model = genorm::buildFastModel(
        std::vector<double>(values.begin(), values.end()).data(), c.genes, c.samples, c.scale);
    const std::vector<genorm::FastGeNormRow> rows = genorm::eliminateSingleGenesFast(model);
    const std::vector<fastref::Row> want = fastref::eliminateSingle(reference);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].gene, want[i].gene) << "row " << i;
      EXPECT_LE(relative(rows[i].average, want[i].average), kDoubleAgreement) << "row " << i;
    }

    const auto range =
        genorm::makeFastRange(model, genorm::buildFastGeNormTrajectory(model), values.data(), c.k);
    std::uint64_t total = 0;
    ASSERT_TRUE(calculateCombinationNumber(c.genes, c.k, total));
    std::vector<float> rank(total);
    std::vector<double> stab(total);
    genorm::scoreFastGeNormRangeDouble(*range, 0, total, rank.data(), stab.data());
    std::vector<std::uint32_t> members(static_cast<std::size_t>(c.k));
    for (std::uint64_t i = 0; i < total; ++i) {
      unrankCombination(c.genes, c.k, i, members.data());
      const fastref::Combination ref = fastref::scoreCombination(reference, members);
      if (static_cast<float>(ref.ranking) != rank[i]) {
        std::printf("rank %llu: Ranking %g here, %g by definition, step margin %.3g\n",
                    static_cast<unsigned long long>(i), rank[i], ref.ranking, ref.margin);
        EXPECT_LE(ref.margin, kDoubleAgreement);
        continue;
      }
      const double d = relative(stab[i], ref.stability);
      worst[test::scaleIndex(c.scale)] = std::max(worst[test::scaleIndex(c.scale)], d);
      EXPECT_LE(d, kDoubleAgreement) << "rank " << i;
    }
  }
  std::printf("largest relative difference from the definitions: ct %.3g, linear %.3g\n", worst[0],
              worst[1]);
}

// The tables of the range tests: gene 1 repeats gene 0, gene 2 is gene 0
// shifted (scaled), gene 3 is constant: zero variations and exact ties.
std::vector<float> tiedValues(std::mt19937& rng, const Case& c) {
  std::vector<float> values = randomValues(rng, c.genes, c.samples, c.scale, c.effect);
  const std::size_t S = static_cast<std::size_t>(c.samples);
  for (std::size_t s = 0; s < S; ++s) {
    values[S + s] = values[s];
    values[2 * S + s] = c.scale == Scale::Ct ? values[s] + 2.0f : values[s] * 4.0f;
    values[3 * S + s] = c.scale == Scale::Ct ? 20.0f : 64.0f;
  }
  return values;
}

// A row that comes strictly after (best ranking, cutoff) in geNorm's order.
bool pastCutoff(float ranking, float stability, float best, float cutoff) {
  return std::isnan(stability) || ranking > best || (ranking == best && stability > cutoff);
}

// Under a cutoff, each row is either the one scored without it, bit for
// bit, or a row cut short (the best ranking with a stability above the
// cutoff) standing for one that is itself past the cutoff; on both paths,
// over ranges that start anywhere, and for cutoffs from the best row's
// stability to the median.
TEST(FastGeNorm, ACutoffCutsShortOnlyRowsPastIt) {
  const test::LevelGuard guard;
  const bool haveAvx2 = setSimdLevelForTesting(SimdLevel::Avx2) == SimdLevel::Avx2;
  const Case cases[] = {{9, 8, 3, Scale::Linear, 1.0},   {17, 9, 3, Scale::Ct, 4.0},
                        {23, 12, 4, Scale::Linear, 2.0}, {34, 6, 2, Scale::Ct, 0.5},
                        {40, 3, 3, Scale::Ct, 1.0},      {30, 10, 3, Scale::Linear, 0.0}};
  const test::Seed seedRule(5104u);
  std::mt19937 rng(seedRule.value());
  for (const Case& c : cases) {
    const std::vector<float> values = tiedValues(rng, c);
    const genorm::FastModel model = genorm::buildFastModel(
        std::vector<double>(values.begin(), values.end()).data(), c.genes, c.samples, c.scale);
    const auto range =
        genorm::makeFastRange(model, genorm::buildFastGeNormTrajectory(model), values.data(), c.k);
    std::uint64_t total = 0;
    ASSERT_TRUE(calculateCombinationNumber(c.genes, c.k, total));
    std::vector<float> rank(total), stab(total);
    genorm::scoreFastGeNormRange(*range, 0, total, rank.data(), stab.data(), SimdLevel::Portable);
    const float best = genorm::geNormRanking(0, c.genes);
    std::vector<float> finals;
    for (std::uint64_t i = 0; i < total; ++i) {
      if (rank[i] == best) finals.push_back(stab[i]);
    }
    ASSERT_FALSE(finals.empty());
    std::sort(finals.begin(), finals.end());
    for (const SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2}) {
      if (level == SimdLevel::Avx2 && !haveAvx2) continue;
      for (const std::size_t quantile : {std::size_t{0}, finals.size() / 10, finals.size() / 2}) {
        const float cutoff = finals[quantile];
        SCOPED_TRACE(std::to_string(c.genes) + " x " + std::to_string(c.samples) + " k " +
                     std::to_string(c.k) + " scale " + test::scaleName(c.scale) + " " +
                     simdLevelName(level) + " cutoff " + numberText(cutoff));
        std::vector<float> r(total), s(total);
        for (std::uint64_t first = 0; first < total;) {
          const std::size_t length =
              static_cast<std::size_t>(std::min<std::uint64_t>(1 + rng() % 40, total - first));
          genorm::scoreFastGeNormRangeWithin(*range, first, length, r.data() + first,
                                             s.data() + first, cutoff, level);
          first += length;
        }
        std::uint64_t cut = 0;
        for (std::uint64_t i = 0; i < total; ++i) {
          if (r[i] == rank[i] && (s[i] == stab[i] || (std::isnan(s[i]) && std::isnan(stab[i])))) {
            continue;
          }
          ++cut;
          EXPECT_EQ(r[i], best) << "rank " << i;
          EXPECT_GT(s[i], cutoff) << "rank " << i;
          EXPECT_TRUE(pastCutoff(rank[i], stab[i], best, cutoff)) << "rank " << i;
        }
        if (quantile == 0) {
          EXPECT_GT(cut, 0u);
        }
      }
    }
  }
}

// The N best of a run through the batch loop on several threads, where
// full selections cut scoring short, are those of a full sort of every
// row scored without a cutoff.
TEST(FastGeNorm, ASelectionThatCutsShortKeepsTheBestRows) {
  const Case cases[] = {
      {30, 10, 3, Scale::Ct, 1.0}, {26, 8, 3, Scale::Linear, 2.0}, {40, 6, 3, Scale::Ct, 0.0}};
  const test::Seed seedRule(5105u);
  std::mt19937 rng(seedRule.value());
  for (const Case& c : cases) {
    const GeneTable table = tableOf(c.genes, c.samples, tiedValues(rng, c));
    std::uint64_t total = 0;
    ASSERT_TRUE(calculateCombinationNumber(c.genes, c.k, total));
    const GeNormJob job = genorm::buildFastJob(table, c.scale, c.k, total);
    std::vector<float> rank(total), stab(total);
    job.combinations.scoreRange(0, total, rank.data(), stab.data());
    std::vector<ScoredRow> rows;
    for (std::uint64_t i = 0; i < total; ++i) rows.push_back({i, rank[i], stab[i]});
    std::sort(rows.begin(), rows.end(), [](const ScoredRow& a, const ScoredRow& b) {
      return betterRow(a, b, RowOrder::ByRankingThenStability);
    });
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
      SCOPED_TRACE(std::to_string(c.genes) + " genes, scale " + test::scaleName(c.scale) +
                   ", top " + std::to_string(count));
      TopRows top(count, RowOrder::ByRankingThenStability, 4);
      RowSink sink = top.sink();
      // The same job, counting the pieces scored under a bound that cuts.
      ScoringJob counted = job.combinations;
      std::atomic<int> cutting{0};
      counted.scoreRangeBounded = [&](std::uint64_t first, std::size_t n, float* r, float* s,
                                      const RowBound& bound) {
        if (bound.ranking == genorm::geNormRanking(0, c.genes)) cutting.fetch_add(1);
        job.combinations.scoreRangeBounded(first, n, r, s, bound);
      };
      omp_set_num_threads(4);
      ASSERT_TRUE(runBatches(counted, 1e6f, sink, {}));
      if (count == 1) {
        EXPECT_GT(cutting.load(), 0);
      }
      const std::vector<ScoredRow> best = top.best();
      ASSERT_EQ(best.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(best[i].rank, rows[i].rank) << "row " << i;
        EXPECT_EQ(best[i].stability, rows[i].stability) << "row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace normscan

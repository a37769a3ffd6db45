// A job scored under a full selection's bound (RowBound) may cut short
// only rows the selection cannot take: every row is the one scored without
// the bound, bit for bit, or both it and that one come strictly after the
// bound; and the N best of a run through the batch loop, where the bounds
// come from the selection's heaps, are those of a full sort. For every
// measure whose --fast job takes a bound, on both scales and both paths.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "combinations/combinations.hpp"
#include "engine/batch_loop.hpp"
#include "measures/build.hpp"
#include "random_table.hpp"
#include "ranges.hpp"
#include "results/top_rows.hpp"
#include "scales.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

struct Scored {
  std::vector<float> rankings, stabilities;
};

Scored scoreAll(const ScoringJob& job) {
  Scored s;
  s.rankings.resize(job.combinations);
  s.stabilities.resize(job.combinations);
  job.scoreRange(0, job.combinations, s.rankings.data(), s.stabilities.data());
  return s;
}

bool sameBits(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The row comes strictly after the bound's row in the bound's order (a row
// without a score after every row with one).
bool after(const RowBound& bound, float ranking, float stability) {
  const ScoredRow row{0, ranking, stability};
  const ScoredRow worst{0, bound.ranking, bound.stability};
  if (hasNoScore(row, bound.order)) return true;
  if (bound.order == RowOrder::ByRankingThenStability && ranking != bound.ranking) {
    return ranking > bound.ranking;
  }
  return stability > worst.stability;
}

struct Case {
  Measure measure;
  Scale scale;
  int genes, samples, k;
};

const Case kCases[] = {
    {Measure::GeNorm, Scale::Ct, 30, 10, 3},     {Measure::GeNorm, Scale::Linear, 24, 9, 3},
    {Measure::NormFinder, Scale::Ct, 28, 12, 3}, {Measure::NormFinder, Scale::Linear, 24, 8, 3},
    {Measure::BestKeeper, Scale::Ct, 30, 10, 3}, {Measure::BestKeeper, Scale::Linear, 25, 7, 3},
};

BuiltJob buildCase(const Case& c, std::mt19937& rng) {
  test::TableSpec spec;
  spec.genes = c.genes;
  spec.samples = c.samples;
  spec.scale = c.scale;
  spec.copies = true;  // repeated genes: ties
  GeneTable table;
  table.genes = c.genes;
  table.samples = c.samples;
  table.values = test::randomTable(rng, spec);
  table.names.resize(static_cast<std::size_t>(c.genes));
  JobSpec job;
  job.measure = c.measure;
  job.scale = c.scale;
  job.k = c.k;
  job.fast = true;
  for (int s = 0; s < c.samples; ++s) job.groups.push_back(s % 3 == 0 ? 1 : 2);
  calculateCombinationNumber(c.genes, c.k, job.combinations);
  return buildScoringJob(job, table);
}

std::string nameOf(const Case& c) {
  return "measure " + std::to_string(static_cast<int>(c.measure)) + " scale " +
         test::scaleName(c.scale) + " k " + std::to_string(c.k);
}

TEST(BoundedScoring, CutsShortOnlyRowsPastTheBound) {
  const test::LevelGuard guard;
  const bool haveAvx2 = setSimdLevelForTesting(SimdLevel::Avx2) == SimdLevel::Avx2;
  const test::Seed seed(5201u);
  std::mt19937 rng(seed.value());
  for (const Case& c : kCases) {
    const BuiltJob built = buildCase(c, rng);
    const ScoringJob& job = built.combinations;
    ASSERT_TRUE(static_cast<bool>(job.scoreRangeBounded)) << nameOf(c);
    setSimdLevelForTesting(SimdLevel::Portable);
    const Scored full = scoreAll(job);
    // Bounds at rows of the full sort: the best, the 10th and the 100th.
    std::vector<ScoredRow> rows;
    for (std::uint64_t i = 0; i < job.combinations; ++i) {
      rows.push_back({i, full.rankings[i], full.stabilities[i]});
    }
    std::sort(rows.begin(), rows.end(),
              [&](const ScoredRow& a, const ScoredRow& b) { return betterRow(a, b, built.order); });
    for (const SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2}) {
      if (level == SimdLevel::Avx2 && !haveAvx2) continue;
      setSimdLevelForTesting(level);
      for (const std::size_t at : {std::size_t{0}, std::size_t{9}, std::size_t{99}}) {
        const RowBound bound{true, built.order, rows[at].ranking, rows[at].stability};
        SCOPED_TRACE(nameOf(c) + " " + simdLevelName(level) + " bound at row " +
                     std::to_string(at));
        Scored cut;
        cut.rankings.resize(job.combinations);
        cut.stabilities.resize(job.combinations);
        for (std::uint64_t first = 0; first < job.combinations;) {
          const std::size_t length = static_cast<std::size_t>(
              std::min<std::uint64_t>(1 + rng() % 40, job.combinations - first));
          job.scoreRangeBounded(first, length, cut.rankings.data() + first,
                                cut.stabilities.data() + first, bound);
          first += length;
        }
        std::uint64_t changed = 0;
        for (std::uint64_t i = 0; i < job.combinations; ++i) {
          if (sameBits(cut.rankings[i], full.rankings[i]) &&
              sameBits(cut.stabilities[i], full.stabilities[i])) {
            continue;
          }
          ++changed;
          EXPECT_TRUE(after(bound, cut.rankings[i], cut.stabilities[i])) << "rank " << i;
          EXPECT_TRUE(after(bound, full.rankings[i], full.stabilities[i])) << "rank " << i;
        }
        if (at == 0) {
          EXPECT_GT(changed, 0u);
        }
      }
    }
  }
}

TEST(BoundedScoring, TheBestRowsOfARunAreThoseOfAFullSort) {
  const test::Seed seed(5202u);
  std::mt19937 rng(seed.value());
  for (const Case& c : kCases) {
    const BuiltJob built = buildCase(c, rng);
    const Scored full = scoreAll(built.combinations);
    std::vector<ScoredRow> rows;
    for (std::uint64_t i = 0; i < built.combinations.combinations; ++i) {
      rows.push_back({i, full.rankings[i], full.stabilities[i]});
    }
    std::sort(rows.begin(), rows.end(),
              [&](const ScoredRow& a, const ScoredRow& b) { return betterRow(a, b, built.order); });
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, std::size_t{100}}) {
      SCOPED_TRACE(nameOf(c) + " top " + std::to_string(count));
      TopRows top(count, built.order, 4);
      RowSink sink = top.sink();
      // The same job, counting the pieces scored under a bound.
      ScoringJob counted = built.combinations;
      std::atomic<int> bounded{0};
      counted.scoreRangeBounded = [&](std::uint64_t first, std::size_t n, float* r, float* s,
                                      const RowBound& bound) {
        bounded.fetch_add(1);
        built.combinations.scoreRangeBounded(first, n, r, s, bound);
      };
      omp_set_num_threads(4);
      ASSERT_TRUE(runBatches(counted, 1e6f, sink, {}));
      const std::vector<ScoredRow> best = top.best();
      ASSERT_EQ(best.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(best[i].rank, rows[i].rank) << "row " << i;
        EXPECT_TRUE(sameBits(best[i].ranking, rows[i].ranking)) << "row " << i;
        EXPECT_TRUE(sameBits(best[i].stability, rows[i].stability)) << "row " << i;
      }
      if (count == 1) {
        EXPECT_GT(bounded.load(), 0);
      }
    }
  }
}

}  // namespace
}  // namespace normscan

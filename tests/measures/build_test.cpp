// One description builds the job its measure's own builder builds: the same
// single genes and the same scores of every combination, bit for bit, for
// the exact path and --fast of every measure, on both scales.
#include "measures/build.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bestkeeper/fast_job.hpp"
#include "bestkeeper/job.hpp"
#include "combinations/combinations.hpp"
#include "deltact/job.hpp"
#include "genorm/fast_job.hpp"
#include "genorm/job.hpp"
#include "normfinder/fast_job.hpp"
#include "normfinder/job.hpp"
#include "numeric/scale.hpp"
#include "random_table.hpp"
#include "scales.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

// One job's results in comparable form. Genes and singles stay in the job's own order, so a
// different order counts as a difference; rankings and stabilities are indexed by combination
// rank.
struct Scores {
  std::vector<std::uint32_t> genes;
  std::vector<float> singles, rankings, stabilities;
};

// A template so that the result of each builder can be passed directly, whatever its type, as long
// as it has singles and combinations. The results are copied out because the job passed in may be
// a temporary.
template <class Job>
Scores scores(const Job& job) {
  Scores s;
  for (const SingleRow& row : job.singles) {
    s.genes.push_back(row.gene);
    s.singles.push_back(row.value);
  }
  const std::uint64_t n = job.combinations.combinations;
  s.rankings.resize(n);
  s.stabilities.resize(n);
  // With no combinations the vectors are empty and there is no range to score.
  if (n > 0) job.combinations.scoreRange(0, n, s.rankings.data(), s.stabilities.data());
  return s;
}

// Compares bytes, not values: 0.0 and -0.0 differ, while NaNs with the same bits are equal, which
// == would deny. The empty check comes first because data() of an empty vector may be null, which
// memcmp does not accept.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Both jobs of a comparison are built from the same table, so the random values need no expected
// results. Seven builder cases, two sizes and two scales make 28 comparisons.
TEST(BuildScoringJob, BuildsEachMeasuresOwnJob) {
  const test::Seed seed(91);
  std::mt19937 rng(seed.value());
  constexpr int kGenes = 12, kSamples = 8;
  // One label per sample, so its length must equal kSamples: the first four samples form group 1,
  // the last four group 2.
  const std::vector<int> groups = {1, 1, 1, 1, 2, 2, 2, 2};
  for (const Scale scale : test::kBothScales) {
    test::TableSpec spec;
    spec.genes = kGenes;
    spec.samples = kSamples;
    spec.scale = scale;
    GeneTable table;
    table.genes = kGenes;
    table.samples = kSamples;
    table.values = test::randomTable(rng, spec);
    for (int g = 0; g < kGenes; ++g) table.names.push_back("G" + std::to_string(g + 1));
    for (const int k : {1, 3}) {
      std::uint64_t count = 0;
      // Gives 12 combinations for k = 1 and 220 for k = 3. The builders and the JobSpec both
      // receive this count.
      ASSERT_TRUE(calculateCombinationNumber(kGenes, k, count));
      struct Case {
        Measure measure;
        bool fast;
        // Wraps a call to the measure's own builder. The lambdas capture the table, scale, k and
        // count by reference, which is sound because they run within the same loop pass.
        std::function<Scores()> direct;
      };
      // DeltaCt appears once, with the exact path only; the other three measures have both paths.
      const Case cases[] = {
          {Measure::GeNorm, false,
           [&] { return scores(genorm::buildJob(table, scale, k, count)); }},
          {Measure::GeNorm, true,
           [&] { return scores(genorm::buildFastJob(table, scale, k, count)); }},
          {Measure::NormFinder, false,
           [&] { return scores(normfinder::buildJob(table, scale, groups, k, count)); }},
          {Measure::NormFinder, true,
           [&] { return scores(normfinder::buildFastJob(table, scale, groups, k, count)); }},
          {Measure::BestKeeper, false,
           [&] { return scores(bestkeeper::buildJob(table, scale, k, count)); }},
          {Measure::BestKeeper, true,
           [&] { return scores(bestkeeper::buildFastJob(table, scale, k, count)); }},
          {Measure::DeltaCt, false,
           [&] { return scores(deltact::buildJob(table, scale, k, count)); }},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE("measure " + std::to_string(static_cast<int>(c.measure)) +
                     (c.fast ? " fast" : " exact") + ", scale " + test::scaleName(scale) + ", k " +
                     std::to_string(k));
        JobSpec job;
        job.measure = c.measure;
        job.scale = scale;
        job.k = k;
        // Only NormFinder's own builders take groups, so for the other measures the description
        // leaves them empty.
        if (c.measure == Measure::NormFinder) job.groups = groups;
        job.combinations = count;
        job.fast = c.fast;
        const Scores built = scores(buildScoringJob(job, table));
        const Scores direct = c.direct();
        // Gene numbers are compared as well as values, so equal values attached to different genes
        // would still fail.
        EXPECT_EQ(built.genes, direct.genes);
        EXPECT_TRUE(sameBits(built.singles, direct.singles));
        EXPECT_TRUE(sameBits(built.rankings, direct.rankings));
        EXPECT_TRUE(sameBits(built.stabilities, direct.stabilities));
      }
    }
  }
}

}  // namespace
}  // namespace normscan

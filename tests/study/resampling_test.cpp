// Resampling the samples of a study: a planted stable gene stays first,
// exchangeable genes share the first places (geNorm's final pair shares
// rank 1: two genes are first in each resample), every figure equals a plain
// computation over the resamples drawn from the seed, and the seed alone
// fixes the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <normscan/render.hpp>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "results/text_table.hpp"
#include "seed.hpp"
#include "study/table.hpp"

namespace normscan {
namespace {

// Genes around one sample effect, gene g with noise of SD sd[g].
Table noisyTable(std::mt19937& rng, const std::vector<double>& sd, int samples) {
  // Each value is 22 plus the sample's effect plus the gene's own noise. The effect is drawn once
  // per sample and shared by all genes, so it cancels in the difference of two genes and sd alone
  // decides which gene is steadier.
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> effect(static_cast<std::size_t>(samples));
  for (double& e : effect) e = normal(rng);
  std::vector<std::string> genes, names;
  std::vector<double> values;
  for (std::size_t g = 0; g < sd.size(); ++g) {
    genes.push_back("G" + std::to_string(g + 1));
    for (int s = 0; s < samples; ++s) {
      // Values are appended gene by gene, one sample after another, the order in which
      // tableFromMatrix gets them with the names. The draws come from rng in this order too, so
      // reordering the loops changes every table made from a seed.
      values.push_back(22.0 + effect[static_cast<std::size_t>(s)] + sd[g] * normal(rng));
    }
  }
  for (int s = 0; s < samples; ++s) names.push_back("S" + std::to_string(s + 1));
  Table table;
  TableError error;
  EXPECT_TRUE(tableFromMatrix(genes, names, values, {}, Scale::Ct, table, error)) << error.message;
  return table;
}

// Finds a row by its exact gene list, order included. The reference points into size.rows, so the
// result must outlive it. Without a match the test is marked failed and the first row stands in,
// which needs size.rows to hold at least one.
const ResampledRow& rowOf(const ResampledSize& size, std::vector<std::uint32_t> genes) {
  for (const ResampledRow& row : size.rows) {
    if (row.genes == genes) return row;
  }
  ADD_FAILURE() << "no row";
  return size.rows.front();
}

struct MeasureCase {
  const char* what;
  Measure measure;
  bool fast;
  std::uint32_t planted;  // geNorm ranks by pairs, its last pair sharing rank 1: plant two
};

const MeasureCase kMeasures[] = {
    {"genorm", Measure::GeNorm, false, 2},
    {"genorm_fast", Measure::GeNorm, true, 2},
    {"normfinder", Measure::NormFinder, false, 1},
    {"deltact", Measure::DeltaCt, false, 1},
};

class PlantedGene : public testing::TestWithParam<MeasureCase> {};

TEST_P(PlantedGene, RanksFirstInNearlyEveryResample) {
  const test::Seed seed(4417);
  std::mt19937 rng(seed.value());
  const std::uint32_t planted = GetParam().planted;
  std::vector<double> sd(planted, 0.05);
  // The other genes are far noisier than the planted 0.05: with two planted, their SDs run from
  // 0.9 (g = 2) to 1.25 (g = 9).
  for (std::uint32_t g = planted; g < 10; ++g) sd.push_back(0.8 + 0.05 * g);
  const Table table = noisyTable(rng, sd, 16);
  StudyRequest request;
  request.measure = GetParam().measure;
  request.fast = GetParam().fast;
  request.top = 3;
  request.bootstrap = 100;
  const StudyResult result = runStudy(table, {}, request);
  ASSERT_EQ(result.status, StudyStatus::Done) << result.message;
  ASSERT_TRUE(result.resampling);
  for (std::uint32_t g = 0; g < planted; ++g) {
    const ResampledRow& row = rowOf(result.resampling->sizes.front(), {g});
    // The rank is the gene's place in the run on the whole table; the shares and the median below
    // come from the 100 resamples, so 0.95 means first in at least 95 of them.
    EXPECT_EQ(row.rank, 1u);
    EXPECT_GE(row.firstShare, 0.95);
    EXPECT_EQ(row.topShare, 1.0);
    EXPECT_EQ(row.medianRank, 1u);
  }
}

TEST_P(PlantedGene, ExchangeableGenesShareTheFirstPlaces) {
  const test::Seed seed(9031);
  std::mt19937 rng(seed.value());
  // All ten genes have the same SD, so no order among them is real and the first place should move
  // from resample to resample.
  const Table table = noisyTable(rng, std::vector<double>(10, 1.0), 12);
  StudyRequest request;
  request.measure = GetParam().measure;
  request.fast = GetParam().fast;
  request.top = 3;
  request.bootstrap = 100;
  const StudyResult result = runStudy(table, {}, request);
  ASSERT_EQ(result.status, StudyStatus::Done) << result.message;
  int everFirst = 0, everTop = 0;
  for (const ResampledRow& row : result.resampling->sizes.front().rows) {
    EXPECT_LT(row.firstShare, 0.8);
    // Each comparison adds 0 or 1, so these count the genes that were first, or among the 3 best,
    // in at least one resample.
    everFirst += row.firstShare > 0.0;
    everTop += row.topShare > 0.0;
  }
  EXPECT_GE(everFirst, 4);
  EXPECT_GE(everTop, 8);
}

INSTANTIATE_TEST_SUITE_P(Measures, PlantedGene, testing::ValuesIn(kMeasures),
                         [](const auto& param) { return std::string(param.param.what); });

// The reference draws: SplitMix64 seeds xoshiro256**, a draw below n
// rejects the top of the range.
struct ReferenceRng {
  std::uint64_t s[4];
  // x advances before each word, so the four state words are four successive SplitMix64 outputs of
  // the one seed.
  explicit ReferenceRng(std::uint64_t x) {
    for (std::uint64_t& w : s) {
      x += 0x9E3779B97F4A7C15ULL;
      std::uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      w = z ^ (z >> 31);
    }
  }
  // k must lie from 1 to 63, since a shift by 64 is undefined; the calls use 7 and 45.
  static std::uint64_t rotl(std::uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }
  std::uint64_t next() {
    // Both r and t are taken from s[1] before the next line changes it.
    const std::uint64_t r = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
    // The commas fix the order: s[1] takes in the s[2] just updated, and s[0] the new s[3].
    // Swapping steps gives another sequence, and the resamples would no longer match the study's.
    s[2] ^= s[0], s[3] ^= s[1], s[1] ^= s[2], s[0] ^= s[3], s[2] ^= t, s[3] = rotl(s[3], 45);
    return r;
  }
  std::uint64_t below(std::uint64_t n) {
    // The limit is a multiple of n, so every remainder is equally likely below it. For n = 4,
    // UINT64_MAX % 4 is 3, the limit is 2^64 - 4 and the top four values are drawn again. n must
    // not be 0.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    for (;;) {
      const std::uint64_t x = next();
      if (x < limit) return x % n;
    }
  }
};

// The nearest-rank quantile, always one of the given ranks. Of 25 ranks, p = 0.5 takes the 13th
// smallest (12.5 rounded up), 0.025 the first and 0.975 the 25th. The list is a copy, so sorting
// leaves the caller's alone; it must not be empty.
std::size_t quantile(std::vector<std::size_t> ranks, double p) {
  std::sort(ranks.begin(), ranks.end());
  // The lower bound of 1 keeps at - 1 from wrapping round when p is 0.
  const auto at = static_cast<std::size_t>(std::max(1.0, std::ceil(p * ranks.size())));
  return ranks[at - 1];
}

struct ReferenceCase {
  const char* what;
  Measure measure;
  bool jackknife;
  bool grouped;
  int samples;
};

class Reference : public testing::TestWithParam<ReferenceCase> {};

// Every resample made by hand from the seed, read as a table of its own
// and scored alone: the shares, medians and intervals are theirs.
TEST_P(Reference, EqualsThePlainComputation) {
  const ReferenceCase c = GetParam();
  const test::Seed seed(2207);
  std::mt19937 rng(seed.value());
  const Table table = noisyTable(rng, {0.3, 0.5, 0.6, 0.7, 0.9, 1.1}, c.samples);
  std::vector<std::string> labels;
  // Grouped samples alternate a, b, a, b by index; without groups all are labelled a.
  for (int s = 0; s < c.samples; ++s) labels.push_back(c.grouped && s % 2 ? "b" : "a");
  const SampleGroups groups = c.grouped ? groupsFromLabels(labels) : SampleGroups{};
  StudyRequest request;
  request.measure = c.measure;
  request.kMin = 1;
  request.kMax = 2;
  request.top = 3;
  request.bootstrap = c.jackknife ? 0 : 25;
  request.jackknife = c.jackknife;
  // The same number must seed ReferenceRng below, or the two sides draw different resamples.
  request.seed = 77;
  const StudyResult result = runStudy(table, groups, request);
  ASSERT_EQ(result.status, StudyStatus::Done) << result.message;

  // Each plan lists the columns of the original table that make up one resample, repeats included.
  std::vector<std::vector<int>> plans;
  if (c.jackknife) {
    // Plan number left drops that one sample, so 7 samples give 7 plans of 6 columns.
    for (int left = 0; left < c.samples; ++left) {
      std::vector<int> columns;
      for (int s = 0; s < c.samples; ++s) {
        if (s != left) columns.push_back(s);
      }
      plans.push_back(columns);
    }
  } else {
    // One generator runs on through all 25 resamples. The comparison holds only if the study draws
    // in the same order: resample by resample, one draw for each sample.
    ReferenceRng draw(77);
    for (int b = 0; b < 25; ++b) {
      std::vector<int> columns;
      for (int s = 0; s < c.samples; ++s) {
        // A sample is replaced only by one of its own group, so each resample keeps the group
        // sizes. With 8 grouped samples, s = 0 draws from 0, 2, 4 and 6.
        std::vector<int> same;
        for (int t = 0; t < c.samples; ++t) {
          if (!c.grouped ||
              labels[static_cast<std::size_t>(t)] == labels[static_cast<std::size_t>(s)])
            same.push_back(t);
        }
        columns.push_back(same[draw.below(same.size())]);
      }
      plans.push_back(columns);
    }
  }
  // Keyed by combination size and genes; the list holds the ranks from those resamples that list
  // the combination.
  std::map<std::pair<int, std::vector<std::uint32_t>>, std::vector<std::size_t>> ranks;
  for (const std::vector<int>& columns : plans) {
    std::vector<double> values;
    std::vector<std::string> names, groupOf;
    for (int g = 0; g < table.genes(); ++g) {
      for (const int s : columns) values.push_back(table.value(g, s));
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // Names go by position, so a sample drawn twice becomes two columns with different names.
      names.push_back("r" + std::to_string(i));
      groupOf.push_back(labels[static_cast<std::size_t>(columns[i])]);
    }
    Table resample;
    TableError error;
    ASSERT_TRUE(tableFromMatrix(table.geneNames(), names, values, {}, Scale::Ct, resample, error));
    // Gene indices key the ranks below, so they must mean the same genes in the resample as in the
    // table.
    ASSERT_EQ(resample.genes(), table.genes());
    StudyRequest one = request;
    // Resampling is switched off, so each resample is scored once as an ordinary study. The
    // remaining settings stay those of the run under test.
    one.bootstrap = 0;
    one.jackknife = false;
    one.analyseSingles = true;
    const StudyResult r =
        runStudy(resample, c.grouped ? groupsFromLabels(groupOf) : SampleGroups{}, one);
    ASSERT_EQ(r.status, StudyStatus::Done) << r.message;
    for (const RankedRow& row : r.singles) ranks[{1, row.genes}].push_back(row.rank);
    for (const RankedRow& row : r.sizes[1].rows) ranks[{2, row.genes}].push_back(row.rank);
  }
  std::size_t expectedRows = 0;
  // The lookup alone creates an empty list, so a pair among the run's 3 best is expected to have a
  // row even if no resample ranked it.
  for (const RankedRow& row : result.sizes[1].rows) ranks[{2, row.genes}];
  for (auto& [key, list] : ranks) {
    // A resample that did not list the combination counts as rank 4. A pair listed in 10 of 25
    // resamples gets fifteen 4s: its top share is 0.4 and its median rank 4.
    list.resize(plans.size(), 4);  // beyond the 3 best
    ++expectedRows;
    const ResampledRow& got =
        rowOf(result.resampling->sizes[static_cast<std::size_t>(key.first - 1)], key.second);
    const double n = static_cast<double>(plans.size());
    EXPECT_EQ(got.firstShare, static_cast<double>(std::count(list.begin(), list.end(), 1u)) / n);
    EXPECT_EQ(got.topShare, static_cast<double>(std::count_if(
                                list.begin(), list.end(), [](std::size_t r) { return r <= 3; })) /
                                n);
    EXPECT_EQ(got.medianRank, quantile(list, 0.5));
    EXPECT_EQ(got.lowRank, quantile(list, 0.025));
    EXPECT_EQ(got.highRank, quantile(list, 0.975));
  }
  // The loop shows that each expected row exists; the equal total shows that the result holds no
  // others.
  EXPECT_EQ(result.resampling->sizes[0].rows.size() + result.resampling->sizes[1].rows.size(),
            expectedRows);
  EXPECT_EQ(result.resampling->resamples, static_cast<int>(plans.size()));
}

// The grouped cases have 8 samples, four of each label.
const ReferenceCase kReferences[] = {
    {"deltact_bootstrap", Measure::DeltaCt, false, false, 7},
    {"normfinder_groups", Measure::NormFinder, false, true, 8},
    {"genorm_jackknife", Measure::GeNorm, true, false, 7},
    {"bestkeeper_groups", Measure::BestKeeper, false, true, 8},
};

INSTANTIATE_TEST_SUITE_P(Cases, Reference, testing::ValuesIn(kReferences),
                         [](const auto& param) { return std::string(param.param.what); });

// The same seed gives the same bytes (JSON and TSV) on any thread count,
// batch plan and SIMD level; another seed other resamples.
TEST(Resampling, TheSeedFixesTheBytes) {
  const test::Seed seed(6120);
  std::mt19937 rng(seed.value());
  std::vector<double> sd;
  for (int g = 0; g < 30; ++g) sd.push_back(0.4 + 0.05 * g);
  const Table table = noisyTable(rng, sd, 10);
  // The level the call returns, not Avx2 itself, is compared with Portable below and set again at
  // the end.
  const SimdLevel best = setSimdLevelForTesting(SimdLevel::Avx2);
  struct Run {
    int threads = 1;
    double memoryMb = 0.0;  // 0.02: batches of a few hundred combinations
    SimdLevel level = SimdLevel::Portable;
    std::uint64_t seed = 5;
  };
  // Runs one study and returns its JSON and TSV joined, for a byte-by-byte comparison. It leaves
  // run.level in force, and batches is reset and then counts the batches that the observer hears
  // of.
  const auto bytes = [&table](const Run& run, bool fast, int& batches) {
    setSimdLevelForTesting(run.level);
    StudyRequest request;
    request.measure = Measure::GeNorm;
    request.kMax = 3;
    request.top = 5;
    request.fast = fast;
    request.bootstrap = 20;
    request.seed = run.seed;
    request.threads = run.threads;
    request.memoryMb = run.memoryMb;
    StudyObserver observer;
    batches = 0;
    observer.batchStarted = [&batches](int, bool) { ++batches; };
    const StudyResult result = runStudy(table, {}, request, observer);
    EXPECT_EQ(result.status, StudyStatus::Done) << result.message;
    const StudyView view{table, oneGroup(10), request, result, "t.tsv", ""};
    return resultsText(view, TextFormat::Json) + resultsText(view, TextFormat::Tsv);
  };
  for (const bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "--fast" : "exact");
    int batches = 0;
    // The baseline uses Run's defaults: one thread, no memory figure, the portable level, seed 5.
    // The runs below name only what they change and so keep seed 5.
    const std::string one = bytes({}, fast, batches);
    EXPECT_NE(one.find("\"resampling\""), std::string::npos);
    for (const int threads : {1, 2, 4}) {
      for (const double memoryMb : {0.0, 0.02}) {
        for (const SimdLevel level : {SimdLevel::Portable, best}) {
          SCOPED_TRACE(std::to_string(threads) + " threads, --memory " + std::to_string(memoryMb) +
                       ", " + simdLevelName(level));
          int planned = 0;
          EXPECT_EQ(one, bytes({.threads = threads, .memoryMb = memoryMb, .level = level}, fast,
                               planned));
          if (memoryMb > 0) {
            // More than twice the baseline's batches shows that the small memory figure did change
            // the plan, so the equal bytes above mean something.
            EXPECT_GT(planned, 2 * batches);
          }
        }
      }
    }
    EXPECT_NE(one, bytes({.seed = 6}, fast, batches));
  }
  // The last call of bytes left the portable level in force; tests that follow in this process get
  // the earlier one back.
  setSimdLevelForTesting(best);
}

// The text table, TSV and CSV list, after the run's N best of a size, the
// combinations that reached the N best of a resample only, without a rank
// or values in the run, in the order of the resampling's rows.
TEST(Resampling, FilesListTheCombinationsOfTheResamplesOnly) {
  std::mt19937 rng(8);
  const Table table = noisyTable(rng, std::vector<double>(7, 1.0), 10);
  StudyRequest request;
  request.measure = Measure::DeltaCt;
  request.kMin = request.kMax = 2;
  request.top = 3;
  request.bootstrap = 40;
  const StudyResult result = runStudy(table, {}, request);
  ASSERT_EQ(result.status, StudyStatus::Done) << result.message;
  const StudyView view{table, oneGroup(10), request, result, "t.tsv", ""};
  std::vector<std::string> expected;
  for (const ResampledRow& row : result.resampling->sizes.front().rows) {
    // Rank 0 marks a combination outside the run's own 3 best.
    if (row.rank != 0) continue;
    // The closing tab leaves an empty last field on the line.
    expected.push_back("NA\t" + combinationName(table, row.genes) + "\tNA\tNA\t" +
                       fieldNumber(row.firstShare) + "\t" + fieldNumber(row.topShare) + "\t" +
                       std::to_string(row.medianRank) + "\t" + std::to_string(row.lowRank) + "\t" +
                       std::to_string(row.highRank) + "\t");
  }
  ASSERT_GT(expected.size(), 3u);
  std::vector<std::string> lines;
  std::istringstream tsv(resultsText(view, TextFormat::Tsv));
  for (std::string line; std::getline(tsv, line);) lines.push_back(line);
  // One header line, the run's 3 best, then the resamples' combinations: lines[3] is the third
  // best and the others start at index 4.
  ASSERT_EQ(lines.size(), 1 + 3 + expected.size());
  EXPECT_EQ(lines[3].substr(0, 2), "3\t");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), expected);
  const std::string text = resultsText(view, TextFormat::Table);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 3 + expected.size());
  const std::string csv = resultsText(view, TextFormat::Csv);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3 + expected.size());
}

// The observer hears of every resample in turn, and of none of their passes.
TEST(Resampling, TheObserverCountsTheResamples) {
  std::mt19937 rng(3);
  const Table table = noisyTable(rng, {0.5, 0.7, 0.9, 1.1, 1.3}, 6);
  StudyRequest request;
  request.kMax = 2;
  request.jackknife = true;
  std::vector<int> done;
  int passes = 0;
  StudyObserver observer;
  observer.passStarted = [&passes](const ScoringPass&) { ++passes; };
  observer.resampled = [&done](int resample, int total) {
    EXPECT_EQ(total, 6);
    done.push_back(resample);
  };
  ASSERT_EQ(runStudy(table, {}, request, observer).status, StudyStatus::Done);
  // Six samples left out in turn give seven calls: a 0, then 1 to 6.
  EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(passes, 1);  // the run's own pass of pairs
}

// A resample the measure cannot score stops the run and says which.
TEST(Resampling, AResampleThatCannotRunFailsTheStudy) {
  std::mt19937 rng(1);
  const Table table = noisyTable(rng, {0.5, 0.7, 0.9, 1.1}, 6);
  StudyRequest request;
  request.measure = Measure::NormFinder;
  request.jackknife = true;
  const StudyResult result =
      runStudy(table, groupsFromLabels({"a", "a", "b", "b", "b", "b"}), request);
  EXPECT_EQ(result.status, StudyStatus::Failed);
  EXPECT_NE(result.message.find("jackknife resample 1: "), std::string::npos) << result.message;
  // A failed study carries no resampling, not even a partial one.
  EXPECT_FALSE(result.resampling);
}

}  // namespace
}  // namespace normscan

// The checks before a study runs: every request a table cannot serve is
// refused with its reason, by checkTable already when the table alone
// tells, and runStudy fails with the same message; a request that can run
// gets the plan of its sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <random>
#include <string>
#include <vector>

#include "random_table.hpp"

namespace normscan {
namespace {

// genes x samples drawn values (Ct-like, in [14, 36]), `set` replacing
// one value (gene, sample, value) when given.
struct Replace {
  // A negative gene means no replacement, which drawnTable's default argument relies on. Gene and
  // sample count from 0, so {2, 1, 0.0} puts 0 into gene G3, sample S2.
  int gene = -1;
  int sample = 0;
  double value = 0.0;
};

// The generator is seeded from the two sizes, 4 x 6 giving 4 * 131 + 6 = 530, so calls with the
// same sizes start from the same state. The values are drawn as Ct whatever scale is passed; scale
// only tells tableFromMatrix how to take them.
Table drawnTable(int genes, int samples, Scale scale = Scale::Ct, Replace set = {}) {
  std::mt19937 rng(static_cast<unsigned>(genes * 131 + samples));
  const std::vector<float> drawn =
      test::randomTable(rng, {.genes = genes, .samples = samples, .scale = Scale::Ct});
  std::vector<double> values(drawn.begin(), drawn.end());
  // Values lie gene by gene: {1, 3, ...} in a 2 x 6 table lands at 1 * 6 + 3 = 9. This has to
  // happen before tableFromMatrix, so that the table is built with the replaced value.
  if (set.gene >= 0) values[static_cast<std::size_t>(set.gene * samples + set.sample)] = set.value;
  std::vector<std::string> geneNames, sampleNames;
  for (int g = 0; g < genes; ++g) geneNames.push_back("G" + std::to_string(g + 1));
  for (int s = 0; s < samples; ++s) sampleNames.push_back("S" + std::to_string(s + 1));
  Table table;
  TableError error;
  EXPECT_TRUE(tableFromMatrix(geneNames, sampleNames, values, {}, scale, table, error))
      << error.message;
  return table;
}

// The expected warnings further down say "on 2 threads", so another number here would break them;
// a test that needs a different one sets it afterwards.
StudyRequest requestOf(Measure measure, int kMin, int kMax) {
  StudyRequest r;
  r.measure = measure;
  r.kMin = kMin;
  r.kMax = kMax;
  r.threads = 2;
  return r;
}

// Requests hold only its address, so it lives at namespace scope to outlast refusals(), whose
// cases are used after that function has returned.
RowStream everyRow;  // refused before it would be used

struct Refusal {
  const char* name;
  Table table;
  SampleGroups groups;
  StudyRequest request;
  std::string message;  // a part of the failure
  bool tableAlone;      // checkTable refuses it already
  bool aboutTable = false;
};

// Each case takes its own copy of the request when add is called, so one r can be altered step by
// step. A field left from the previous case stays in force and has to be reset where it would
// bring a refusal of its own.
std::vector<Refusal> refusals() {
  const Table four = drawnTable(4, 6);
  const SampleGroups none;
  std::vector<Refusal> cases;
  const auto add = [&cases](Refusal c) { cases.push_back(std::move(c)); };
  {
    StudyRequest r = requestOf(Measure::GeNorm, 1, 1);
    add({"OneGeneKept", drawnTable(2, 6, Scale::Ct, {1, 3, std::nan("")}), none, r,
         "1 of 2 genes left with complete values; the measures need at least 2", true, true});
    // The request follows the table's scale, since a mismatch is a refusal of its own. The value
    // -2 is not above 0, so its gene is dropped and the message adds the hint about the linear
    // scale.
    r.scale = Scale::Linear;
    add({"OneGeneKeptOnTheLinearScale", drawnTable(2, 6, Scale::Linear, {1, 3, -2.0}), none, r,
         "; --scale linear takes values above 0", true, true});
  }
  add({"SizeAboveTheGenes", four, none, requestOf(Measure::DeltaCt, 2, 5),
       "-k 5: the table has 4 genes", true});
  add({"SizesReversed", four, none, requestOf(Measure::GeNorm, 3, 2), "sizes from 1 up", true});
  {
    StudyRequest r = requestOf(Measure::GeNorm, 1, 2);
    r.top = 0;
    add({"NoRows", four, none, r, "--top: at least 1 row", true});
  }
  {
    StudyRequest r = requestOf(Measure::GeNorm, 1, 2);
    r.threads = 4097;
    add({"ThreadsBeyondTheCap", four, none, r, "--threads: 0 (every core) up to 4096", true});
  }
  add({"GroupOfOneSample", four, groupsFromLabels({"a", "a", "b", "b", "b", "c"}),
       requestOf(Measure::NormFinder, 1, 2),
       "group \"c\" has 1 sample; NormFinder needs at least 2 samples in every group", false});
  {
    StudyRequest r = requestOf(Measure::GeNorm, 1, 2);
    r.allMeasures = true;
    add({"GroupsOfTheWrongLength", four, groupsFromLabels({"a", "a", "b", "b", "b"}), r,
         "groups: 5 given for 6 samples", false});
  }
  add({"BestKeeperWithZero", drawnTable(4, 6, Scale::Ct, {2, 1, 0.0}), none,
       requestOf(Measure::BestKeeper, 1, 2), "must be above 0; gene G3 has 0 in sample S2", false});
  {
    // 0.5 is above 0, so the linear table keeps the gene, but its logarithm is negative (log2
    // gives -1), which BestKeeper cannot take.
    StudyRequest r = requestOf(Measure::BestKeeper, 1, 1);
    r.scale = Scale::Linear;
    add({"BestKeeperWithALinearValueOfOneHalf", drawnTable(4, 6, Scale::Linear, {3, 0, 0.5}), none,
         r, "(linear quantities above 1); gene G4 has 0.5 in sample S1", false});
  }
  {
    // Without publishedOnly, the service interface's estimator instead.
    StudyRequest r = requestOf(Measure::NormFinder, 1, 1);
    r.publishedOnly = true;
    add({"PublishedWithTwoGenes", drawnTable(2, 6), none, r,
         "--estimator published: needs at least 3 genes; the table has 2", false});
    r.kMax = 2;  // pairs in one group take four
    add({"PublishedPairsWithThreeGenes", drawnTable(3, 6), none, r,
         "--estimator published: needs at least 4 genes; the table has 3", false});
  }
  {
    StudyRequest r = requestOf(Measure::GeNorm, 2, 3);
    r.everyRow = &everyRow;
    add({"EveryRowOfARange", four, none, r, "--all: writes one size at a time", true});
    r.kMin = r.kMax = 2;
    r.allMeasures = true;
    add({"EveryRowOfAllMeasures", four, none, r,
         "the combined ranking needs every combination's ranks", true});
  }
  {
    StudyRequest r = requestOf(Measure::GeNorm, 1, 2);
    r.bootstrap = -1;
    add({"NegativeBootstrap", four, none, r, "--bootstrap: 0 (none) or more", true});
    r.bootstrap = 5;
    r.jackknife = true;
    add({"BootstrapAndJackknife", four, none, r, "one or the other", true});
    r.jackknife = false;
    r.seed = kMaxResamplingSeed + 1;
    add({"SeedBeyondItsRange", four, none, r, "--seed: 0 to 9223372036854775807", true});
    // The bootstrap count is still 5 here and the seed is back in range. With kMin = 2 there is
    // one size, so the refusal for a range does not apply and the clash with resampling is what
    // remains.
    r.seed = 1;
    r.kMin = 2;
    r.everyRow = &everyRow;
    add({"EveryRowResampled", four, none, r, "resampling ranks the N best", true});
  }
  {
    StudyRequest r = requestOf(Measure::GeNorm, 1, 2);
    r.scale = Scale::Linear;
    add({"ScaleOfAnotherTable", four, none, r,
         "the table was read for --scale ct; the request asks for --scale linear", true});
  }
  for (const bool all : {false, true}) {
    StudyRequest r = requestOf(Measure::BestKeeper, 1, 2);
    r.allMeasures = all;
    r.excludeInconsistent = true;
    r.sdLimit = 0.5;  // the drawn values spread over several cycles
    add({all ? "AllMeasuresWithAnEmptyIndex" : "BestKeeperWithAnEmptyIndex", four, none, r,
         "--exclude-inconsistent: every gene's SD is above --sd-limit 0.5", false});
  }
  // C(70, 35) is about 1.12e20, above the 1.84e19 that 64 bits can count. checkTable is expected
  // to let this one through, and checkStudy to refuse it.
  add({"CountBeyond64Bits", drawnTable(70, 3), none, requestOf(Measure::DeltaCt, 35, 35),
       "-k 35: C(70, 35) combinations do not fit in 64 bits", false});
  return cases;
}

TEST(StudyCheck, RefusesWithTheFirstReasonAndRunStudyFailsWithIt) {
  for (const Refusal& c : refusals()) {
    SCOPED_TRACE(c.name);
    // The same request goes through three entries: checkTable gets no groups and may pass,
    // checkStudy must refuse, and runStudy must fail with that very text. The listed message is
    // only a part, so the full wording is held together by comparing the entries with each other.
    const StudyCheck table = checkTable(c.table, c.request);
    EXPECT_EQ(!table.ok(), c.tableAlone) << table.failure;
    const StudyCheck check = checkStudy(c.table, c.groups, c.request);
    ASSERT_FALSE(check.ok());
    EXPECT_NE(check.failure.find(c.message), std::string::npos) << check.failure;
    EXPECT_EQ(check.aboutTable, c.aboutTable);
    if (c.tableAlone) {
      EXPECT_EQ(table.failure, check.failure);
    }

    const StudyResult result = runStudy(c.table, c.groups, c.request);
    EXPECT_EQ(result.status, StudyStatus::Failed);
    EXPECT_EQ(result.message, check.failure);
    EXPECT_TRUE(result.sizes.empty());
  }
}

// A table of the given rows (six samples each), genes named G1, G2, ...
Table tableOfRows(const std::vector<std::vector<double>>& rows) {
  std::vector<std::string> geneNames, sampleNames;
  std::vector<double> values;
  for (std::size_t g = 0; g < rows.size(); ++g) {
    geneNames.push_back("G" + std::to_string(g + 1));
    values.insert(values.end(), rows[g].begin(), rows[g].end());
  }
  for (int s = 0; s < 6; ++s) sampleNames.push_back("S" + std::to_string(s + 1));
  Table table;
  TableError error;
  EXPECT_TRUE(tableFromMatrix(geneNames, sampleNames, values, {}, Scale::Ct, table, error))
      << error.message;
  return table;
}

TEST(StudyCheck, NamesEachDroppedGeneWhenFewAndCountsThemOtherwise) {
  const double nan = std::nan("");
  const std::vector<double> a{20, 21, 22, 21, 20, 23}, b{25, 24, 26, 25, 27, 24};
  const std::vector<double> missing{20, 21, nan, 21, 20, 23};
  struct Case {
    std::vector<std::vector<double>> rows;
    std::string message;  // all that follows "need at least 2"
  };
  // Five dropped genes are still named one by one, six are counted by reason: the third case drops
  // 5 and names them, the fourth drops 5 + 1 = 6 and counts them. The last two cases also cover
  // the singular and the plural of the repeated genes.
  const Case cases[] = {
      {{a, missing}, " (dropped: G2 with a missing value)"},
      {{a, a, missing}, " (dropped: G2 repeating the values of G1, G3 with a missing value)"},
      {{missing, missing, missing, missing, missing},
       " (dropped: G1 with a missing value, G2 with a missing value, G3 with a missing value, G4 "
       "with a missing value, G5 with a missing value)"},
      {{b, missing, missing, missing, missing, b, missing},
       " (dropped: 5 with a missing value, 1 repeating an earlier gene)"},
      {{a, a, a, missing, missing, missing, missing, missing},
       " (dropped: 5 with a missing value, 2 repeating earlier genes)"},
  };
  for (const Case& c : cases) {
    const Table table = tableOfRows(c.rows);
    const StudyCheck check = checkTable(table, requestOf(Measure::GeNorm, 1, 1));
    const std::string start = std::to_string(table.genes()) + " of " +
                              std::to_string(c.rows.size()) +
                              " genes left with complete values; the measures need at least 2";
    EXPECT_EQ(check.failure, start + c.message);
  }
}

// Every measure runs what it can: BestKeeper, which cannot take values of 0
// or below on the log scale, is left out with its reason, and the combined
// ranking and agreement are made of the other three.
TEST(StudyCheck, AllMeasuresLeaveOutBestKeeperWhereItCannotTakeTheValues) {
  struct Case {
    const char* name;
    Table table;
    Scale scale;
    const char* reason;
  };
  const Case cases[] = {
      {"NegativeCt", drawnTable(4, 6, Scale::Ct, {0, 5, -1.5}), Scale::Ct,
       "gene G1 has -1.5 in sample S6"},
      {"LinearValueOfOneHalf", drawnTable(4, 6, Scale::Linear, {3, 0, 0.5}), Scale::Linear,
       "(linear quantities above 1); gene G4 has 0.5 in sample S1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudyRequest r = requestOf(Measure::GeNorm, 1, 2);
    r.allMeasures = true;
    r.scale = c.scale;
    r.excludeInconsistent = true;  // no index to check without BestKeeper
    // A limit the drawn genes are expected to exceed: if it were still applied without BestKeeper,
    // the run would fail instead of finishing.
    r.sdLimit = 0.01;
    const StudyResult result = runStudy(c.table, {}, r);
    ASSERT_EQ(result.status, StudyStatus::Done) << result.message;
    ASSERT_EQ(result.plan.leftOut.size(), 1u);
    EXPECT_EQ(result.plan.leftOut[0].measure, Measure::BestKeeper);
    EXPECT_NE(result.plan.leftOut[0].reason.find(c.reason), std::string::npos)
        << result.plan.leftOut[0].reason;
    EXPECT_FALSE(result.bestkeeper);
    for (const SizeResult& size : result.sizes) {
      SCOPED_TRACE("k = " + std::to_string(size.k));
      ASSERT_FALSE(size.rows.empty());
      for (const RankedRow& row : size.rows) {
        // The list keeps a place for each of the four measures even when one is left out, so the
        // others do not shift: place 2 is BestKeeper's and holds NaN.
        ASSERT_EQ(row.ranks.size(), 4u);
        EXPECT_TRUE(std::isnan(row.ranks[2]));
        EXPECT_FALSE(row.noScore);
        // The combined value is the geometric mean of the three ranks present, hence a cube root:
        // ranks 1, 2 and 4 give cbrt(8) = 2. A fourth root, or the NaN let in, would fail here.
        EXPECT_NEAR(row.combined, std::cbrt(row.ranks[0] * row.ranks[1] * row.ranks[3]), 1e-12);
      }
      // The agreement is a 4 x 4 matrix stored row by row. Entries 8 to 11 are BestKeeper's row
      // and must all be NaN; on the diagonal, entries 0, 5 and 15 must be numbers and entry 10
      // must not.
      for (int m = 0; m < 4; ++m) {
        EXPECT_TRUE(std::isnan(size.agreement[static_cast<std::size_t>(2 * 4 + m)])) << m;
        EXPECT_EQ(std::isnan(size.agreement[static_cast<std::size_t>(m * 4 + m)]), m == 2) << m;
      }
    }
  }
}

TEST(StudyCheck, ExcludeInconsistentRunsWhileOneGeneIsWithinTheLimit) {
  // G2 alternates between 20 and 20.5, each 0.25 from the mean of 20.25, so its SD is 0.25; G1 and
  // G3 spread more widely. A limit of 0.3 therefore leaves one gene and 0.2 leaves none.
  const Table table = tableOfRows(
      {{20, 21, 22, 21, 20, 23}, {20, 20.5, 20, 20.5, 20, 20.5}, {30, 20, 25, 35, 15, 28}});
  StudyRequest r = requestOf(Measure::BestKeeper, 1, 2);
  r.excludeInconsistent = true;
  r.sdLimit = 0.3;  // G2's SD is 0.25
  EXPECT_TRUE(checkStudy(table, {}, r).ok()) << checkStudy(table, {}, r).failure;
  r.sdLimit = 0.2;
  EXPECT_NE(checkStudy(table, {}, r).failure.find("(the smallest, 0.25, is G2's)"),
            std::string::npos)
      << checkStudy(table, {}, r).failure;
}

// The estimate is a warning for a run of billions of combinations without
// --fast, for the measures that have it; never a timing.
TEST(StudyCheck, WarnsOfALongRunAndHowLongFastWouldTake) {
  struct Case {
    Measure measure;
    bool all, fast;
    int kMin, kMax;
    bool warns;
  };
  // Size 8 alone has over nine billion combinations, while sizes 2 and 3 together come to 2,415 +
  // 54,740 = 57,155 and expect no warning. The delta-Ct case has as many combinations as the first
  // and still expects none.
  const Case cases[] = {
      {Measure::NormFinder, false, false, 8, 8, true},
      {Measure::GeNorm, false, false, 7, 8, true},
      {Measure::BestKeeper, false, false, 1, 8, true},
      {Measure::GeNorm, true, false, 8, 8, true},
      {Measure::NormFinder, false, true, 8, 8, false},
      {Measure::DeltaCt, false, false, 8, 8, false},
      {Measure::NormFinder, false, false, 2, 3, false},
  };
  const Table table = drawnTable(70, 6);  // C(70, 8) = 9,440,350,920
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.all ? "all" : "one measure") + (c.fast ? " --fast" : "") +
                 ", k up to " + std::to_string(c.kMax));
    StudyRequest r = requestOf(c.measure, c.kMin, c.kMax);
    r.allMeasures = c.all;
    r.fast = c.fast;
    const StudyCheck check = checkTable(table, r);
    ASSERT_TRUE(check.ok()) << check.failure;
    std::string warning;
    for (const std::string& w : check.plan.warnings) {
      if (w.find("combinations may take about") != std::string::npos) warning = w;
    }
    EXPECT_EQ(!warning.empty(), c.warns) << warning;
    if (c.warns) {
      EXPECT_NE(warning.find("on 2 threads, with --fast about "), std::string::npos) << warning;
    }
  }
}

// Single genes of geNorm and delta-Ct on a large table: a rough figure for
// the pairwise tables before the run; none for a small table, for the
// measures that build no such table, or for -k 2 alone.
TEST(StudyCheck, WarnsOfLongPairwiseTablesForSingleGenes) {
  struct Case {
    Measure measure;
    int genes, samples, kMin;
    bool withTable;       // geNorm's single genes from the table of deviations
    const char* warning;  // empty: none
  };
  const Case cases[] = {
      {Measure::GeNorm, 30000, 300, 1, true,
       "the pairwise tables of 30,000 genes x 300 samples may take about 78 seconds on 2"},
      {Measure::GeNorm, 30000, 1000, 1, false,
       "without the pairwise table may take about 76 seconds on 2 threads and 303.7 MB"},
      {Measure::GeNorm, 30000, 300, 1, false, ""},
      {Measure::DeltaCt, 30000, 1000, 1, false,
       "x 1,000 samples may take about 67 seconds on 2 threads"},
      {Measure::NormFinder, 30000, 300, 1, false, ""},
      {Measure::GeNorm, 30000, 300, 2, false, ""},
      {Measure::DeltaCt, 30000, 300, 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.genes) + " x " + std::to_string(c.samples) + ", k from " +
                 std::to_string(c.kMin));
    // The largest size is always 2, so the case with kMin 2 is -k 2 alone, with no single genes to
    // score.
    StudyRequest request = requestOf(c.measure, c.kMin, 2);
    // Setting this to the table's gene count is the only difference between the first case and the
    // third, and it alone brings the 78-second figure.
    if (c.withTable) request.pairTableGenes = c.genes;
    const StudyCheck check = checkTable(drawnTable(c.genes, c.samples), request);
    ASSERT_TRUE(check.ok()) << check.failure;
    std::string warning;
    for (const std::string& w : check.plan.warnings) {
      if (w.find("single genes: ") != std::string::npos) warning = w;
    }
    if (*c.warning == '\0') {
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
    }
  }
}

// Multiplying before dividing keeps every step whole, because after step i the value is C(n - k +
// i, i): for C(5, 2), 1 * 4 / 1 = 4, then 4 * 5 / 2 = 10. The product before the division has to
// fit in 64 bits, which holds up to the C(60, 30) used below.
std::uint64_t binomial(int n, int k) {
  std::uint64_t c = 1;
  for (int i = 1; i <= k; ++i) c = c * static_cast<std::uint64_t>(n - k + i) / i;
  return c;
}

TEST(StudyCheck, PlansTheCountOfEveryCombinationOfEachSize) {
  struct Sizes {
    int genes, kMin, kMax;
  };
  // The second range runs up to k = 9 of 9 genes, where a single combination is left. C(60, 30) is
  // about 1.18e17, above 2^53, so a count kept as a double could lose its last digits.
  for (const Sizes s : {Sizes{9, 1, 3}, Sizes{9, 2, 9}, Sizes{40, 5, 5}, Sizes{60, 29, 30}}) {
    SCOPED_TRACE(std::to_string(s.genes) + " genes, k = " + std::to_string(s.kMin) + ".." +
                 std::to_string(s.kMax));
    const Table table = drawnTable(s.genes, 6);
    StudyRequest r = requestOf(Measure::NormFinder, s.kMin, s.kMax);
    r.threads = 3;
    r.memoryMb = 64;
    const StudyCheck check = checkStudy(table, groupsFromLabels({"x", "y", "x", "y", "x", "y"}), r);
    ASSERT_TRUE(check.ok()) << check.failure;
    std::vector<std::uint64_t> expected;
    for (int k = s.kMin; k <= s.kMax; ++k) expected.push_back(binomial(s.genes, k));
    EXPECT_EQ(check.plan.counts, expected);
    EXPECT_EQ(check.plan.threads, 3);
    EXPECT_EQ(check.plan.batchMb, 64.0);
  }
}

}  // namespace
}  // namespace normscan

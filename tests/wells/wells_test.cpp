// Long tables and run exports through the library's reader: one plate in
// every layout reads as the same table and scores the same; replicate
// wells, controls and non-detects follow their stated rules; a file that
// cannot be read says what was expected, where.
#include "wells/wells.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cmath>
#include <fstream>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace normscan {
namespace {

// Opened in binary mode so that line ends arrive as stored. A file that cannot be opened yields an
// empty string, and the test then fails where it reads the table.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NORMSCAN_SOURCE_DIR) + "/tests/wells/plate/" + name,
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// table is meaningful when ok is true and error when it is false; the tests therefore assert ok
// before they look at either.
struct Read {
  bool ok = false;
  Table table;
  TableError error;
};

// Passes the pairs on as sources in the order given, which is also the order in which the tests
// expect files and inputs to be listed. The name stands for a path: nothing is opened here, the
// bytes come with it.
Read readFiles(const std::vector<std::pair<std::string, std::string>>& files,
               const WellRules& rules = {}, Scale scale = Scale::Ct) {
  std::vector<TableSource> sources;
  for (const auto& [name, bytes] : files) sources.push_back({name, bytes});
  Read read;
  ReadingOptions options;
  options.wells = rules;
  read.ok = readTables(sources, options, scale, read.table, read.error);
  return read;
}

Read readText(const std::string& text, const WellRules& rules = {}) {
  return readFiles({{"plate.csv", text}}, rules);
}

// A ZIP archive holding files (name, bytes), as RDML files are written.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty source that libzip grows in memory, so the archive never touches the disk.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // zip_close drops the archive's reference to the source. This extra one keeps the written bytes
  // alive for reading back, and zip_source_free below gives it up.
  zip_source_keep(buffer);
  for (const auto& [name, bytes] : entries) {
    // The last argument 0 leaves the bytes with the caller. libzip reads them when the archive is
    // closed, so entries must outlive zip_close.
    zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_file_add(archive, name.c_str(), entry, ZIP_FL_OVERWRITE);
  }
  // The archive is written into buffer only now; reading buffer before this call would find no
  // entries.
  zip_close(archive);
  std::string out;
  if (zip_source_open(buffer) == 0) {
    char chunk[4096];
    zip_int64_t got = 0;
    // zip_source_read returns 0 at the end and a negative value on an error; both end the loop.
    while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
      out.append(chunk, static_cast<std::size_t>(got));
    }
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// Removes every occurrence found from left to right. The search resumes where the text was cut, so
// "rdml:rdml:x" becomes "x". The prefix must not be empty: find would match it at once and the
// loop would not end.
std::string withoutPrefix(std::string text, const std::string& prefix) {
  for (std::size_t at = 0; (at = text.find(prefix, at)) != std::string::npos;)
    text.erase(at, prefix.size());
  return text;
}

// Every gene's values, row by row, for comparisons and messages.
std::vector<std::vector<double>> valuesOf(const Table& table) {
  // One inner vector per gene, in table order, with the samples in table order too. Comparing two
  // results with EXPECT_EQ is therefore exact in value, shape and order.
  std::vector<std::vector<double>> rows(static_cast<std::size_t>(table.genes()));
  for (int g = 0; g < table.genes(); ++g) {
    for (int s = 0; s < table.samples(); ++s) {
      rows[static_cast<std::size_t>(g)].push_back(table.value(g, s));
    }
  }
  return rows;
}

// The wide file is the reference: its names, values and study result are computed first, and each
// other layout of the plate has to reproduce them exactly.
TEST(Wells, OnePlateInEveryLayoutIsOneTableWithOneResult) {
  const Read wide = readFiles({{"wide.tsv", fixture("wide.tsv")}});
  ASSERT_TRUE(wide.ok) << wide.error.message;
  // A wide table has no wells behind its values, so it carries no summary; a table read from wells
  // must have one.
  ASSERT_EQ(wide.table.wells(), nullptr);
  // The labels are in sample order, so the first two samples are the controls.
  const SampleGroups groups = groupsFromLabels({"control", "control", "treated", "treated"});
  // The same request serves the reference and every layout, so a difference in the results can
  // only come from the tables.
  StudyRequest request;
  request.allMeasures = true;
  request.kMin = 1;
  request.kMax = 2;
  request.threads = 1;
  const StudyResult expected = runStudy(wide.table, groups, request);
  ASSERT_EQ(expected.status, StudyStatus::Done) << expected.message;

  WellRules rules;
  rules.groupColumn = "Group";
  // An empty groupColumn or targetFromName leaves that rule unset. controls and omitted are the
  // wells that the reader should count but keep out of the values; they differ by file although
  // the resulting table does not.
  const struct {
    const char* file;
    const char* format;
    const char* groupColumn;
    const char* targetFromName;
    int controls, omitted;
  } cases[] = {
      {"long.csv", "long table", "Group", "", 0, 0},
      {"quantstudio.txt", "QuantStudio results", "", "", 4, 1},
      {"cfx.csv", "CFX Cq results", "Biological Set Name", "", 8, 0},
      {"sds_rq.txt", "SDS RQ results", "", "", 4, 0},
      {"sds_results.csv", "7500 / SDS results", "", "", 8, 0},
      {"lightcycler.txt", "LightCycler 480", "", "^(.+)_([^_]+)$", 4, 1},
      {"rotorgene.csv", "Rotor-Gene Q", "", "^(\\S+) ", 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Fresh rules for each file, so that a pattern or group column needed by one export does not
    // reach the next.
    WellRules caseRules;
    caseRules.groupColumn = c.groupColumn;
    caseRules.targetFromName = c.targetFromName;
    const Read long_ = readFiles({{c.file, fixture(c.file)}}, caseRules);
    ASSERT_TRUE(long_.ok) << long_.error.line << ": " << long_.error.message;
    const WellSummary* wells = long_.table.wells();
    ASSERT_NE(wells, nullptr);
    // The format is told from the content, and its name is what a user sees in the summary, so the
    // wording is checked as well.
    EXPECT_EQ(wells->formats, std::vector<std::string>{c.format});
    EXPECT_EQ(wells->controls, c.controls);
    EXPECT_EQ(wells->omitted, c.omitted);
    EXPECT_TRUE(wells->flagged.empty());  // duplicates 0.5 cycles apart: not over the limit
    EXPECT_EQ(long_.table.geneNames(), wide.table.geneNames());
    EXPECT_EQ(long_.table.sampleNames(), wide.table.sampleNames());
    // Exact comparison of doubles: the mean of the replicate wells must be the very number in the
    // wide file, not one close to it.
    EXPECT_EQ(valuesOf(long_.table), valuesOf(wide.table));
    // Only two of the files are read with a group column. Their labels are compared through the
    // grouping they produce, so the spelling of a label does not matter.
    if (c.groupColumn[0] != '\0') {
      EXPECT_EQ(groupsFromLabels(wells->groupLabels).group, groups.group);
    }
    const StudyResult result = runStudy(long_.table, groups, request);
    ASSERT_EQ(result.status, StudyStatus::Done) << result.message;
    // The sizes, and below them the rows, are asserted before indexing, because expected is read
    // with the indices of result.
    ASSERT_EQ(result.sizes.size(), expected.sizes.size());
    for (std::size_t k = 0; k < result.sizes.size(); ++k) {
      ASSERT_EQ(result.sizes[k].rows.size(), expected.sizes[k].rows.size());
      for (std::size_t r = 0; r < result.sizes[k].rows.size(); ++r) {
        EXPECT_EQ(result.sizes[k].rows[r].genes, expected.sizes[k].rows[r].genes);
        EXPECT_EQ(result.sizes[k].rows[r].combined, expected.sizes[k].rows[r].combined);
      }
    }
  }
}

TEST(Wells, ReplicateWellsCollapseByTheirRule) {
  // Three wells of A in S1, one 1.5 cycles off; B's two wells agree.
  const std::string text =
      "Sample,Target,Cq\n"
      "S1,A,20\nS1,A,20.25\nS1,A,21.75\nS1,B,18\nS1,B,18.25\n"
      "S2,A,22\nS2,B,19\n";
  const struct {
    ReplicateSummary summary;
    bool dropOutlier;
    double a;
    int droppedLine;
  } cases[] = {
      {ReplicateSummary::Mean, false, 20.666666666666668, 0},
      {ReplicateSummary::Median, false, 20.25, 0},
      // The well furthest from the mean of the others (line 4) leaves.
      {ReplicateSummary::Mean, true, 20.125, 4},
  };
  for (const auto& c : cases) {
    WellRules rules;
    rules.replicates = c.summary;
    rules.dropOutlierWells = c.dropOutlier;
    const Read read = readText(text, rules);
    ASSERT_TRUE(read.ok) << read.error.message;
    EXPECT_EQ(read.table.value(0, 0), c.a);
    // The two wells of B, 18 and 18.25, give 18.125 under all three rules; they are too close for
    // one to be dropped.
    EXPECT_EQ(read.table.value(1, 0), 18.125);
    const WellSummary& w = *read.table.wells();
    // Only A in S1 is flagged. B in S1 spreads by 0.25, and S2 has single wells.
    ASSERT_EQ(w.flagged.size(), 1u);
    EXPECT_EQ(w.flagged[0].target, "A");
    EXPECT_EQ(w.flagged[0].sample, "S1");
    // A flagged group is located by its first well, even when a later one is the outlier.
    EXPECT_EQ(w.flagged[0].line, 2);
    EXPECT_EQ(w.flagged[0].wells, 3);
    // The spread is the largest less the smallest value before any well is dropped: 21.75 - 20. It
    // is reported whether or not the rule drops a well.
    EXPECT_DOUBLE_EQ(w.flagged[0].spread, 1.75);
    EXPECT_EQ(w.flagged[0].droppedWellLine, c.droppedLine);
    // A spread after dropping is checked only where a well was dropped; here 20 and 20.25 remain.
    if (c.dropOutlier) {
      EXPECT_DOUBLE_EQ(w.flagged[0].spreadAfter, 0.25);
    }
  }
}

TEST(Wells, NonDetectsFollowThePolicy) {
  // C never amplifies in S3; S4 misses A and B. Dropping the genes keeps 1
  // gene x 4 samples; dropping the samples keeps 3 genes x 2 samples.
  const std::string text =
      "Sample,Target,Cq\n"
      "S1,A,20\nS1,B,21\nS1,C,30\n"
      "S2,A,20.5\nS2,B,21.5\nS2,C,31\n"
      "S3,A,21\nS3,B,22\nS3,C,Undetermined\nS3,C,NaN\n"
      "S4,A,N/A\nS4,B,\nS4,C,41\n";
  // policy is what the rules ask for and applied what the reader reports to have done. cycles 0
  // sets no upper limit, which is why the 41 of S4 counts as a value in three of the cases.
  struct Case {
    NonDetectPolicy policy;
    double cycles;
    NonDetectPolicy applied;
    std::vector<std::string> genes, samples, droppedSamples;
    std::vector<int> perTarget, perSample;
  };
  // A and B fail in S4 and C fails in S3, so each gene misses a sample: DropGene leaves no gene at
  // all, yet the reading succeeds and all four samples stay. DropSample removes S3 and S4 and
  // keeps 3 x 2 values.
  const Case cases[] = {
      {NonDetectPolicy::DropGene,
       0,
       NonDetectPolicy::DropGene,
       {},
       {"S1", "S2", "S3", "S4"},
       {},
       {1, 1, 1},
       {0, 0, 1, 2}},
      {NonDetectPolicy::DropSample,
       0,
       NonDetectPolicy::DropSample,
       {"A", "B", "C"},
       {"S1", "S2"},
       {"S3", "S4"},
       {1, 1, 1},
       {0, 0, 1, 2}},
      // A Cq of 41 beyond 40 cycles is a non-detect too: S4 has no value left.
      {NonDetectPolicy::DropSample,
       40,
       NonDetectPolicy::DropSample,
       {"A", "B", "C"},
       {"S1", "S2"},
       {"S3", "S4"},
       {1, 1, 2},
       {0, 0, 1, 3}},
      {NonDetectPolicy::FixedCq,
       0,
       NonDetectPolicy::FixedCq,
       {"A", "B", "C"},
       {"S1", "S2", "S3", "S4"},
       {},
       {1, 1, 1},
       {0, 0, 1, 2}},
  };
  for (const Case& c : cases) {
    WellRules rules;
    rules.nonDetects = c.policy;
    rules.cycles = c.cycles;
    const Read read = readText(text, rules);
    // Non-detects are no reading error, not even when they empty the table.
    ASSERT_TRUE(read.ok) << read.error.message;
    const WellSummary& w = *read.table.wells();
    EXPECT_EQ(w.applied, c.applied);
    EXPECT_EQ(read.table.geneNames(), c.genes);
    EXPECT_EQ(read.table.sampleNames(), c.samples);
    EXPECT_EQ(w.droppedSamples, c.droppedSamples);
    // The counts are of gene and sample pairs, not wells: C in S3 has two failed wells and counts
    // once. They are taken before anything is dropped, so S3 and S4 keep their entries after
    // DropSample. With 40 cycles the 41 raises C to 2 and S4 to 3.
    EXPECT_EQ(w.nonDetectsPerTarget, c.perTarget);
    EXPECT_EQ(w.nonDetectsPerSample, c.perSample);
    if (c.policy == NonDetectPolicy::FixedCq) {
      // C in S3 is filled in with 40 although cycles is 0, so the policy has a fill value of its
      // own for that case.
      EXPECT_EQ(read.table.value(2, 2), 40.0);
      ASSERT_FALSE(read.table.warnings().empty());
      // The filled value is the same wherever it is used, so the reader has to warn, and to do so
      // before its other warnings.
      EXPECT_NE(read.table.warnings().front().find("look more constant"), std::string::npos);
    }
  }
  // Where dropping the samples keeps fewer values, the genes go, and the
  // summary says so.
  WellRules rules;
  // DropSample is asked for, but it would keep A and B in S4 and S5 only, 4 values, while dropping
  // B keeps A in five samples.
  rules.nonDetects = NonDetectPolicy::DropSample;
  // B fails in three of five samples: 1 x 5 values against 2 x 2.
  const Read few = readText(
      "Sample,Target,Cq\nS1,A,20\nS1,B,NaN\nS2,A,21\nS2,B,NaN\nS3,A,20\nS3,B,NaN\n"
      "S4,A,22\nS4,B,23\nS5,A,20\nS5,B,24\n",
      rules);
  ASSERT_TRUE(few.ok);
  // applied differs from the policy in the rules here, so a caller has to report this field and
  // not its own setting.
  EXPECT_EQ(few.table.wells()->applied, NonDetectPolicy::DropGene);
  EXPECT_EQ(few.table.geneNames(), std::vector<std::string>{"A"});
}

TEST(Wells, PlatesMergeBySampleAndTarget) {
  // B of S1 is measured on both plates: its wells are replicates. C is on
  // the second plate only.
  const Read read = readFiles({{"p1.csv", "Sample,Target,Cq\nS1,A,20\nS1,B,21\nS2,A,22\nS2,B,23\n"},
                               {"p2.tsv",
                                "Sample\tTarget\tCq\nS1,B\nS1\tB\t22\nS1\tC\t25\n"
                                "S2\tC\t26\n"}});
  ASSERT_FALSE(read.ok);  // "S1,B" is one field of a tab-separated file: no target
  EXPECT_EQ(read.error.file, "p2.tsv");
  EXPECT_EQ(read.error.line, 2);
  const Read merged =
      readFiles({{"p1.csv", "Sample,Target,Cq\nS1,A,20\nS1,B,21\nS2,A,22\nS2,B,23\n"},
                 {"p2.tsv", "Sample\tTarget\tCq\nS1\tB\t22\nS1\tC\t25\nS2\tC\t26\n"}});
  ASSERT_TRUE(merged.ok) << merged.error.message;
  EXPECT_EQ(merged.table.geneNames(), (std::vector<std::string>{"A", "B", "C"}));
  // One well on each plate, 21 and 22, so the mean is 21.5: replicates are gathered across files
  // before they are collapsed.
  EXPECT_EQ(merged.table.value(1, 0), 21.5);
  EXPECT_EQ(merged.table.wells()->files, (std::vector<std::string>{"p1.csv", "p2.tsv"}));
  std::string warnings;
  // Joined into one text because the test cares that both warnings are there, not in which order.
  for (const std::string& w : merged.table.warnings()) warnings += w + "\n";
  EXPECT_NE(warnings.find("p2.tsv: target \"A\" is not on this plate"), std::string::npos);
  EXPECT_NE(warnings.find("p1.csv: target \"C\" is not on this plate"), std::string::npos);
}

const std::string kLightCycler =
    "Experiment: run01  Selected Filter: SYBR Green I / HRM Dye (465-510)\n"
    "Include\tColor\tPos\tName\tCp\tConcentration\tStandard\tStatus\n";

// The pattern's first group is the target. With a second group, as in "^(.+)_([^_]+)$", "GAPDH_S1"
// splits into target GAPDH and sample S1.
WellRules named(const std::string& pattern) {
  WellRules rules;
  rules.targetFromName = pattern;
  return rules;
}

// Pairs of position and target, given directly instead of through readTargetSheet. The file name
// serves the error messages; no such file is opened.
WellRules sheet(std::vector<std::pair<std::string, std::string>> targets) {
  WellRules rules;
  rules.targetSheet = std::move(targets);
  rules.targetSheetFile = "targets.tsv";
  return rules;
}

TEST(Wells, RunExportsNameTheirTargetsFromBlocksAndNames) {
  // Each case states the whole table it should give, with the values by gene and then sample, plus
  // the counts of wells that were set aside. All four runs are built to end in the same numbers,
  // 20 to 23.
  const struct {
    const char* what;
    std::string text;
    WellRules rules;
    std::vector<std::string> genes, samples;
    std::vector<std::vector<double>> values;
    int controls, omitted, flagged;
  } cases[] = {
      // Rotor-Gene: each block's channel is its target; a line that is not a
      // tube's ends the block's rows.
      {"Rotor-Gene blocks",
       "Experiment Information;\nRun Name;run01\n\n"
       "Quantitative analysis of Cycling A.Green;\nNo.;Colour;Name;Type;Ct;% Var\n"
       "1;;S1;Unknown;20;\n2;;S2;Unknown;21;\n3;;water;NTC;;\n4;;S3;Positive Control;25;\n"
       "Threshold;0.05\n\n"
       "Quantitative analysis of Cycling A.Yellow;\nNo.;Colour;Name;Type;Ct;% Var\n"
       "1;;S1;Unknown;22;\n2;;S2;Unknown;23;\n",
       {},
       {"A.Green", "A.Yellow"},
       {"S1", "S2"},
       {{20, 21}, {22, 23}},
       2,
       0,
       0},
      // LightCycler 480: Include False is omitted, an empty Cp did not
      // amplify, a Standard's quantity makes a standard.
      {"LightCycler 480 names",
       kLightCycler + "True\t255\tA1\tA S1\t20\t\t\t\nTrue\t255\tA2\tA S1\t\t\t\t\n"
                      "True\t255\tA3\tA S2\t21\t\t\t\nTrue\t255\tA4\tB S1\t22\t\t\t\n"
                      "True\t255\tA5\tB S2\t23\t\t\t\nFalse\t255\tA6\tB S2\t30\t\t\t\n"
                      "True\t255\tA7\tB std\t15\t1E3\t1E3\t\n",
       named("^(\\S+) (\\S+)$"),
       {"A", "B"},
       {"S1", "S2"},
       {{20, 21}, {22, 23}},
       1,
       1,
       1},
      // LightCycler 480 with a sheet of the positions' targets: the Name is
      // the sample; positions match whatever their zeros.
      {"LightCycler 480 positions",
       kLightCycler + "True\t255\tA1\tS1\t20\t\t\t\nTrue\t255\tA2\tS2\t21\t\t\t\n"
                      "True\t255\tB1\tS1\t22\t\t\t\nTrue\t255\tB2\tS2\t23\t\t\t\n"
                      "True\t255\tC1\tstd\t15\t1E3\t1E3\t\n",
       sheet({{"A01", "A"}, {"A02", "A"}, {"B1", "B"}, {"B2", "B"}}),
       {"A", "B"},
       {"S1", "S2"},
       {{20, 21}, {22, 23}},
       1,
       0,
       0},
      // SDS 2.x RQ results: a run's lines before the header; Avg Ct is one
      // value per detector and sample.
      {"SDS RQ results",
       "SDS 2.3\tRQ Results\nFilename\tstudy.sdm\n\nDetector\tSample\tTask\tAvg Ct\tRQ\n"
       "A\tS1\tUnknown\t20\t1\nA\tS2\tUnknown\t21\t0.5\nA\tNTC\tNTC\tUndetermined\t\n"
       "B\tS1\tUnknown\t22\t1\nB\tS2\tUnknown\t23\t0.5\n",
       {},
       {"A", "B"},
       {"S1", "S2"},
       {{20, 21}, {22, 23}},
       1,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every run goes by the neutral name run.txt, so the format and the separator have to be found
    // in the text itself.
    const Read read = readFiles({{"run.txt", c.text}}, c.rules);
    ASSERT_TRUE(read.ok) << read.error.line << ": " << read.error.message;
    EXPECT_EQ(read.table.geneNames(), c.genes);
    EXPECT_EQ(read.table.sampleNames(), c.samples);
    EXPECT_EQ(valuesOf(read.table), c.values);
    const WellSummary& w = *read.table.wells();
    // A control needs no usable value or target to be counted: the NTC of the SDS run is
    // Undetermined, and the standard at C1 is absent from the target sheet without causing an
    // error.
    EXPECT_EQ(w.controls, c.controls);
    // The omitted well of the LightCycler names holds B in S2 at 30. Had it been averaged with the
    // 23 of that pair, the value would be 26.5.
    EXPECT_EQ(w.omitted, c.omitted);
    // The one flagged group is A in S1 of the LightCycler names: one well reads 20 and its
    // replicate did not amplify. The value stays 20, but the disagreement is reported.
    EXPECT_EQ(static_cast<int>(w.flagged.size()), c.flagged);
  }
}

TEST(Wells, UnreadableFilesSayWhatWasExpectedAndWhere) {
  // Asks for a value column that the file lacks: it has "Ct", which would have been found without
  // the rule. A column named by the user is not replaced by a guess.
  WellRules byName;
  byName.valueColumn = "Cq";
  WellRules grouped;
  grouped.groupColumn = "Group";
  WellRules forcedLong;
  // Forces the long reading on a header that would pass for a wide table, which is what brings out
  // the message about the missing sample column.
  forcedLong.shape = TableShape::Long;
  // One fault per case, each with the place and the text a user would see.
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    WellRules rules;
    // Empty in the cases with a single source; the case with two sources names the file at fault.
    std::string file;
    int line, column;
    std::string message;
  } cases[] = {
      {{{"a.csv", "Sample Name,Detector,Quantity\nS1,A,3\n"}},
       {},
       "",
       1,
       0,
       "a long table needs a sample, a target and a value column; found sample \"Sample Name\" "
       "(column 1), target \"Detector\" (column 2); no value column (looked for Cq, Ct, Cp, Crt, "
       "Cq Mean, Ct Mean, Avg Ct; or name it with --value-column); run exports are told by "
       "their header: QuantStudio and 7500"},
      {{{"a.csv", "Gene,S1,S2\nA,1,2\n"}},
       forcedLong,
       "",
       1,
       0,
       "a long table needs a sample, a target and a value column; found target \"Gene\" (column "
       "1); no sample column"},
      {{{"a.csv", "Sample,Target,Ct,Cq\nS1,A,20,20\n"}},
       {},
       "",
       1,
       0,
       "several columns may hold the value: \"Ct\" (column 3), \"Cq\" (column 4); name one with "
       "--value-column"},
      {{{"a.csv", "Sample,Target,Ct\nS1,A,20\n"}},
       byName,
       "",
       1,
       0,
       "--value-column \"Cq\": the header has no such column; its columns: \"Sample\", "
       "\"Target\", \"Ct\""},
      {{{"a.csv", "Well,Sample,Target,Cq\nA1,S1,A,20\nA2,S1,A,20.1\nA1,S1,A,20\n"}},
       {},
       "",
       4,
       1,
       "well \"A1\" holds sample \"S1\" and target \"A\" twice: here and at line 2"},
      {{{"a.csv", "Sample,Target,Cq,Group\nS1,A,20,x\nS1,B,21,y\n"}},
       grouped,
       "",
       3,
       4,
       "sample \"S1\" is in group \"y\" here and in \"x\" at line 2; a sample has one group"},
      {{{"a.csv", "Sample,Target,Cq\nS1,A,20\nS2,A,21\n"},
        {"b.csv", "Sample,Target,Cq\nS1,B,20\n"}},
       {},
       "a.csv",
       1,
       0,
       "shares no target with the other files (its targets: A)"},
      {{{"a.csv", "Sample,Target,Cq\nS1,A,twenty\n"}},
       {},
       "",
       2,
       3,
       "not a value: expected a number or a non-detect (Undetermined, NaN, N/A, NA, - or empty)"},
      {{{"a.csv", "Sample,Target,Task,Cq\nS1,A,Reference,20\n"}},
       {},
       "",
       2,
       3,
       "unknown well role \"Reference\"; expected Unknown or Unkn"},
      {{{"a.csv", "Sample,Target,Cq\n,A,20\n"}}, {}, "", 2, 1, "the sample is empty"},
      {{{"lc.txt", kLightCycler + "True\t255\tA1\tGAPDH_S1\t20\t\t\t\n"}},
       {},
       "",
       2,
       0,
       "a LightCycler 480 export names each well (Name) but not its target: give "
       "--target-from-name PATTERN"},
      {{{"lc.txt",
         kLightCycler + "True\t255\tA1\tGAPDH_S1\t20\t\t\t\nTrue\t255\tA2\tGAPDHS2\t20\n"}},
       named("^(.+)_([^_]+)$"),
       "",
       4,
       4,
       "the name \"GAPDHS2\" does not match --target-from-name \"^(.+)_([^_]+)$\""},
      {{{"lc.txt", kLightCycler + "yes?\t255\tA1\tGAPDH_S1\t20\n"}},
       named("^(.+)_"),
       "",
       3,
       1,
       "the Include column holds \"yes?\"; expected True or False"},
      {{{"lc.txt", kLightCycler}},
       named("(GAPDH"),
       "",
       0,
       0,
       "--target-from-name \"(GAPDH\": not a regular expression (ECMAScript): "},
      {{{"lc.txt", kLightCycler + "True\t255\tA1\tS1\t20\nTrue\t255\tA2\tS1\t20\n"}},
       sheet({{"A1", "GAPDH"}}),
       "",
       4,
       3,
       "position \"A2\" (\"S1\") is not in --target-sheet \"targets.tsv\""},
      {{{"a.csv", "Sample,Target,Cq\nS1,A,20\n"}},
       sheet({{"A1", "GAPDH"}}),
       "",
       1,
       0,
       "--target-sheet: it applies to a LightCycler 480 or Rotor-Gene export"},
      {{{"lc.txt", kLightCycler}},
       named("GAPDH"),
       "",
       0,
       0,
       "--target-from-name \"GAPDH\": no group: its first group, in parentheses, is the target"},
      {{{"lc.txt", kLightCycler}},
       named(std::string(300, 'x')),
       "",
       0,
       0,
       "--target-from-name: a pattern of at most 256 characters"},
      {{{"a.csv", "Sample,Target,Cq\nS1,A,20\n"}},
       named("(.+)_"),
       "",
       1,
       0,
       "--target-from-name \"(.+)_\": this file is read as a long table, whose targets are a "
       "column"},
      {{{"rg.csv",
         "Quantitative analysis of Cycling A.Green\nNo.,Colour,Name,Type,Ct\n"
         "1,,S1,Calibrator,20\n"}},
       {},
       "",
       3,
       4,
       "unknown well role \"Calibrator\"; expected Unknown or Unkn"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Read read = readFiles(c.files, c.rules);
    // Stops the case here, since the error fields describe nothing after a successful reading.
    ASSERT_FALSE(read.ok);
    EXPECT_EQ(read.error.file, c.file);
    EXPECT_EQ(read.error.line, c.line);
    EXPECT_EQ(read.error.column, c.column);
    // Only the beginning is compared, so a message may go on: after "(ECMAScript): " comes a
    // reason whose wording belongs to the regular expression library.
    EXPECT_EQ(read.error.message.substr(0, c.message.size()), c.message);
  }
}

TEST(Wells, AnRdmlPlateIsTheWideTable) {
  const Read wide = readFiles({{"wide.tsv", fixture("wide.tsv")}});
  ASSERT_TRUE(wide.ok) << wide.error.message;
  const std::string xml = fixture("plate.rdml.xml");
  // Turns names such as rdml:sample into sample, and the declaration xmlns:rdml into a default
  // xmlns. The same document then reaches the reader without prefixes.
  const std::string plain = withoutPrefix(withoutPrefix(xml, "rdml:"), ":rdml");
  // The same plate as bare XML and inside an archive. In the last case the XML has another name
  // and follows a text file, so the reader cannot rely on the usual name or on the first entry.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"XML, prefixed", xml},
      {"XML, default namespace", plain},
      {"archive", zipOf({{"rdml_data.xml", xml}})},
      {"archive of another XML name", zipOf({{"notes.txt", "not xml"}, {"plate.xml", plain}})},
  };
  // The fixture's efficiencies overridden by E = 2: the Cq as read.
  WellRules doubling;
  // log2(2) is exactly 1, so the correction by efficiency changes no bit and the values can be
  // compared with the wide table. All four targets are listed, because one left out would keep the
  // file's own efficiency.
  doubling.efficiencies = {{"GAPDH", 2.0}, {"ACTB", 2.0}, {"B2M", 2.0}, {"RPL13A", 2.0}};
  doubling.efficienciesFile = "e.csv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Read rdml = readFiles({{"plate.rdml", c.bytes}}, doubling);
    ASSERT_TRUE(rdml.ok) << rdml.error.line << ": " << rdml.error.message;
    const WellSummary* wells = rdml.table.wells();
    ASSERT_NE(wells, nullptr);
    EXPECT_EQ(wells->formats, std::vector<std::string>{"RDML 1.2"});
    EXPECT_EQ(wells->wells, 34);    // 32 sample reactions, a control and an excluded one
    EXPECT_EQ(wells->controls, 1);  // the no-template control
    EXPECT_EQ(wells->omitted, 1);   // excl
    EXPECT_EQ(rdml.table.geneNames(), wide.table.geneNames());
    EXPECT_EQ(rdml.table.sampleNames(), wide.table.sampleNames());
    EXPECT_EQ(valuesOf(rdml.table), valuesOf(wide.table));
  }
  // With a plate's long table: merged by sample and target.
  const Read merged = readFiles({{"plate.rdml", xml}, {"long.csv", fixture("long.csv")}}, doubling);
  ASSERT_TRUE(merged.ok) << merged.error.message;
  // Both files hold the same plate, so every pair now has twice the wells and an unchanged mean.
  // The given efficiencies apply to the long table's wells as well.
  EXPECT_EQ(valuesOf(merged.table), valuesOf(wide.table));

  // The file's own efficiencies (GAPDH 1.95, ACTB 2.0, B2M 1.9, RPL13A
  // 1.98): every value is Cq * log2(E); E = 2 leaves the Cq as it is.
  const Read corrected = readFiles({{"plate.rdml", xml}});
  ASSERT_TRUE(corrected.ok) << corrected.error.message;
  const WellSummary& w = *corrected.table.wells();
  // No efficiencies are passed in this reading, so the correction comes from the RDML file alone.
  EXPECT_TRUE(w.corrected);
  EXPECT_EQ(w.efficiencies, (std::vector<double>{1.95, 2.0, 1.9, 1.98}));
  // One source per gene, in gene order; here the file itself is named four times.
  EXPECT_EQ(w.efficiencySources, std::vector<std::string>(4, "plate.rdml"));
  const std::vector<std::vector<double>> cq = valuesOf(wide.table), got = valuesOf(corrected.table);
  for (std::size_t g = 0; g < cq.size(); ++g) {
    for (std::size_t s = 0; s < cq[g].size(); ++s) {
      // The reader must give the same double as this product. For example, a Cq of 20 at E = 1.95
      // becomes 20 * 0.9635, about 19.27.
      EXPECT_EQ(got[g][s], cq[g][s] * std::log2(w.efficiencies[g])) << g << " " << s;
    }
  }
  // A file's efficiencies over the RDML file's, as E or a percentage.
  std::vector<std::pair<std::string, double>> given;
  TableError error;
  // "95 %" stands for 1 + 95 / 100 = 1.95. The header line and the comment line are skipped.
  ASSERT_TRUE(
      readEfficiencies("target\tE\n# from the standard curves\nGAPDH\t95 %\n", given, error))
      << error.message;
  WellRules overridden;
  overridden.efficiencies = given;
  overridden.efficienciesFile = "e.tsv";
  const Read over = readFiles({{"plate.rdml", xml}}, overridden);
  ASSERT_TRUE(over.ok);
  EXPECT_EQ(over.table.wells()->efficiencies, (std::vector<double>{1.95, 2.0, 1.9, 1.98}));
  // The overriding 1.95 equals the file's own value for GAPDH, so the efficiencies alone cannot
  // show which one was used; the source does. Targets absent from the list keep the values of the
  // RDML file.
  EXPECT_EQ(over.table.wells()->efficiencySources[0], "e.tsv");
  // Without efficiencies (a long table): the values as read, bit for bit.
  const Read asRead = readFiles({{"long.csv", fixture("long.csv")}});
  EXPECT_FALSE(asRead.table.wells()->corrected);
  // cq holds the wide table's values, so a long table without efficiencies must pass through with
  // no correction at all.
  EXPECT_EQ(valuesOf(asRead.table), cq);
}

TEST(Wells, EfficiencyFilesReadAsEOrPercent) {
  // The first text mixes comma, semicolon and tab, one to a line. A number from 1 to 3 is E itself
  // and a larger one a percentage, with or without the sign: 95 gives 1.95 and 101.5% gives 2.015.
  // 0.9 is too small for E, and 250 is refused either way.
  const struct {
    std::string text;
    std::vector<std::pair<std::string, double>> expected;
    int line;  // of the error; 0: read
    std::string message;
  } cases[] = {
      {"A,1.9\nB;95\nC\t101.5%\n", {{"A", 1.9}, {"B", 1.95}, {"C", 1.0 + 101.5 / 100.0}}, 0, ""},
      {"Target,Efficiency\n\nA,2\n", {{"A", 2.0}}, 0, ""},
      {"A,1.9\nB,x\n", {}, 2, "expected a target and its efficiency"},
      {"A,0.9\n", {}, 1, "the efficiency of \"A\" is \"0.9\"; expected E (1 to 3"},
      {"A,250\n", {}, 1, "the efficiency of \"A\" is \"250\""},
      {"A,1.9\nA,2\n", {}, 2, "target \"A\" is given twice: here and at line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, double>> got;
    TableError error;
    const bool ok = readEfficiencies(c.text, got, error);
    EXPECT_EQ(ok, c.line == 0) << error.message;
    if (ok) {
      EXPECT_EQ(got, c.expected);
    }
    // Also checked after a success, where the line must still be 0.
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message.substr(0, c.message.size()), c.message);
  }
}

TEST(Wells, TargetSheetsReadAPositionAndItsTarget) {
  // Positions are compared without regard to case or leading zeros, so "a01" repeats "A1". They
  // are handed back as written, though: "B02" stays "B02".
  const struct {
    std::string text;
    std::vector<std::pair<std::string, std::string>> expected;
    int line;  // of the error; 0: read
    std::string message;
  } cases[] = {
      {"Pos\ttarget\nA1\tGAPDH\n# water\nB02;ACTB\n", {{"A1", "GAPDH"}, {"B02", "ACTB"}}, 0, ""},
      {"A1,GAPDH\na01,ACTB\n", {}, 2, "position \"a01\" is given twice: here and at line 1"},
      {"A1,GAPDH\nA2\n", {}, 2, "expected a position (A1, or a tube number) and its target"},
      {"Pos,Target\n", {}, 0, "no position and target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::pair<std::string, std::string>> got;
    TableError error;
    const bool ok = readTargetSheet(c.text, got, error);
    EXPECT_EQ(ok, c.message.empty()) << error.message;
    if (ok) {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message.substr(0, c.message.size()), c.message);
  }
}

TEST(Wells, RdmlReactionsFollowTheirTypesAndCq) {
  const auto rdml = [](const std::string& samples, const std::string& reactions) {
    return "<?xml version=\"1.0\"?>\n<rdml version=\"1.3\" xmlns=\"http://www.rdml.org\">\n" +
           samples + "<experiment id=\"e\"><run id=\"r\">\n" + reactions +
           "</run></experiment></rdml>\n";
  };
  const auto react = [](const std::string& sample, const std::string& target,
                        const std::string& cq) {
    // cq is a whole element or an empty string, which leaves the reaction without a result. The id
    // is the same for every reaction, so replicates and pairs are told by sample and target alone.
    return "<react id=\"1\"><sample id=\"" + sample + "\"/><data><tar id=\"" + target + "\"/>" +
           cq + "</data></react>\n";
  };
  const std::string samples =
      "<sample id=\"a\"><type>unkn</type></sample><sample id=\"b\"><type>unkn</type></sample>"
      "<sample id=\"std1\"><type>std</type></sample><sample id=\"rt\"><type>nrt</type></sample>"
      "<sample id=\"c\"><type>unkn</type><type targetId=\"X\">ntc</type></sample>\n";
  // No cq and a negative cq are reactions that did not amplify; the
  // standard and the controls are counted and left out, sample c's well
  // of X too (its type for X is ntc), not its well of Z.
  const Read read = readFiles(
      {{"a.rdml",
        rdml(samples, react("a", "X", "<cq>20.5</cq>") + react("b", "X", "") +
                          react("a", "Y", "<cq>-1</cq>") + react("b", "Y", "<cq>22</cq>") +
                          react("a", "Z", "<cq>21</cq>") + react("b", "Z", "<cq>23</cq>") +
                          react("std1", "X", "<cq>15</cq>") + react("rt", "X", "<cq>35</cq>") +
                          react("c", "X", "<cq>30</cq>") + react("c", "Z", "<cq>22</cq>"))}});
  ASSERT_TRUE(read.ok) << read.error.line << ": " << read.error.message;
  EXPECT_EQ(read.table.wells()->formats, std::vector<std::string>{"RDML 1.3"});
  // The three are std1, rt and the reaction of c with X.
  EXPECT_EQ(read.table.wells()->controls, 3);
  EXPECT_EQ(read.table.geneNames(), std::vector<std::string>{"Z"});  // X and Y: non-detects
  EXPECT_EQ(read.table.sampleNames(), (std::vector<std::string>{"a", "b", "c"}));
  // X fails in b and Y in a, so both genes are dropped under the default rules. Z has a value in
  // all three samples, including c, whose control type is limited to X.
  EXPECT_EQ(valuesOf(read.table), (std::vector<std::vector<double>>{{21.0, 23.0, 22.0}}));

  const struct {
    std::string bytes;
    int line;
    std::string message;
  } cases[] = {
      {rdml(samples, react("a", "X", "<cq>20.5</cq>")).substr(0, 120), 3, "not well-formed XML: "},
      {rdml(samples, react("d", "X", "<cq>20</cq>")), 5,
       "the reaction's sample \"d\" is not among the file's samples"},
      {rdml(samples, react("a", "X", "<cq>20,5</cq>")), 5, "the cq \"20,5\" is not a number"},
      {rdml("<sample id=\"a\"><type>tissue</type></sample>\n", react("a", "X", "<cq>20</cq>")), 5,
       "sample \"a\" has the unknown type \"tissue\""},
      {rdml(samples, react("std1", "X", "<cq>20</cq>")), 0, "no sample wells"},
      {zipOf({{"readme.txt", "no xml"}}), 0,
       "a ZIP archive is read as RDML, which holds rdml_data.xml or another .xml file; this one "
       "holds \"readme.txt\""},
      {zipOf({{"a.xml", "<?xml version=\"1.0\"?>\n<notes/>"}}), 2,
       "the archive's \"a.xml\" is not RDML: its root element is <notes>, not <rdml>"},
      {zipOf({{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<workbook/>"}}), 0,
       "an Excel workbook (a ZIP archive), not a table or RDML file"},
      {"PK\x03\x04 truncated", 0, "not a readable RDML archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The name ends in .rdml throughout, so what the error says about the content has to come from
    // the bytes.
    const Read bad = readFiles({{"a.rdml", c.bytes}});
    ASSERT_FALSE(bad.ok);
    EXPECT_EQ(bad.error.line, c.line);
    // A prefix again, since the XML parser and the ZIP library may add their own reason at the
    // end.
    EXPECT_EQ(bad.error.message.substr(0, c.message.size()), c.message) << bad.error.message;
  }
}

// Like fixture, but from the directory of the files written in the RDML versions.
std::string rdmlFixture(const std::string& name) {
  std::ifstream in(std::string(NORMSCAN_SOURCE_DIR) + "/tests/wells/rdml/" + name,
                   std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(Wells, RdmlOfEveryVersionReadsAlike) {
  // One plate as each version lays it out: 1.0 names its wells (A1) and
  // its dyes in the target, 1.1 adds the dye elements, 1.2 the samples'
  // annotations, 1.3 a sample type per target and more per reaction. 1.2
  // is 1.3's file without what 1.3 added.
  std::string v12 = withoutPrefix(rdmlFixture("v1_3.xml"), "version=\"1.3\"");
  // Puts the new version attribute in front of the namespace declaration, in the root element that
  // has just lost its "1.3".
  v12.insert(v12.find("xmlns:rdml"), "version=\"1.2\" ");
  // Cuts from the tag through the line feed, so each corrCq element has to close on the line it
  // opens. The loop ends when no such tag is left.
  for (std::size_t at; (at = v12.find("<rdml:corrCq>")) != std::string::npos;)
    v12.erase(at, v12.find('\n', at) + 1 - at);
  // annotated tells whether the version can hold sample annotations; it decides whether the
  // reading by group below should succeed.
  const struct {
    std::string version, bytes;
    bool annotated;
  } cases[] = {
      {"1.0", rdmlFixture("v1_0.xml"), false},
      {"1.1", rdmlFixture("v1_1.xml"), false},
      {"1.2", v12, true},
      {"1.3", rdmlFixture("v1_3.xml"), true},
  };
  WellRules grouped;
  grouped.groupColumn = "condition";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    const Read read = readFiles({{"plate.rdml", c.bytes}});
    ASSERT_TRUE(read.ok) << read.error.line << ": " << read.error.message;
    const WellSummary& w = *read.table.wells();
    EXPECT_EQ(w.formats, std::vector<std::string>{"RDML " + c.version});
    // Three genes in four samples make 12 wells; the control and the omitted well bring the total
    // to 14.
    EXPECT_EQ(w.wells, 14);
    EXPECT_EQ(w.controls, 1);
    EXPECT_EQ(w.omitted, 1);
    EXPECT_EQ(read.table.geneNames(), (std::vector<std::string>{"GAPDH", "ACTB", "MIR21"}));
    EXPECT_EQ(read.table.sampleNames(), (std::vector<std::string>{"S1", "S2", "S3", "S4"}));
    EXPECT_EQ(valuesOf(read.table),
              (std::vector<std::vector<double>>{
                  {20, 20.5, 22, 19.5}, {18, 18.25, 17.5, 18.75}, {25, 26, 24, 27}}));
    // One type per gene, in the order of geneNames.
    EXPECT_EQ(w.targetTypes, (std::vector<std::string>{"ref", "ref", "toi"}));
    // This reading names no group column, so the labels stay empty even where the file has
    // annotations.
    EXPECT_TRUE(w.groupLabels.empty());
    // The groups from the samples' annotations, where the version has them.
    const Read groups = readFiles({{"plate.rdml", c.bytes}}, grouped);
    // The versions without annotations have to fail when a group column is asked for, rather than
    // read without groups.
    ASSERT_EQ(groups.ok, c.annotated) << groups.error.message;
    if (c.annotated) {
      EXPECT_EQ(groups.table.wells()->groupLabels,
                (std::vector<std::string>{"ctrl", "ctrl", "treated", "treated"}));
    } else {
      EXPECT_EQ(groups.error.message,
                "--group-column \"condition\": no sample of this RDML file has an annotation of "
                "that property; its samples have no annotations (RDML 1.2 and later write them: "
                "<annotation> with <property> and <value>)");
    }
  }
}

TEST(Wells, RdmlGroupsComeFromOneAnnotationPerSample) {
  const std::string plate = rdmlFixture("v1_3.xml");
  const auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = plate;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // S1 and S2 are "ctrl", so the first "treated" in the file belongs to S3.
  const std::string s3 = "<rdml:value>treated</rdml:value>";
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    std::string column, file;
    int line;
    std::string message;
  } cases[] = {
      {{{"a.rdml", plate}},
       "tissue",
       "",
       0,
       "--group-column \"tissue\": no sample of this RDML file has an annotation of that "
       "property; the samples' annotations are \"condition\""},
      {{{"a.rdml", edited("<rdml:property>condition</rdml:property>\n      " + s3,
                          "<rdml:property>batch</rdml:property>\n      " + s3)}},
       "condition",
       "",
       20,
       "sample \"S3\" has no annotation \"condition\" (--group-column); the samples' "
       "annotations are \"condition\", \"batch\""},
      {{{"a.rdml", edited(s3, "<rdml:value> </rdml:value>")}},
       "condition",
       "",
       20,
       "the group of sample \"S3\" (its annotation \"condition\") is empty"},
      {{{"a.rdml", plate}, {"b.rdml", edited(s3, "<rdml:value>ctrl</rdml:value>")}},
       "condition",
       "b.rdml",
       20,
       "sample \"S3\" is in group \"ctrl\" here and in \"treated\" at line 20 of a.rdml; a "
       "sample has one group"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    WellRules rules;
    rules.groupColumn = c.column;
    const Read read = readFiles(c.files, rules);
    ASSERT_FALSE(read.ok);
    // The name is filled in for the case with two files, where the message also names the other
    // file of the conflict.
    EXPECT_EQ(read.error.file, c.file);
    EXPECT_EQ(read.error.line, c.line);
    // Compared whole, because the list of annotations at the end of a message is part of what is
    // tested.
    EXPECT_EQ(read.error.message, c.message);
  }
}

TEST(Wells, AZipArchiveIsNeverReadAsText) {
  const std::string archive = zipOf({{"rdml_data.xml", rdmlFixture("v1_1.xml")}});
  WellRules wide;
  // Without a shape the archive would be recognised as RDML; forcing the wide shape asks for text,
  // and the reader has to refuse instead of splitting the bytes into cells.
  wide.shape = TableShape::Wide;
  const Read asWide = readFiles({{"run.rdml", archive}}, wide);
  ASSERT_FALSE(asWide.ok);
  EXPECT_EQ(asWide.error.file, "run.rdml");
  const std::string said = "a ZIP archive is not a wide table of text";
  EXPECT_EQ(asWide.error.message.substr(0, said.size()), said);
  Table table;
  TableError error;
  // The entry point for a single text must refuse the archive with the same message as the one for
  // several sources.
  EXPECT_FALSE(readTable(archive, {}, Scale::Ct, table, error));
  EXPECT_EQ(error.message, asWide.error.message);
  WellRules longer;
  longer.shape = TableShape::Long;
  // RDML counts as a long table, so forcing the long shape still accepts the archive.
  EXPECT_TRUE(readFiles({{"run.rdml", archive}}, longer).ok);
  std::vector<std::pair<std::string, double>> efficiencies;
  // error still holds the refusal from above, so the comparison also shows that this call writes a
  // message of its own.
  EXPECT_FALSE(readEfficiencies(archive, efficiencies, error));
  EXPECT_EQ(error.message, "a ZIP archive, not a text file of targets and their efficiencies");
}

TEST(Wells, EveryFileReadIsNamedWithItsFormatAndSha256) {
  // Digests by coreutils' sha256sum.
  const Read wide = readFiles({{"w.tsv", "Gene\tS1\tS2\nA\t1\t2\nB\t3\t5\n"}});
  ASSERT_TRUE(wide.ok) << wide.error.message;
  ASSERT_EQ(wide.table.inputs().size(), 1u);
  EXPECT_EQ(wide.table.inputs()[0].format, "wide table");
  // The size is that of the bytes passed in: 11 for the header and 6 for each gene line.
  EXPECT_EQ(wide.table.inputs()[0].bytes, 23u);
  EXPECT_EQ(wide.table.inputs()[0].sha256,
            "3a626aece148038d26101441e7a3110191aa98ceb0e58dd4f16fdd48c17e578a");
  const Read plates =
      readFiles({{"a.csv", "Sample,Target,Cq\nS1,GAPDH,20\nS2,GAPDH,21\nS1,ACTB,18\nS2,ACTB,17\n"},
                 {"b.rdml", fixture("plate.rdml.xml")}});
  ASSERT_TRUE(plates.ok) << plates.error.message;
  // One entry per source, in the order given, even though the two plates are merged into one
  // table.
  ASSERT_EQ(plates.table.inputs().size(), 2u);
  EXPECT_EQ(plates.table.inputs()[0].name, "a.csv");
  EXPECT_EQ(plates.table.inputs()[0].format, "long table");
  EXPECT_EQ(plates.table.inputs()[0].sha256,
            "c5d29af6445fbc76e0ea72b430a8b4d615b337e2cd0fb1a7be7b9ee1b00a848b");
  EXPECT_EQ(plates.table.inputs()[1].format, "RDML 1.2");
  // A SHA-256 digest is 32 bytes, or 64 hexadecimal digits. Only the length is checked for the
  // fixture, so editing that file does not break this test.
  EXPECT_EQ(plates.table.inputs()[1].sha256.size(), 64u);
}

TEST(Wells, AWideTableStaysWide) {
  // A label that is also a long table's column name ("Gene", "Sample") is
  // a wide table's label; its errors stay the wide reader's.
  for (const char* label : {"Gene", "Sample", "Target"}) {
    const Read read = readText(std::string(label) + ",S1,S2\nA,1,2\nB,3,x\n");
    ASSERT_FALSE(read.ok);
    EXPECT_EQ(read.error.line, 3);
    EXPECT_EQ(read.error.column, 3);
  }
  // The header names all three columns of a long table, so this reading shows that the stated
  // shape wins over the detected one.
  WellRules wide;
  wide.shape = TableShape::Wide;
  const Read forced = readText("Sample,Target,Cq\nS1,A,20\n", wide);
  ASSERT_FALSE(forced.ok);
  EXPECT_EQ(forced.error.line, 2);  // "A" is no number of sample Target
}

}  // namespace
}  // namespace normscan

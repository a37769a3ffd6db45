// Long tables and run exports through the binary: the table command writes
// the very table the wide file holds, and a command scores a plate's run
// export as it scores the wide table, groups from the file included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"

namespace normscan::test {
namespace {

std::string plate(const std::string& name) {
  return std::string(NORMSCAN_SOURCE_DIR) + "/tests/wells/plate/" + name;
}

// The wide file is passed through the table command once, and its output is the reference that the
// table from each export has to equal byte for byte. The reference is read from the -o file and
// the others from stdout, so both ways of writing are held to the same text.
TEST(Wells, TheTableCommandWritesTheTableEveryCommandScores) {
  TempDir dir;
  const RunOutput wide = runNormscan(dir, {"table", plate("wide.tsv"), "-o", dir.file("w.tsv")});
  ASSERT_EQ(wide.status, 0) << wide.err;
  const std::string expected = readFile(dir.file("w.tsv"));
  EXPECT_EQ(expected.substr(0, expected.find('\n')), "gene\tS1\tS2\tS3\tS4");
  // The LightCycler plate again, its Names the samples and its targets in a
  // sheet of the positions.
  std::string names, sheet = "Pos\ttarget\n";
  const std::string lightCycler = readFile(plate("lightcycler.txt"));
  // Walks the export line by line, with line counting from 1. The file has to end in a newline,
  // since at moves on from the newline just found.
  for (std::size_t at = 0, line = 1; at < lightCycler.size(); ++line) {
    const std::size_t end = lightCycler.find('\n', at);
    std::string text = lightCycler.substr(at, end - at);
    at = end + 1;
    // The first two lines are copied unchanged; from the third on, the lines hold wells.
    if (line > 2) {
      // pos is the start of the third column and name the start of the fourth. For a line with A1
      // and GAPDH_S1 there, the sheet gains "A1<tab>GAPDH", the tab coming along with the
      // position, and the erase removes "GAPDH_" so that S1 alone is left as the name.
      const std::size_t pos = text.find('\t', text.find('\t') + 1) + 1;
      const std::size_t name = text.find('\t', pos) + 1;
      const std::size_t cut = text.find('_', name);
      sheet += text.substr(pos, name - pos) + text.substr(name, cut - name) + "\n";
      text.erase(name, cut + 1 - name);
    }
    names += text + "\n";
  }
  const std::string byPosition = dir.write("lc_names.txt", names);
  const std::string targets = dir.write("targets.tsv", sheet);
  const struct {
    std::string file;
    std::vector<std::string> options;
  } cases[] = {
      {plate("long.csv"), {}},
      {plate("quantstudio.txt"), {}},
      {plate("cfx.csv"), {}},
      {plate("sds_rq.txt"), {}},
      {plate("sds_results.csv"), {}},
      {plate("lightcycler.txt"), {"--target-from-name", "^(.+)_([^_]+)$"}},
      {plate("rotorgene.csv"), {"--target-from-name", "^(\\S+) "}},
      {byPosition, {"--target-sheet", targets}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args{"table", c.file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunOutput run = runNormscan(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    // The summary goes to stderr, which keeps stdout equal to the bare table.
    EXPECT_NE(run.err.find("  wells     "), std::string::npos) << run.err;
  }
  // A sheet that cannot be read names its line.
  const std::string twice = dir.write("twice.tsv", "A1\tGAPDH\nA01\tACTB\n");
  // A1 and A01 name the same well, so the second line is the repeat. The message quotes the
  // position as the sheet spells it.
  const RunOutput bad = runNormscan(dir, {"table", byPosition, "--target-sheet", twice});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("twice.tsv:2: position \"A01\" is given twice"), std::string::npos)
      << bad.err;
}

TEST(Wells, ARunExportScoresAsItsWideTable) {
  TempDir dir;
  const RunOutput wide = runNormscan(dir, {"all", plate("wide.tsv"), "-k", "1-2", "--groups-file",
                                           plate("groups.tsv"), "--format", "json", "-q"});
  ASSERT_EQ(wide.status, 0) << wide.err;
  // The comparison starts at the "results" key because the text before it describes the input, and
  // an export adds a "wells" block there. If the key were absent, substr would throw on npos and
  // fail the test.
  const std::string results = wide.out.substr(wide.out.find("\"results\""));
  const struct {
    const char* file;
    const char* groupColumn;
  } cases[] = {{"long.csv", "Group"}, {"cfx.csv", "Biological Set Name"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const RunOutput run = runNormscan(dir, {"all", plate(c.file), "-k", "1-2", "--group-column",
                                            c.groupColumn, "--format", "json", "-q"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"wells\":{"), std::string::npos);
    EXPECT_EQ(run.out.substr(run.out.find("\"results\"")), results);
  }
}

TEST(Wells, TheSummaryAndJsonTellWhatTheRulesDid) {
  TempDir dir;
  const std::string wells = dir.write("wells.csv",
                                      "Sample,Target,Cq\nS1,A,20\nS1,A,20.25\nS1,A,21.75\n"
                                      "S1,B,18\nS1,B,18.25\nS2,A,22\nS2,B,19\nS2,B,Undetermined\n"
                                      "S3,A,21\nS3,B,NaN\n");
  const RunOutput run =
      runNormscan(dir, {"table", wells, "--drop-outlier-wells", "--non-detects", "drop-sample"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "gene\tS1\tS2\nA\t20.125\t22\nB\t18.125\t19\n");
  for (const char* line :
       {"  wells     10 read\n",
        "  replicates mean of the wells; 2 group(s) spread over 0.5 cycles or with a non-detect: A "
        "in S1 (1.75, well of line 4 left out), B in S2 (0, 1 non-detect)\n",
        "  non-detects 1 sample and target pair(s): per target B 1; per sample S3 1; drop-sample: "
        "sample(s) S3 dropped (keeps more values than dropping the targets)\n"}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << run.err;
  }
  // With a fixed Cq of 38 the pair B in S3 is filled in instead of dropped, so S3 still appears in
  // the counts. S2 counts 0 because its other B well was detected.
  const RunOutput json =
      runNormscan(dir, {"genorm", wells, "--non-detects", "cq=38", "--format", "json", "-q"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"non_detects\":{\"policy\":\"cq\",\"applied\":\"cq\",\"cq\":38,"
                          "\"per_target\":{\"A\":0,\"B\":1},\"per_sample\":{\"S1\":0,\"S2\":0,"
                          "\"S3\":1}"),
            std::string::npos)
      << json.out;
}

TEST(Wells, RdmlTargetTypesAreShownAndAZipArchiveIsNoTextSheet) {
  TempDir dir;
  const std::string v13 = std::string(NORMSCAN_SOURCE_DIR) + "/tests/wells/rdml/v1_3.xml";
  const RunOutput table = runNormscan(dir, {"table", v13, "-o", dir.file("t.tsv")});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.err.find("  targets   reference (ref) GAPDH, ACTB; of interest (toi) MIR21\n"),
            std::string::npos)
      << table.err;
  const RunOutput json = runNormscan(dir, {"genorm", v13, "--format", "json", "-q"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(
      json.out.find("\"target_types\":{\"GAPDH\":\"ref\",\"ACTB\":\"ref\",\"MIR21\":\"toi\"}"),
      std::string::npos)
      << json.out;
  const RunOutput report =
      runNormscan(dir, {"genorm", v13, "--report", dir.file("r.html"), "-o", dir.file("r.tsv")});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_NE(readFile(dir.file("r.html")).find("GAPDH ref, ACTB ref, MIR21 toi"), std::string::npos);
  // A ZIP archive where a text sheet is expected is refused as what it is.
  const std::string zip = dir.write("run.rdml", std::string("PK\x03\x04\x14\0\0\0", 8));
  // The eight archive bytes contain zeros, so the string was built with an explicit length; a
  // plain literal would end at the first zero. Both commands get a valid main input, which leaves
  // the archive as the cause of the failure, and the message has to begin with its path.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"normfinder", plate("wide.tsv"), "--groups-file", zip},
       ": a ZIP archive, not a text sheet of samples and groups"},
      {{"table", v13, "--efficiencies", zip},
       ": a ZIP archive, not a text file of targets and their efficiencies"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const RunOutput run = runNormscan(dir, c.args);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find(zip + c.message), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace normscan::test

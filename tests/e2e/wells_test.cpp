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

TEST(Wells, TheTableCommandWritesTheTableEveryCommandScores) {
  TempDir dir;
  const RunOutput wide = runNormscan(dir, {"table", plate("wide.tsv"), "-o", dir.file("w.tsv")});
  ASSERT_EQ(wide.status, 0) << wide.err;
  const std::string expected = readFile(dir.file("w.tsv"));
  EXPECT_EQ(expected.substr(0, expected.find('\n')), "gene\tS1\tS2\tS3\tS4");
  for (const char* file : {"long.csv", "quantstudio.txt", "cfx.csv"}) {
    SCOPED_TRACE(file);
    const RunOutput run = runNormscan(dir, {"table", plate(file)});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
    EXPECT_NE(run.err.find("  wells     "), std::string::npos) << run.err;
  }
}

TEST(Wells, ARunExportScoresAsItsWideTable) {
  TempDir dir;
  const RunOutput wide = runNormscan(dir, {"all", plate("wide.tsv"), "-k", "1-2", "--groups-file",
                                           plate("groups.tsv"), "--format", "json", "-q"});
  ASSERT_EQ(wide.status, 0) << wide.err;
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

}  // namespace
}  // namespace normscan::test

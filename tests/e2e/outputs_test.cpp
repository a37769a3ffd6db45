// The files the commands for people write, through the real binary: each
// output checked before the table is read, written beside its target and
// renamed into place when complete, so that a failed, interrupted or
// stopped run leaves the previous file (or none) and no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

namespace normscan::test {
namespace {

const char* const kTable = kPeoplesTable;

// A Ct table of `genes` genes and 8 samples, every row distinct.
std::string largeTable(int genes) {
  std::mt19937 rng(99u);
  std::uniform_real_distribution<double> value(18.0, 30.0);
  std::string text = "Gene\tS1\tS2\tS3\tS4\tS5\tS6\tS7\tS8\n";
  for (int g = 0; g < genes; ++g) {
    text += "G" + std::to_string(g);
    for (int s = 0; s < 8; ++s) text += "\t" + std::to_string(value(rng)).substr(0, 6);
    text += "\n";
  }
  return text;
}

struct RefusedCase {
  std::vector<std::string> args;  // after "genorm T"; "T" the table, "L" a link to it
  std::string message;            // after "normscan: error: "
};

// Every output that cannot be written, or would write over the input or
// another output, is refused before the table is read (the table here has
// a value that is no number, which reading would report), and nothing is
// written or left behind.
TEST(CommandOutputs, UnsafeOutputsAreRefusedBeforeTheTableIsRead) {
  TempDir dir;
  const std::string bad = "Gene\tS1\tS2\nA\tx\t2\nB\t3\t4\n";
  dir.write("t.tsv", bad);
  dir.write("g.tsv", "S1\t0\n");
  ASSERT_EQ(symlink("t.tsv", dir.file("l.tsv").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  std::vector<RefusedCase> cases = {
      {{"-o", "t.tsv"}, "-o t.tsv: is the input table"},
      {{"--all", "-k", "2", "-o", "l.tsv"}, "--all -o l.tsv: is the input table"},
      {{"--report", "./t.tsv"}, "--report ./t.tsv: is the input table"},
      {{"--timings", "l.tsv"}, "--timings l.tsv: is the input table"},
      {{"-o", "r.tsv", "--report", "./r.tsv"}, "--report ./r.tsv: is also the file of -o"},
      {{"-o", "r.tsv", "--timings", "r.tsv"}, "--timings r.tsv: is also the file of -o"},
      {{"-o", "missing/r.tsv"}, "-o missing/r.tsv: no such folder"},
      {{"--report", "/proc/r.html"}, "--report /proc/r.html: cannot write there: "},
      {{"--timings", "/dev/full"}, "--timings /dev/full: not a regular file"},
      {{"--timings", "fifo"}, "--timings fifo: not a regular file"},
      {{"-o", "folder"}, "-o folder: not a regular file"},
      {{"--report", "-"}, "--report -: standard output already takes -o"},
  };
  if (geteuid() != 0) {
    // A folder and a file without write permission (which do not stop
    // root).
    ASSERT_EQ(mkdir(dir.file("readonly").c_str(), 0555), 0);
    dir.write("kept.tsv", "kept\n");
    ASSERT_EQ(chmod(dir.file("kept.tsv").c_str(), 0444), 0);
    cases.push_back({{"--timings", "readonly/t.txt"}, "--timings readonly/t.txt: cannot write"});
    cases.push_back({{"-o", "kept.tsv"}, "-o kept.tsv: cannot write there: Permission denied"});
  }
  const std::vector<std::string> before = filesIn(dir);
  for (const RefusedCase& c : cases) {
    std::vector<std::string> args{"genorm", "t.tsv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    Running running = startNormscan(dir, args);
    const RunOutput run = finishNormscan(running, 20000);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, 17 + c.message.size()), "normscan: error: " + c.message) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(dir.file("t.tsv")), bad);
    EXPECT_EQ(filesIn(dir), before);
  }
  // A groups sheet is an input too.
  const RunOutput run =
      runNormscan(dir, {"normfinder", "t.tsv", "--groups-file", "g.tsv", "-o", "g.tsv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "normscan: error: -o g.tsv: is the input file g.tsv\n");
  EXPECT_EQ(readFile(dir.file("g.tsv")), "S1\t0\n");
}

// A write that fails (here at the file-size limit, whose signal would
// otherwise end the run unreported) is named; the file keeps its previous
// contents, and the outputs that could be written are.
TEST(CommandOutputs, AFailedWriteKeepsThePreviousFileAndWritesTheOthers) {
  TempDir dir;
  dir.write("t.tsv", kTable);
  dir.write("big.tsv", largeTable(60));
  dir.write("r.tsv", "old results\n");
  dir.write("r.html", "old report\n");
  // 4 KiB: more than the results and the timings, less than the report.
  const RunOutput some = runNormscan(
      dir,
      {"genorm", "t.tsv", "-o", "r.tsv", "--report", "r.html", "--timings", "t.txt", "--quiet"}, {},
      std::string("ulimit -f 4; ") + kExecBinary);
  EXPECT_EQ(some.status, 1);
  EXPECT_EQ(some.err, "normscan: error: r.html: cannot write the report: File too large\n");
  EXPECT_EQ(readFile(dir.file("r.html")), "old report\n");
  EXPECT_EQ(readFile(dir.file("r.tsv")).rfind("rank\tgene\tstability", 0), 0u)
      << readFile(dir.file("r.tsv"));
  EXPECT_NE(readFile(dir.file("t.txt")).find("time\ttotal\t"), std::string::npos);

  // Every row of 60 genes at k = 3 (34,220 rows) does not fit.
  const RunOutput rows =
      runNormscan(dir, {"genorm", "big.tsv", "--all", "-k", "3", "-o", "r.tsv", "--quiet"}, {},
                  std::string("ulimit -f 4; ") + kExecBinary);
  EXPECT_EQ(rows.status, 1);
  EXPECT_EQ(rows.err, "normscan: error: r.tsv: cannot write the rows: File too large\n");
  EXPECT_EQ(readFile(dir.file("r.tsv")).rfind("rank\tgene\tstability", 0), 0u);
  EXPECT_EQ(filesIn(dir),
            (std::vector<std::string>{"big.tsv", "r.html", "r.tsv", "t.tsv", "t.txt"}));
}

// The first bytes of the temporary file of target in dir have been
// written (the scoring is under way); false after timeoutMs.
bool waitForRows(const TempDir& dir, const std::string& target, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      std::error_code error;
      if (name.rfind("." + target + ".", 0) == 0 && entry.file_size(error) > 0 && !error) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// SIGINT, SIGTERM and SIGHUP while every row is written stop the run
// through its cancel: the message, 128 + the signal, the previous file and
// no temporary file. A second SIGINT ends the run at once, the same way.
TEST(CommandOutputs, SignalsStopTheRunAndLeaveThePreviousFile) {
  struct Case {
    int signal;
    int count;
    const char* message;
  };
  const Case cases[] = {{SIGINT, 1, "normscan: interrupted by SIGINT\n"},
                        {SIGTERM, 1, "normscan: interrupted by SIGTERM\n"},
                        {SIGHUP, 1, "normscan: interrupted by SIGHUP\n"},
                        {SIGINT, 2, "normscan: interrupted by SIGINT\n"}};
  TempDir dir;
  // 100 genes at k = 4: 3,921,225 rows, far more than are written before
  // the signal.
  dir.write("big.tsv", largeTable(100));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    dir.write("all.tsv", "old rows\n");
    Running running = startNormscan(dir, {"genorm", "big.tsv", "--all", "-k", "4", "-o", "all.tsv",
                                          "--quiet", "--threads", "2"});
    ASSERT_TRUE(waitForRows(dir, "all.tsv", 60000));
    for (int i = 0; i < c.count; ++i) kill(running.pid, c.signal);
    const RunOutput run = finishNormscan(running, 60000);
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(readFile(dir.file("all.tsv")), "old rows\n");
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"all.tsv", "big.tsv"}));
  }
}

// With standard output closed, no file of the run takes its descriptor:
// the timings get their records only, and results meant for standard
// output are an error rather than lost. So are results for a pipe nobody
// reads (a FIFO whose only reader closed before the run), which used to end
// the run without a word and leave the report unwritten.
TEST(CommandOutputs, ClosedStandardOutput) {
  TempDir dir;
  dir.write("t.tsv", kTable);
  const RunOutput run =
      runNormscan(dir, {"genorm", "t.tsv", "--timings", "t.txt", "-o", "r.tsv", "--quiet"}, {},
                  std::string(kExecBinary) + " >&-");
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string timings = readFile(dir.file("t.txt"));
  for (const std::string& line : lines(timings)) EXPECT_EQ(line.rfind("time\t", 0), 0u) << line;
  EXPECT_NE(timings.find("time\ttotal\t"), std::string::npos);
  EXPECT_EQ(readFile(dir.file("r.tsv")).rfind("rank\tgene\tstability", 0), 0u);

  const RunOutput lost = runNormscan(dir, {"genorm", "t.tsv", "--timings", "u.txt", "--quiet"}, {},
                                     std::string(kExecBinary) + " >&-");
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.err, "normscan: error: -o -: standard output is closed\n");
  EXPECT_FALSE(fileExists(dir.file("u.txt")));

  const RunOutput unread = runNormscan(
      dir, {"genorm", "t.tsv", "--report", "r.html", "--quiet"}, {},
      std::string("mkfifo out.fifo && exec 4<>out.fifo >out.fifo 4<&- && ") + kExecBinary);
  EXPECT_EQ(unread.status, 1);
  EXPECT_EQ(unread.err,
            "normscan: error: standard output: cannot write the results: Broken pipe\n");
  EXPECT_NE(readFile(dir.file("r.html")).find("<html"), std::string::npos);
}

// Names that hold a tab, a line feed or a quote (quoted cells of a CSV) keep
// every row of --all on one line with its fields, quoted as in the TSV of
// the N best, and reach the summary escaped.
TEST(CommandOutputs, EveryRowKeepsNamesThatHoldSeparatorsInOneField) {
  TempDir dir;
  writeFile(dir.file("t.csv"),
            "Gene,S1,S2,S3,S4\n"
            "\"tab\there\",20.1,20.4,20.2,20.6\n"
            "\"line\nfeed\",25.3,25.1,25.9,25.2\n"
            "\"say \"\"hi\"\"\",18.0,18.7,18.1,18.3\n"
            "plain,30.2,30.0,29.1,30.5\n"
            "\"gone\x1b[31m\",NA,30.0,29.1,30.5\n");
  for (const char* k : {"1", "2"}) {
    SCOPED_TRACE(std::string("k = ") + k);
    const RunOutput run = runNormscan(
        dir, {"genorm", dir.file("t.csv"), "-k", k, "--all", "-o", dir.file("all.tsv")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "a raw escape in the summary";
    EXPECT_NE(run.err.find("gone\\x1B[31m"), std::string::npos) << run.err;
    const std::string rows = readFile(dir.file("all.tsv"));
    const std::size_t expected = std::string(k) == "1" ? 4 : 6;
    std::size_t lines = 0;
    bool inQuotes = false;
    std::size_t tabs = 0;
    for (const char c : rows) {
      if (c == '"') inQuotes = !inQuotes;
      if (inQuotes) continue;
      if (c == '\t') ++tabs;
      if (c == '\n') {
        ++lines;
        EXPECT_EQ(tabs, std::string(k) == "1" ? 1u : 2u) << "line " << lines;
        tabs = 0;
      }
    }
    EXPECT_EQ(lines, expected + 1);  // and the header
    EXPECT_NE(rows.find("\"tab\there\""), std::string::npos);
    EXPECT_NE(rows.find("\"say \"\"hi\"\"\""), std::string::npos);
  }
}

}  // namespace
}  // namespace normscan::test

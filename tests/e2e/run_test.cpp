// The command-line contract of the binary: usage, validation, the error log,
// the meta log, the lock file and the caught signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"

namespace normscan::test {
namespace {

// Four genes, four samples (method 1).
const char* kTable =
    "preamble line one\n"
    "preamble\tline two\n"
    "Name\tid\ts1\ts2\ts3\ts4\n"
    "G1\t1\t20\t21\t22\t23\n"
    "G2\t2\t25\t25\t26\t28\n"
    "G3\t3\t30\t32\t31\t33\n"
    "G4\t4\t18\t22\t19\t25\n";

const char* kUsage =
    "How to run: \n"
    "  ./main [algo] [combLen] [fileName] [outFileName] [errFileName] [metaFileName] [mirs] "
    "[samples] [method] [groups*]\n"
    "    algo: 1 - GeNorm, 2 - NormFinder, 3 - BestKeeper\n"
    "    combLen: combination length\n"
    "    fileName: input file name (formatted correctly)\n"
    "    outFileName: output file name (does not have to exist)\n"
    "    errFileName: error file name (does not have to exist)\n"
    "    metaFileName: meta file name (does not have to exist)\n"
    "    mirs: number of mirs\n"
    "    samples: number of samples\n"
    "    method: 1 - qPCR (log), 2 - seq-uarray (expr)\n"
    "    groups (only for NormFinder): group division in form: 001112222\n";

struct Fixture : ::testing::Test {
  TempDir dir;
  // Has to stay declared after dir: members are initialised in declaration order, and this path is
  // built from dir.
  std::string input = dir.file("input.tsv");
  void SetUp() override { writeFile(input, kTable); }
  std::vector<std::string> args(int algorithm, int k, int mirs = 4, int samples = 4, int method = 1,
                                const std::string& groups = "") {
    return standardArgs(dir, algorithm, k, input, mirs, samples, method, groups);
  }
};

using UsageTest = Fixture;

// The cases are no arguments, eight arguments, and nine with algorithm 2, which also needs its
// groups as the tenth. Usage ends with status 0, unlike a rejected value, which gives 255.
TEST_F(UsageTest, TooFewArgumentsOrMissingGroupsPrintTheUsageText) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"1", "1", "in", "out", "err", "meta", "4", "4"},
      {"2", "1", "in", "out", "err", "meta", "4", "4", "1"},
  };
  for (const auto& arguments : cases) {
    // Planted before each run, since otherwise the check that the lock file is gone would pass
    // even if the binary had not touched it.
    writeFile(dir.file("lock"), "locked\n");
    const RunOutput run = runNormscan(dir, arguments);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kUsage);
    // The usage path ends like a run: the lock-file path is removed.
    EXPECT_FALSE(fileExists(dir.file("lock")));
    EXPECT_FALSE(fileExists(dir.file("meta.log")));
  }
}

TEST_F(UsageTest, NineArgumentsStartARunForGeNormAndBestKeeper) {
  for (const int algorithm : {1, 3}) {
    const RunOutput run = runNormscan(dir, args(algorithm, 1));
    EXPECT_EQ(run.status, 0) << run.out;
    // One gene out of four gives C(4,1) = 4 combinations. The line also proves that a run took
    // place, because the usage text ends with status 0 too.
    EXPECT_NE(run.out.find("Combination number: 4\n"), std::string::npos);
  }
}

using ValidationTest = Fixture;

// Cases with several faults pin the order of the checks: with algorithm 4 and method 3 the
// algorithm is reported, and with five group digits and combination length 0 the groups are. The
// large numbers guard against narrowing: 4294967297 is 2^32 + 1 and would become a valid length of
// 1 if cut to 32 bits, and 3000000000 is above the largest 32-bit int, 2147483647.
TEST_F(ValidationTest, EachFailureHasItsMessageAndStatus) {
  // {argument position, new text} changes to the valid k = 1 geNorm run.
  struct Case {
    std::vector<std::pair<int, std::string>> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{1, "4"}}, "Incorrect algorithm number!"},
      {{{1, "0"}}, "Incorrect algorithm number!"},
      {{{1, "x"}}, "Incorrect algorithm number!"},
      {{{1, "99999999999"}}, "Incorrect algorithm number!"},
      {{{1, "4"}, {9, "3"}}, "Incorrect algorithm number!"},
      {{{1, "2"}, {10, "001"}}, "Incorrect groups length!"},
      {{{1, "2"}, {10, "00110"}, {2, "0"}}, "Incorrect groups length!"},
      {{{2, "0"}}, "Incorrect combination length!"},
      {{{2, "5"}}, "Incorrect combination length!"},
      {{{2, "-1"}}, "Incorrect combination length!"},
      {{{2, "two"}}, "Incorrect combination length!"},
      {{{2, "4294967297"}}, "Incorrect combination length!"},
      {{{9, "3"}}, "Incorrect method number!"},
      {{{9, "0"}}, "Incorrect method number!"},
      {{{9, ""}}, "Incorrect method number!"},
      {{{7, "many"}}, "Incorrect mir number!"},
      {{{7, "3000000000"}}, "Incorrect mir number!"},
      {{{8, "-1"}}, "Incorrect sample number!"},
      {{{8, "x"}}, "Incorrect sample number!"},
      {{{3, "missing.tsv"}}, "Input file does not exist!"},
  };
  for (const Case& c : cases) {
    // The error log is appended to, so a directory shared by the cases would collect earlier
    // messages and break the one-entry check below.
    TempDir run_dir;
    // Groups are passed although algorithm 1 does not need them, so that position 10 exists in the
    // vector when a case switches to algorithm 2 and overwrites it.
    std::vector<std::string> arguments =
        standardArgs(run_dir, 1, 1, input, 4, 4, 1, std::string("0000"));
    for (const auto& [position, text] : c.change) {
      arguments[static_cast<std::size_t>(position - 1)] = position == 3 ? run_dir.file(text) : text;
    }
    // Old text is planted so that the empty meta log expected below proves the run truncated it,
    // even though the arguments were rejected.
    writeFile(run_dir.file("meta.log"), "old content\n");
    const RunOutput run = runNormscan(run_dir, arguments);
    SCOPED_TRACE(c.message + " / " + arguments[0] + " " + arguments[1]);
    EXPECT_EQ(run.status, 255);
    // Takes the final line; the search starts at size() - 2 to pass over the closing newline. For
    // "a\nb\n" it starts at index 2, finds the newline at 1 and yields "b\n". With a single line
    // rfind gives npos, and npos + 1 wraps to 0, so the whole output is taken.
    const std::string last = run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1);
    EXPECT_EQ(last, "ERROR: " + c.message + "\n");
    expectErrorLog(readFile(run_dir.file("err.log")), {c.message});
    EXPECT_EQ(readFile(run_dir.file("meta.log")), "");
    EXPECT_FALSE(fileExists(run_dir.file("lock")));
    EXPECT_FALSE(fileExists(run_dir.file("out.tsv")));
  }
}

TEST_F(ValidationTest, FailuresAfterReadingKeepTheFileReadRecord) {
  // In the first table G2 repeats G1's values and G3 holds a negative one, which leaves one row.
  // In the second, n/a spoils G3 and leaves two. There k = 3 still fits the 3 declared genes, so
  // it is the count after filtering that rejects it.
  struct Case {
    std::string table;
    int mirs, samples, k;
    std::string message;
  };
  const std::string head = "a\nb\nName\tid\ts1\ts2\n";
  // Each fails once the table is read and filtered.
  const std::vector<Case> cases = {
      // One usable row after filtering.
      {head + "G1\t1\t20\t21\nG2\t2\t20\t21\nG3\t3\t-1\t2\n", 3, 2, 1, "Too few MiRs!"},
      // Two usable rows, three asked for.
      {head + "G1\t1\t20\t21\nG2\t2\t22\t21\nG3\t3\tn/a\t2\n", 3, 2, 3,
       "Incorrect combination length!"},
  };
  for (const Case& c : cases) {
    TempDir run_dir;
    writeFile(run_dir.file("in.tsv"), c.table);
    const RunOutput run = runNormscan(
        run_dir, standardArgs(run_dir, 3, c.k, run_dir.file("in.tsv"), c.mirs, c.samples, 1));
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.find("ERROR: " + c.message + "\n"), std::string::npos) << run.out;
    expectErrorLog(readFile(run_dir.file("err.log")), {c.message});
    const std::string meta = readFile(run_dir.file("meta.log"));
    // With start position 0, rfind can match at the very beginning alone, so this tests a prefix;
    // the newline count then rules out a second record.
    EXPECT_EQ(meta.rfind("time\tfileread\t", 0), 0u) << meta;
    EXPECT_EQ(std::count(meta.begin(), meta.end(), '\n'), 1) << meta;
    EXPECT_FALSE(fileExists(run_dir.file("lock")));
  }
}

// A read that fails (the file holds more rows or more values than declared)
// leaves the meta log empty: the fileread record is written only once the
// table is read, and the log of an earlier run is truncated.
TEST_F(ValidationTest, ReadFailureLeavesTheMetaLogEmpty) {
  struct Case {
    std::string table;
    std::string message;
  };
  const std::string head = "a\nb\nName\tid\ts1\ts2\n";
  const std::vector<Case> cases = {
      {head + "G1\t1\t20\t21\t7\nG2\t2\t22\t21\n",
       "Input file has more columns than the sample number!"},
      {head + "G1\t1\t20\t21\nG2\t2\t22\t21\nG3\t3\t20\t2\n",
       "Input file has more rows than the mir number!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir run_dir;
    writeFile(run_dir.file("in.tsv"), c.table);
    writeFile(run_dir.file("meta.log"), "old content\n");
    const RunOutput run =
        runNormscan(run_dir, standardArgs(run_dir, 3, 1, run_dir.file("in.tsv"), 2, 2, 1));
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.find("\nERROR: " + c.message + "\n"), std::string::npos) << run.out;
    expectErrorLog(readFile(run_dir.file("err.log")), {c.message});
    EXPECT_EQ(readFile(run_dir.file("meta.log")), "");
    EXPECT_FALSE(fileExists(run_dir.file("lock")));
    EXPECT_FALSE(fileExists(run_dir.file("out.tsv")));
  }
}

// C(200,100) is about 9 * 10^58, far above the 1.8 * 10^19 that 64 bits can hold, so a wrapped
// count could pass for a workable one.
TEST_F(ValidationTest, TooManyCombinationsFailsInsteadOfWrapping) {
  std::string table = "a\nb\nName\tid\ts1\n";
  // The values 1 to 200 are positive and distinct, so no row repeats another or holds a negative,
  // and k = 100 stays within the gene count.
  for (int g = 0; g < 200; ++g)
    table += "G" + std::to_string(g) + "\t0\t" + std::to_string(g + 1) + "\n";
  writeFile(input, table);
  const RunOutput run = runNormscan(dir, args(1, 100, 200, 1));
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("ERROR: Too many combinations!\n"), std::string::npos);
  expectErrorLog(readFile(dir.file("err.log")), {"Too many combinations!"});
}

TEST_F(ValidationTest, TwoFailingRunsAppendTwoLines) {
  runNormscan(dir, args(7, 1));
  runNormscan(dir, args(1, 1, 4, 4, 5));
  expectErrorLog(readFile(dir.file("err.log")),
                 {"Incorrect algorithm number!", "Incorrect method number!"});
}

TEST_F(ValidationTest, LeadingIntegersAndHugeDeclaredSizes) {
  // "1x" reads as 1; a declared size far beyond the file costs nothing.
  std::vector<std::string> arguments = args(1, 1, 2000000000, 4);
  arguments[0] = "1x";
  const RunOutput run = runNormscan(dir, arguments);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Mir Number: 2000000000\n"), std::string::npos);
  EXPECT_NE(run.out.find(" after filtering MIRS: 4, SAMPLES: 4\n"), std::string::npos);
  // Two billion still fits a 32-bit int, so the declared sizes themselves are accepted. The rows
  // hold four values instead of the declared number, too few count as usable, and the run fails
  // after filtering.
  const RunOutput wide = runNormscan(dir, args(1, 1, 2000000000, 2000000000));
  EXPECT_EQ(wide.status, 255);
  EXPECT_NE(wide.out.find("ERROR: Too few MiRs!\n"), std::string::npos);
}

TEST_F(ValidationTest, GroupEchoAndParameterEcho) {
  TempDir run_dir;
  // G1 and G2 share the id 1 and their values in s2 to s8, yet the expected text keeps both: a
  // partial match does not make a duplicate.
  std::string table = "a\nb\nName\tid\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\ts9\n";
  table += "G1\t1\t1\t2\t3\t4\t5\t6\t7\t8\t9\nG2\t1\t2\t2\t3\t4\t5\t6\t7\t8\t1\n";
  writeFile(run_dir.file("in.tsv"), table);
  const RunOutput run = runNormscan(
      run_dir, standardArgs(run_dir, 2, 1, run_dir.file("in.tsv"), 2, 9, 1, "001112222"));
  // The two zeros in 001112222 give the first group size of 2, and one gene out of two gives 2
  // combinations. The text stops at "Device: " because what follows depends on the machine, hence
  // the comparison of a prefix below.
  const std::string expected =
      "groups: \n0 0 1 1 1 2 2 2 2 \nAlgorithm: NormFinder (2)\nCombination Length: 1\n"
      "File Name: " +
      run_dir.file("in.tsv") + "\nOutput File Name: " + run_dir.file("out.tsv") +
      "\nError File Name: " + run_dir.file("err.log") +
      "\nMir Number: 2\nSample Number: 9\nMethod: qPCR (log)\n+ File read\n"
      "before filtering MIRS: 2, SAMPLES: 9\nMIRS after filtering: 2\n"
      " after filtering MIRS: 2, SAMPLES: 9\nCombination number: 2\nFirst group size: 2\n"
      "+ Indeces calculated\n\nDevice: ";
  EXPECT_EQ(withoutCudaErrors(run.out).substr(0, expected.size()), expected);
}

using LockTest = Fixture;

// A run of seconds on two threads: 200 genes at k = 3 (1,313,400
// combinations), long past the moment its lock file appears.
struct LongRun {
  // Held by reference, so the directory has to outlive this object and the run started from it.
  // The signal test drops its LongRun at once, while run_dir keeps the files.
  TempDir& dir;
  std::vector<std::string> arguments;
  explicit LongRun(TempDir& d) : dir(d) {
    std::mt19937 rng(1703u);
    writeFile(dir.file("long.tsv"), randomTableText(rng, 200, 8, 1));
    arguments = standardArgs(dir, 1, 3, dir.file("long.tsv"), 200, 8, 1);
  }
  // The thread count is fixed so that a machine with many cores does not finish before a test has
  // seen the lock file or sent its signal.
  Running start() const { return startNormscan(dir, arguments, {{"OMP_NUM_THREADS", "2"}}); }
};

TEST_F(LockTest, LockFileExistsDuringARunAndNotAfter) {
  const LongRun work(dir);
  // A leftover lock does not stop a new run; its text is replaced. The loop below therefore
  // compares the content, since the stale file would satisfy a check for existence at once.
  writeFile(dir.file("lock"), "stale\n");
  Running running = work.start();
  for (int i = 0; i < 2000 && readFile(dir.file("lock")) != "locked\n"; ++i) usleep(5000);
  EXPECT_EQ(readFile(dir.file("lock")), "locked\n");
  const RunOutput run = finishNormscan(running, 120000);
  EXPECT_EQ(run.status, 0) << run.out;
  const std::string meta = readFile(dir.file("meta.log"));
  EXPECT_NE(meta.find("time\ttotal\t"), std::string::npos) << meta;
  EXPECT_FALSE(fileExists(dir.file("lock")));
  EXPECT_TRUE(nothingLoggedButCudaErrors(dir.file("err.log")));
}

// The subdirectory "no" is not created, so the lock file cannot be made. Equality on the output
// shows that nothing is printed before this message, which lacks the usual "ERROR: " prefix, and
// the absent meta log shows that the lock comes before that log.
TEST_F(LockTest, LockDirectoryThatDoesNotExist) {
  const RunOutput run = runNormscan(dir, args(1, 1), {{"NORMSCAN_LOCK_FILE", dir.file("no/lock")}});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.out, "Cannot create lock file!\n");
  expectErrorLog(readFile(dir.file("err.log")), {"Cannot create lock file!"});
  EXPECT_FALSE(fileExists(dir.file("meta.log")));
}

TEST_F(LockTest, CaughtSignalsEndTheRunInOrder) {
  struct Case {
    int signal;
    std::string message;
  };
  // The numbers are those of Linux on x86 and ARM; SIGUSR1 and SIGUSR2 differ on some other
  // systems, such as macOS.
  const std::vector<Case> cases = {
      {SIGTERM, "Signal \"Terminated\" (15) caught..."},
      {SIGINT, "Signal \"Interrupt\" (2) caught..."},
      {SIGHUP, "Signal \"Hangup\" (1) caught..."},
      {SIGQUIT, "Signal \"Quit\" (3) caught..."},
      {SIGALRM, "Signal \"Alarm clock\" (14) caught..."},
      {SIGUSR1, "Signal \"User defined signal 1\" (10) caught..."},
      {SIGUSR2, "Signal \"User defined signal 2\" (12) caught..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir run_dir;
    Running running = LongRun(run_dir).start();
    // The handler is in place before the lock file is made; the run then
    // goes on for seconds.
    ASSERT_TRUE(waitForFile(run_dir.file("lock")));
    kill(running.pid, c.signal);
    const RunOutput run = finishNormscan(running, 10000);
    // Status 1 tells a caught signal from a rejected input, which ends with 255; the lock file is
    // removed in both cases.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(c.message + "\n"), std::string::npos) << run.out;
    // The run is past the device setup, whose CUDA errors (the CUDA build
    // without a GPU) come first.
    expectErrorLog(withoutCudaErrors(readFile(run_dir.file("err.log"))), {c.message});
    EXPECT_FALSE(fileExists(run_dir.file("lock")));
  }
}

}  // namespace
}  // namespace normscan::test

// The positional interface under mpirun: one rank and three give the same
// result file, standard output and meta-log stages as the process started
// on its own, for every measure, k = 1 to 3, one batch and many; a rank
// that fails or dies, and a signal to the run, end it the way a single
// process ends, never with a partial file reported as complete. The
// commands for people give under mpirun what they give on their own, the
// N best merged from every rank's or every row in order, and report a
// rank's failure.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "random_table.hpp"

namespace normscan::test {
namespace {

Launcher mpirun(int ranks) {
  Launcher launcher = {NORMSCAN_MPIEXEC,  "-np",       std::to_string(ranks),
                       "--oversubscribe", "--bind-to", "none"};
  if (geteuid() == 0) launcher.push_back("--allow-run-as-root");
  return launcher;
}

// Two threads a rank: three ranks share the machine with the other tests.
const Env kThreads = {{"OMP_NUM_THREADS", "2"}};

Env with(Env env, const std::string& name, const std::string& value) {
  env.emplace_back(name, value);
  return env;
}

// Standard output without the lines of measured memory, which differ
// between any two runs.
std::string withoutMemoryLines(const std::string& text) {
  std::istringstream in(text);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Used: ", 0) == 0 || line.rfind("Free: ", 0) == 0 ||
        line.rfind("Total: ", 0) == 0 || line.rfind("Prop total global memory: ", 0) == 0) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

std::vector<std::string> metaStages(const std::string& path) {
  std::istringstream in(readFile(path));
  std::vector<std::string> stages;
  for (std::string line; std::getline(in, line);) {
    const std::size_t tab = line.find('\t');
    stages.push_back(line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1));
  }
  return stages;
}

struct Case {
  int algorithm;
  int method;
};

class UnderMpirun : public ::testing::TestWithParam<Case> {};

TEST_P(UnderMpirun, OneAndThreeRanksGiveTheFilesOfOneProcess) {
  const Case c = GetParam();
  constexpr int kGenes = 23, kSamples = 6;
  const unsigned seed = 1500u + static_cast<unsigned>(c.algorithm * 10 + c.method);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  TempDir dir;
  writeFile(dir.file("in.tsv"), randomTableText(rng, kGenes, kSamples, c.method));
  for (int k = 1; k <= 3; ++k) {
    for (const char* freeMb : {"", "0.002"}) {
      if (k == 1 && *freeMb != '\0') continue;  // no batches
      SCOPED_TRACE("k " + std::to_string(k) + (*freeMb != '\0' ? ", many batches" : ""));
      const std::vector<std::string> args =
          standardArgs(dir, c.algorithm, k, dir.file("in.tsv"), kGenes, kSamples, c.method,
                       c.algorithm == 2 ? "001122" : "");
      const Env env = *freeMb != '\0' ? with(kThreads, "NORMSCAN_FREE_MB", freeMb) : kThreads;
      const RunOutput alone = runNormscan(dir, args, env);
      ASSERT_EQ(alone.status, 0) << alone.out;
      const std::string result = readFile(dir.file("out.tsv"));
      const std::vector<std::string> stages = metaStages(dir.file("meta.log"));
      for (const int ranks : {1, 3}) {
        SCOPED_TRACE(std::to_string(ranks) + " ranks");
        const RunOutput run = runNormscanUnder(mpirun(ranks), dir, args, env);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_TRUE(readFile(dir.file("out.tsv")) == result) << "result file differs";
        EXPECT_EQ(withoutMemoryLines(run.out), withoutMemoryLines(alone.out));
        EXPECT_EQ(metaStages(dir.file("meta.log")), stages);
        EXPECT_FALSE(fileExists(dir.file("lock")));
        EXPECT_FALSE(fileExists(dir.file("err.log")));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryMeasure, UnderMpirun,
                         ::testing::Values(Case{1, 1}, Case{2, 2}, Case{3, 1}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           return "algorithm" + std::to_string(param.param.algorithm) + "_method" +
                                  std::to_string(param.param.method);
                         });

// A table that keeps three ranks busy for a few seconds: geNorm, k = 3.
struct LongRun {
  TempDir dir;
  std::vector<std::string> args;
  LongRun() {
    std::mt19937 rng(1501);
    writeFile(dir.file("in.tsv"), randomTableText(rng, 300, 50, 1));
    args = standardArgs(dir, 1, 3, dir.file("in.tsv"), 300, 50, 1);
  }
  std::string errorLog() const { return readFile(dir.file("err.log")); }
};

TEST(UnderMpirunFailure, AFailedRankIsReportedByRankZero) {
  LongRun run;
  const RunOutput out =
      runNormscanUnder(mpirun(3), run.dir, run.args, with(kThreads, "NORMSCAN_FAIL_RANK", "2"));
  EXPECT_EQ(out.status, 255);
  const std::string message = "Rank 2 failed: out of memory!";
  EXPECT_NE(out.out.find("\nERROR: " + message + "\n"), std::string::npos) << out.out;
  const std::string log = run.errorLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_NE(log.find(" " + message + "\n"), std::string::npos) << log;
  EXPECT_FALSE(fileExists(run.dir.file("lock")));
  const std::vector<std::string> stages = metaStages(run.dir.file("meta.log"));
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "algorithm"), 0);
}

TEST(UnderMpirunFailure, ARankThatDiesFailsTheRun) {
  LongRun run;
  // mpirun ends the other ranks with SIGTERM, and with SIGKILL one second
  // later; on a machine as busy as a parallel test run, rank 0 gets three.
  Launcher launcher = mpirun(3);
  launcher.insert(launcher.begin() + 1, {"--mca", "odls_base_sigkill_timeout", "3"});
  const RunOutput out =
      runNormscanUnder(launcher, run.dir, run.args, with(kThreads, "NORMSCAN_FAIL_RANK", "2:kill"));
  EXPECT_NE(out.status, 0);
  // Rank 0 reports the signal it gets.
  const std::string message = "Signal \"Terminated\" (15) caught...";
  EXPECT_NE(out.out.find(message), std::string::npos) << out.out;
  EXPECT_NE(run.errorLog().find(message), std::string::npos);
  EXPECT_FALSE(fileExists(run.dir.file("lock")));
}

TEST(UnderMpirunFailure, ASignalToTheRunIsCaughtByRankZero) {
  LongRun run;
  Running running = startNormscanUnder(mpirun(3), run.dir, run.args, kThreads);
  // Once the result file has rows the ranks are scoring.
  bool scoring = false;
  for (int waited = 0; waited < 30000 && !scoring; waited += 10) {
    scoring = readFile(run.dir.file("out.tsv")).size() > 100;
    usleep(10000);
  }
  EXPECT_TRUE(scoring);
  kill(running.pid, SIGTERM);  // mpirun passes it on to every rank
  const RunOutput out = finishProgram(running);
  EXPECT_EQ(out.status, 1);
  const std::string message = "Signal \"Terminated\" (15) caught...";
  EXPECT_NE(out.out.find(message + "\n"), std::string::npos) << out.out;
  EXPECT_NE(run.errorLog().find(message), std::string::npos);
  EXPECT_FALSE(fileExists(run.dir.file("lock")));
}

// A table of copies and shifted copies, whose tied scores the merge of the
// ranks' selections must order as one process does (by list rank).
class CommandsUnderMpirun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    std::mt19937 rng(1503);
    TableSpec spec;
    spec.genes = 60;
    spec.samples = 10;
    spec.grid = 40;
    spec.copies = true;
    table_ = dir_->write("t.tsv", tableText(randomTable(rng, spec), spec.genes, spec.samples));
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
  static std::string table_;
};

TempDir* CommandsUnderMpirun::dir_ = nullptr;
std::string CommandsUnderMpirun::table_;

TEST_F(CommandsUnderMpirun, ThreeRanksGiveTheOutputOfOneProcess) {
  // Jobs long enough for every rank to get chunks: 487,635 combinations of
  // four, 5,461,512 of five.
  const std::vector<std::vector<std::string>> cases = {
      {"genorm", "-k", "4", "--top", "5000"},
      {"genorm", "-k", "4", "--fast", "--top", "50"},
      {"normfinder", "-k", "5", "--top", "25", "--format", "json"},
      {"bestkeeper", "-k", "4-5", "--fast", "--memory", "4"},
      {"deltact", "-k", "4", "--top", "2000000"},
      {"all", "-k", "1-3", "--format", "json"},
      {"normfinder", "-k", "2", "--estimator", "published"},
      {"bestkeeper", "-k", "4", "--all", "-o", "rows.tsv"},
      // Resamples, each a pass of its own over the ranks.
      {"genorm", "-k", "3", "--top", "20", "--bootstrap", "8", "--groups", "0000011111", "--format",
       "json"},
      {"bestkeeper", "-k", "3", "--fast", "--jackknife"},
  };
  for (const std::vector<std::string>& words : cases) {
    std::vector<std::string> args = {words.front(), table_, "--skip", "2", "--id-column", "-q"};
    args.insert(args.end(), words.begin() + 1, words.end());
    std::string trace;
    for (const std::string& w : words) trace += w + " ";
    SCOPED_TRACE(trace);
    const RunOutput alone = runNormscan(*dir_, args, kThreads);
    ASSERT_EQ(alone.status, 0) << alone.err;
    const std::string rows = readFile(dir_->file("rows.tsv"));
    const RunOutput run = runNormscanUnder(mpirun(3), *dir_, args, kThreads);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == alone.out) << run.out.substr(0, 2000);
    EXPECT_TRUE(readFile(dir_->file("rows.tsv")) == rows) << "rows differ";
  }
}

TEST_F(CommandsUnderMpirun, AFailedRankFailsTheCommand) {
  const RunOutput out = runNormscanUnder(
      mpirun(3), *dir_, {"genorm", table_, "--skip", "2", "--id-column", "-k", "4"},
      with(kThreads, "NORMSCAN_FAIL_RANK", "2"));
  EXPECT_EQ(out.status, 1);
  EXPECT_NE(out.err.find("Rank 2 failed: out of memory"), std::string::npos) << out.err;
  EXPECT_EQ(out.out, "");
}

// A command stopped on the way, by a rank that dies or by a signal to the
// run, leaves the previous file and no temporary file beside it, never a
// part of the rows. (mpirun takes a while to pass a signal on; a run that
// has finished by then has renamed its whole file into place.)
TEST_F(CommandsUnderMpirun, AStoppedRunLeavesThePreviousFile) {
  // Combinations of six of the 42 genes kept: seconds of scoring per rank.
  constexpr std::size_t kRows = 5245786;
  for (const bool killedRank : {true, false}) {
    SCOPED_TRACE(killedRank ? "a rank killed" : "SIGTERM to mpirun");
    TempDir dir;
    writeFile(dir.file("rows.tsv"), "old rows\n");
    const std::vector<std::string> args = {"genorm", table_, "--skip", "2",  "--id-column", "-q",
                                           "-k",     "6",    "--all",  "-o", "rows.tsv"};
    Launcher launcher = mpirun(3);
    launcher.insert(launcher.begin() + 1, {"--mca", "odls_base_sigkill_timeout", "3"});
    const Env oneThread = {{"OMP_NUM_THREADS", "1"}};
    Running running = startNormscanUnder(
        launcher, dir, args,
        killedRank ? with(oneThread, "NORMSCAN_FAIL_RANK", "2:kill") : oneThread);
    if (!killedRank) {
      // The temporary file is made before the table is read.
      bool started = false;
      for (int waited = 0; waited < 30000 && !started; waited += 5) {
        for (const std::string& name : filesIn(dir)) started |= name.rfind(".rows.tsv.", 0) == 0;
        usleep(5000);
      }
      EXPECT_TRUE(started);
      kill(running.pid, SIGTERM);  // mpirun passes it on to every rank
    }
    const RunOutput out = finishProgram(running, 120000);
    const std::string rows = readFile(dir.file("rows.tsv"));
    if (rows != "old rows\n") {
      EXPECT_FALSE(killedRank);
      EXPECT_EQ(static_cast<std::size_t>(std::count(rows.begin(), rows.end(), '\n')), 1 + kRows);
      EXPECT_EQ(rows.back(), '\n');
    } else {
      EXPECT_NE(out.status, 0) << out.err;
    }
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"rows.tsv"});
  }
}

TEST(UnderSrun, TasksThatDoNotFormOneRunRefuseToStart) {
  TempDir dir;
  std::mt19937 rng(1502);
  writeFile(dir.file("in.tsv"), randomTableText(rng, 5, 4, 1));
  // What srun without an MPI plugin gives each of its tasks.
  const RunOutput out = runNormscan(dir, standardArgs(dir, 1, 2, dir.file("in.tsv"), 5, 4, 1),
                                    {{"SLURM_STEP_NUM_TASKS", "4"}, {"SLURM_PROCID", "0"}});
  EXPECT_EQ(out.status, 255);
  EXPECT_EQ(out.out, "");
  EXPECT_FALSE(fileExists(dir.file("out.tsv")));
  EXPECT_FALSE(fileExists(dir.file("meta.log")));
}

}  // namespace
}  // namespace normscan::test

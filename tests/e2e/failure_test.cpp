// The ways a run can fail, through the real binary: memory and file-size
// limits, signals, closed standard streams, paths that collide with the
// input, special files, a lock file that is not the run's. Each ends in an
// exit status, a message and a log line the caller can tell apart, and
// never leaves a lock file behind or harms the input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"

namespace normscan::test {
namespace {

// A method-1 table of `genes` genes and `samples` samples, every row
// distinct; name(g) names gene g.
template <class Name>
std::string distinctTable(int genes, int samples, Name name) {
  std::string text = "generated\ntable\nName\tid";
  for (int s = 0; s < samples; ++s) text += "\tS" + std::to_string(s);
  text += "\n";
  std::mt19937 rng(1234u);
  std::uniform_int_distribution<int> noise(0, 9999);
  for (int g = 0; g < genes; ++g) {
    text += name(g) + "\t" + std::to_string(g);
    for (int s = 0; s < samples; ++s) {
      // The last value's fraction is the gene's number: no two rows repeat.
      char cell[32];
      std::snprintf(cell, sizeof cell, "\t%d.%05d", 15 + (g + s) % 20,
                    s + 1 < samples ? noise(rng) : g);
      text += cell;
    }
    text += "\n";
  }
  return text;
}

std::string geneName(int g) { return "G" + std::to_string(g); }

std::size_t lineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string lastLine(const std::string& text) {
  if (text.empty()) return "";
  const std::size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

// A rejected run: the message as the last line on standard output and the
// only line of the error log, exit status 255, no lock file.
void expectRejected(const TempDir& dir, const RunOutput& run, const std::string& message) {
  EXPECT_EQ(run.status, 255) << run.out;
  EXPECT_EQ(lastLine(run.out), "ERROR: " + message + "\n") << run.out;
  expectErrorLog(withoutCudaErrors(readFile(dir.file("err.log"))), {message});
  EXPECT_FALSE(fileExists(dir.file("lock")));
}

// A gene name of 1 MiB at k = 2 used to reserve row text for 16,384 rows
// of two such names per thread (tens of gigabytes); now the rows are
// formatted in pieces of a few megabytes.
TEST(FailureE2e, MegabyteGeneNameScoresEveryPair) {
  constexpr int kGenes = 200;
  const std::string longName(1 << 20, 'L');
  TempDir dir;
  writeFile(dir.file("in.tsv"),
            distinctTable(kGenes, 6, [&](int g) { return g == 7 ? longName : geneName(g); }));
  // 2 GB of address space, where the process may; a sanitizer build cannot
  // run under such a limit.
  const std::string shell =
      sanitizerBuild() ? "" : std::string("ulimit -v 2000000; ") + kExecBinary;
  const RunOutput run = runNormscan(dir, standardArgs(dir, 3, 2, dir.file("in.tsv"), kGenes, 6, 1),
                                    {{"OMP_NUM_THREADS", "4"}}, shell);
  ASSERT_EQ(run.status, 0) << lastLine(run.out);
  const std::string result = readFile(dir.file("out.tsv"));
  EXPECT_EQ(lineCount(result), 1u + kGenes * (kGenes - 1) / 2);
  // The pairs of gene 7, in list order: (0, 7) .. (6, 7), then (7, 8) ..
  std::vector<std::string> withLongName;
  for (std::size_t at = 0; at < result.size();) {
    const std::size_t end = result.find('\n', at);
    if (end - at > longName.size()) {
      const std::string row = result.substr(at, end - at);
      const std::size_t name = row.find('L');
      const std::size_t after = name + longName.size();
      ASSERT_EQ(row.compare(name, longName.size(), longName), 0);
      // The names with the long one shortened to "L", and the tab after them.
      withLongName.push_back(row.substr(0, name) + "L" +
                             row.substr(after, row.find('\t', after) + 1 - after));
    }
    at = end + 1;
  }
  ASSERT_EQ(withLongName.size(), static_cast<std::size_t>(kGenes - 1));
  EXPECT_EQ(withLongName.front(), "G0 + L\t");
  EXPECT_EQ(withLongName[6], "G6 + L\t");
  EXPECT_EQ(withLongName[7], "L + G8\t");
  EXPECT_EQ(withLongName.back(), "L + G199\t");
}

// Under a 300 MB address-space limit: geNorm's table of 10,000 x 10,000
// pairwise variations (400 MB) is refused before it is allocated, and a
// 1 GiB input fails at its allocation. Both are the same rejected run, not
// a caught signal.
TEST(FailureE2e, OutOfMemoryIsARejectedRun) {
  if (sanitizerBuild()) GTEST_SKIP() << "no address-space limit under the sanitizers";
  struct Case {
    const char* name;
    int genes;
    bool sparse;  // a 1 GiB input of zeros in place of the table
  };
  const Case cases[] = {{"geNorm table", 10000, false}, {"1 GiB input", 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.file("in.tsv");
    if (c.sparse) {
      writeFile(input, "");
      ASSERT_EQ(truncate(input.c_str(), 1ll << 30), 0);
    } else {
      writeFile(input, distinctTable(c.genes, 3, geneName));
    }
    const RunOutput run = runNormscan(dir, standardArgs(dir, 1, 1, input, c.genes, 3, 1), {},
                                      std::string("ulimit -v 300000; ") + kExecBinary);
    expectRejected(dir, run, "Not enough memory!");
    EXPECT_EQ(readFile(dir.file("meta.log")).find("algorithm\t"), std::string::npos);
  }
}

// OMP_NUM_THREADS far beyond what runs is taken as the cap of 4096 threads;
// when even those cannot start (here for want of address space for their
// stacks) the run is rejected before the table is read, the lock file
// removed, rather than ended by the OpenMP runtime.
TEST(FailureE2e, ThreadsThatCannotStartAreARejectedRun) {
  if (sanitizerBuild()) GTEST_SKIP() << "no address-space limit under the sanitizers";
  TempDir dir;
  writeFile(dir.file("in.tsv"), distinctTable(20, 4, geneName));
  const RunOutput run =
      runNormscan(dir, standardArgs(dir, 1, 2, dir.file("in.tsv"), 20, 4, 1),
                  {{"OMP_NUM_THREADS", "100000"}}, std::string("ulimit -v 300000; ") + kExecBinary);
  expectRejected(dir, run, "Cannot start threads!");
  EXPECT_EQ(run.out.find("+ File read"), std::string::npos);
}

// The free memory the batches are planned from is what the process may
// have: under a 300 MB address-space limit, less than 300 MB, not the
// machine's MemAvailable.
TEST(FailureE2e, TheBatchPlanFreeMemoryHonoursTheAddressSpaceLimit) {
  if (sanitizerBuild()) GTEST_SKIP() << "no address-space limit under the sanitizers";
  TempDir dir;
  writeFile(dir.file("in.tsv"), distinctTable(20, 4, geneName));
  const RunOutput run =
      runNormscan(dir, standardArgs(dir, 3, 2, dir.file("in.tsv"), 20, 4, 1),
                  {{"OMP_NUM_THREADS", "2"}}, std::string("ulimit -v 300000; ") + kExecBinary);
  ASSERT_EQ(run.status, 0) << run.out;
  const std::size_t at = run.out.find("\nFree: ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const double freeMb = std::stod(run.out.substr(at + 7));
  EXPECT_GT(freeMb, 0.0);
  EXPECT_LT(freeMb, 300000.0 / 1024.0);
}

// A CPU-time limit sends SIGXCPU, caught like the other signals.
TEST(FailureE2e, CpuTimeLimitIsACaughtSignal) {
  constexpr int kGenes = 300;
  TempDir dir;
  writeFile(dir.file("in.tsv"), distinctTable(kGenes, 8, geneName));
  const RunOutput run =
      runNormscan(dir, standardArgs(dir, 1, 3, dir.file("in.tsv"), kGenes, 8, 1),
                  {{"OMP_NUM_THREADS", "4"}}, std::string("ulimit -S -t 1; ") + kExecBinary);
  const std::string message = "Signal \"CPU time limit exceeded\" (24) caught...";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(lastLine(run.out), message + "\n");
  expectErrorLog(withoutCudaErrors(readFile(dir.file("err.log"))), {message});
  EXPECT_FALSE(fileExists(dir.file("lock")));
}

// A result file that reaches the file-size limit is a failed write, not a
// file cut short without a word.
TEST(FailureE2e, FileSizeLimitFailsTheWrite) {
  constexpr int kGenes = 100;
  TempDir dir;
  writeFile(dir.file("in.tsv"), distinctTable(kGenes, 4, geneName));
  for (const int k : {1, 2}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    std::remove(dir.file("err.log").c_str());
    // 1 KiB: less than the rows of either run.
    const RunOutput run =
        runNormscan(dir, standardArgs(dir, 3, k, dir.file("in.tsv"), kGenes, 4, 1), {},
                    std::string("ulimit -f 1; ") + kExecBinary);
    expectRejected(dir, run, "Cannot write output file!");
  }
}

// Standard output read by a program that has gone: the run carries on
// without its progress lines and completes. (Standard output is a FIFO whose
// only reader closed before the run started: every line meets a closed
// pipe.)
TEST(FailureE2e, ClosedReaderOfStandardOutput) {
  TempDir dir;
  writeFile(dir.file("in.tsv"), distinctTable(12, 4, geneName));
  const std::vector<std::string> args =
      standardArgs(dir, 2, 2, dir.file("in.tsv"), 12, 4, 1, "0011");
  const RunOutput run = runNormscan(
      dir, args, {},
      std::string("mkfifo out.fifo && exec 4<>out.fifo >out.fifo 4<&- && ") + kExecBinary);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(lineCount(readFile(dir.file("out.tsv"))), 1u + 66u);
  EXPECT_NE(readFile(dir.file("meta.log")).find("time\ttotal\t"), std::string::npos);
  EXPECT_FALSE(fileExists(dir.file("lock")));
  EXPECT_TRUE(nothingLoggedButCudaErrors(dir.file("err.log")));
}

// SIGTERM at any moment of the start, before the handler, before or during
// the making of the lock file: never a lock file left behind, and a run
// that the handler ended says so.
TEST(FailureE2e, EarlySignalsLeaveNoLockFile) {
  TempDir dir;
  writeFile(dir.file("in.tsv"), distinctTable(12, 4, geneName));
  const std::vector<std::string> args = standardArgs(dir, 3, 1, dir.file("in.tsv"), 12, 4, 1);
  const std::string message = "Signal \"Terminated\" (15) caught...";
  int caught = 0;
  for (int attempt = 0; attempt < 400; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    std::remove(dir.file("err.log").c_str());
    Running running = startNormscan(dir, args);
    usleep(static_cast<useconds_t>(attempt % 100 * 25));  // 0 to 2.5 ms after the start
    kill(running.pid, SIGTERM);
    const RunOutput run = finishNormscan(running, 10000);
    ASSERT_FALSE(fileExists(dir.file("lock"))) << "status " << run.status;
    if (run.status == 1) {
      ++caught;
      ASSERT_EQ(lastLine(run.out), message + "\n");
    } else {
      // Ended before the handler was installed (nothing was made yet), or
      // finished before the signal came.
      ASSERT_TRUE(run.status == 128 + SIGTERM || run.status == 0) << run.status;
    }
  }
  std::printf("caught %d of 400 early signals\n", caught);
}

// A lock file this run could not write is someone else's: it stays. (A
// socket stands for it: not even root can open one for writing; and a FIFO
// without a reader, which used to hold the run for ever.)
TEST(FailureE2e, LockFileThatIsNotOursStays) {
  for (const bool socketLock : {true, false}) {
    SCOPED_TRACE(socketLock ? "socket" : "FIFO");
    TempDir dir;
    writeFile(dir.file("in.tsv"), distinctTable(4, 4, geneName));
    const std::string lock = dir.file("lock");
    int fd = -1;
    if (socketLock) {
      fd = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(lock.size(), sizeof address.sun_path);
      std::copy(lock.begin(), lock.end(), address.sun_path);
      ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    } else {
      ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    }
    Running running = startNormscan(dir, standardArgs(dir, 3, 1, dir.file("in.tsv"), 4, 4, 1));
    const RunOutput run = finishNormscan(running, 20000);
    if (fd >= 0) close(fd);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "Cannot create lock file!\n");
    expectErrorLog(readFile(dir.file("err.log")), {"Cannot create lock file!"});
    EXPECT_TRUE(fileExists(lock));
  }
}

// Any file the run writes that is the input itself is refused before
// anything is opened for writing: the input stays as it was.
TEST(FailureE2e, PathsThatNameTheInputAreRefused) {
  struct Case {
    const char* name;
    int argument;      // 4 result file, 5 error log, 6 meta log; 0 the lock file
    bool throughLink;  // a hard link to the input in place of its name
  };
  const Case cases[] = {
      {"result file", 4, false}, {"error log", 5, false},         {"meta log", 6, false},
      {"lock file", 0, false},   {"meta log by a link", 6, true},
  };
  const std::string table = distinctTable(6, 4, geneName);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.file("in.tsv");
    writeFile(input, table);
    std::string path = input;
    if (c.throughLink) {
      path = dir.file("link.tsv");
      ASSERT_EQ(link(input.c_str(), path.c_str()), 0);
    }
    std::vector<std::string> args = standardArgs(dir, 1, 2, input, 6, 4, 1);
    Env env;
    if (c.argument > 0) {
      args[static_cast<std::size_t>(c.argument - 1)] = path;
    } else {
      env.push_back({"NORMSCAN_LOCK_FILE", path});
    }
    const RunOutput run = runNormscan(dir, args, env);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "ERROR: Output file is the input file!\n");
    EXPECT_EQ(readFile(input), table);
    // The error log gets its line unless it is the input.
    if (c.argument == 5) {
      EXPECT_FALSE(fileExists(dir.file("err.log")));
    } else {
      expectErrorLog(readFile(dir.file("err.log")), {"Output file is the input file!"});
    }
    EXPECT_FALSE(fileExists(dir.file("meta.log")));
    EXPECT_FALSE(fileExists(dir.file("out.tsv")));
    EXPECT_FALSE(fileExists(dir.file("lock")));
  }
}

// A result file or log that is a FIFO (or a socket) is refused before
// anything is opened: opening one for writing waits for a reader that may
// never come.
TEST(FailureE2e, OutputsThatArePipesAreRefused) {
  struct Case {
    const char* name;
    int argument;  // 4 result file, 5 error log, 6 meta log
  };
  const Case cases[] = {{"result file", 4}, {"error log", 5}, {"meta log", 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("in.tsv"), distinctTable(6, 4, geneName));
    std::vector<std::string> args = standardArgs(dir, 1, 2, dir.file("in.tsv"), 6, 4, 1);
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    args[static_cast<std::size_t>(c.argument - 1)] = fifo;
    Running running = startNormscan(dir, args);
    const RunOutput run = finishNormscan(running, 20000);
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "ERROR: Output file is not a regular file!\n");
    if (c.argument != 5) {
      expectErrorLog(readFile(dir.file("err.log")), {"Output file is not a regular file!"});
    }
    EXPECT_FALSE(fileExists(dir.file("meta.log")));
    EXPECT_FALSE(fileExists(dir.file("out.tsv")));
    EXPECT_FALSE(fileExists(dir.file("lock")));
  }
}

// Started with standard streams closed, the run's own files do not take
// their descriptors: no progress line lands in them.
TEST(FailureE2e, ClosedStandardStreams) {
  const char* const redirections[] = {">&-", "<&- >&-", "<&- >&- 2>&-"};
  for (const char* redirection : redirections) {
    SCOPED_TRACE(redirection);
    TempDir dir;
    writeFile(dir.file("in.tsv"), distinctTable(6, 4, geneName));
    const RunOutput run = runNormscan(dir, standardArgs(dir, 1, 2, dir.file("in.tsv"), 6, 4, 1), {},
                                      std::string(kExecBinary) + " " + redirection);
    EXPECT_EQ(run.status, 0);
    const std::string meta = readFile(dir.file("meta.log"));
    std::size_t records = 0;
    for (std::size_t at = 0; at < meta.size(); at = meta.find('\n', at) + 1, ++records) {
      ASSERT_EQ(meta.compare(at, 5, "time\t"), 0) << meta.substr(at, 80);
    }
    EXPECT_EQ(records, 12u);
    const std::string result = readFile(dir.file("out.tsv"));
    EXPECT_EQ(result.rfind("Name\tRanking\tStability\n", 0), 0u) << result.substr(0, 80);
    EXPECT_EQ(lineCount(result), 1u + 15u);
  }
}

// A FIFO, a device or a directory as the input is refused at once (a FIFO
// without a writer used to hold the run for ever).
TEST(FailureE2e, InputThatIsNotARegularFile) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  for (const std::string& input :
       {dir.file("fifo"), std::string("/dev/zero"), dir.file("folder")}) {
    SCOPED_TRACE(input);
    std::remove(dir.file("err.log").c_str());
    Running running = startNormscan(dir, standardArgs(dir, 1, 1, input, 4, 4, 1));
    const RunOutput run = finishNormscan(running, 10000);
    expectRejected(dir, run, "Input file is not a regular file!");
  }
}

const char* const kFourGenes =
    "Name\tNote\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\n"
    "miR-a\tx\t20\t21\t22\t21\t24\t25\t23\t24\n"
    "miR-b\tx\t18\t18.5\t19\t18.5\t19\t19.5\t20\t19.5\n"
    "miR-c\tx\t25\t24\t26\t25\t25\t27.5\t26\t26\n"
    "miR-d\tx\t30\t31\t29\t30\t33\t32\t34\t33.5\n";

// The four-gene table with every value multiplied by `scale`.
std::string scaledFourGenes(double scale) {
  std::string text = "four genes\nscaled\n";
  const std::string body = kFourGenes;
  std::size_t start = 0;
  for (int line = 0; start < body.size(); ++line) {
    const std::size_t end = body.find('\n', start);
    const std::string row = body.substr(start, end - start);
    start = end + 1;
    if (line == 0) {
      text += row + "\n";
      continue;
    }
    std::size_t field = row.find('\t', row.find('\t') + 1);
    text += row.substr(0, field);
    while (field != std::string::npos) {
      const std::size_t next = row.find('\t', field + 1);
      const double value = std::stod(row.substr(field + 1, next - field - 1));
      char cell[48];
      std::snprintf(cell, sizeof cell, "\t%.17g", value * scale);
      text += cell;
      field = next;
    }
    text += "\n";
  }
  return text;
}

// The Ranking column of a result file, row by row.
std::vector<std::string> rankings(const std::string& result) {
  std::vector<std::string> column;
  std::size_t start = result.find('\n') + 1;
  while (start < result.size()) {
    const std::size_t tab = result.find('\t', start);
    const std::size_t next = result.find('\t', tab + 1);
    column.push_back(result.substr(tab + 1, next - tab - 1));
    start = result.find('\n', next) + 1;
  }
  return column;
}

// NormFinder's stability grows with the scale of the values; the Ranking
// of a combination among the single genes does not, also when the
// stabilities reach far above 100,000.
TEST(FailureE2e, NormFinderRankingOfLargeStabilities) {
  std::vector<std::string> columns[2];
  const double scales[2] = {1.0, 1048576.0};  // 2^20: every value scaled exactly
  for (int i = 0; i < 2; ++i) {
    TempDir dir;
    writeFile(dir.file("in.tsv"), scaledFourGenes(scales[i]));
    const RunOutput run =
        runNormscan(dir, standardArgs(dir, 2, 2, dir.file("in.tsv"), 4, 8, 1, "00001111"));
    ASSERT_EQ(run.status, 0) << run.out;
    columns[i] = rankings(readFile(dir.file("out.tsv")));
  }
  EXPECT_EQ(columns[0], (std::vector<std::string>{"0", "0", "0.25", "0.25", "0", "0"}));
  EXPECT_EQ(columns[1], columns[0]);
}

// A group character above 0x7F is a byte like any other: numbered after the
// digits, never below them.
TEST(FailureE2e, GroupCharactersAreBytes) {
  std::string results[2];
  const std::string groups[2] = {"00001111", "0000\xC3\xC3\xC3\xC3"};
  for (int i = 0; i < 2; ++i) {
    TempDir dir;
    writeFile(dir.file("in.tsv"), scaledFourGenes(1.0));
    const RunOutput run =
        runNormscan(dir, standardArgs(dir, 2, 2, dir.file("in.tsv"), 4, 8, 1, groups[i]));
    ASSERT_EQ(run.status, 0) << run.out;
    if (i == 1) {
      EXPECT_EQ(run.out.rfind("groups: \n0 0 0 0 147 147 147 147 \n", 0), 0u) << run.out;
    }
    results[i] = readFile(dir.file("out.tsv"));
  }
  EXPECT_EQ(results[1], results[0]);
}

}  // namespace
}  // namespace normscan::test

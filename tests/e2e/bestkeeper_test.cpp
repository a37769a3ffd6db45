// BestKeeper through the real binary: the three-gene example for k = 1, 2 and
// 3, result file byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness.hpp"
#include "numeric/cpu.hpp"

namespace normscan::test {
namespace {

const char* kExample =
    "three genes, four samples\n"
    "qPCR values\n"
    "Gene\tRow\ts1\ts2\ts3\ts4\n"
    "A\t1\t20.0\t21.0\t19.5\t20.5\n"
    "B\t2\t25.0\t26.5\t24.0\t25.5\n"
    "C\t3\t30.0\t30.5\t29.0\t31.0\n";

TEST(BestKeeperRun, WorkedExample) {
  struct Case {
    int k;
    const char* result;
    const char* memoryLine;  // empty for k = 1
  };
  const Case cases[] = {
      {1, "Name\tStability\nA\t0.0111838\nB\t0.0205005\nC\t0.09939\n", ""},
      {2,
       "Name\tRanking\tStability\n"
       "A + B\t0.333333\t0.0151358\n"
       "A + C\t0.333333\t0.0200678\n"
       "B + C\t0\t0.00470263\n",
       "potentialMemory: 0.00018692\n"},
      {3, "Name\tRanking\tStability\nA + B + C\t0\t0.000542819\n", "potentialMemory: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("k = " + std::to_string(c.k));
    TempDir dir;
    writeFile(dir.file("in.tsv"), kExample);
    const RunOutput run = runNormscan(dir, standardArgs(dir, 3, c.k, dir.file("in.tsv"), 3, 4, 1));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(readFile(dir.file("out.tsv")), c.result);
    const std::string meta = readFile(dir.file("meta.log"));
    EXPECT_NE(meta.find("time\talgorithmSingle\t"), std::string::npos) << meta;
    if (c.k == 1) {
      EXPECT_EQ(run.out.find("potentialMemory"), std::string::npos);
    } else {
      EXPECT_NE(run.out.find(c.memoryLine), std::string::npos) << run.out;
    }
  }
}

// A result file that cannot be opened fails the run instead of losing the
// rows silently.
TEST(BestKeeperRun, UnwritableResultFileFails) {
  TempDir dir;
  writeFile(dir.file("in.tsv"), kExample);
  std::vector<std::string> args = standardArgs(dir, 3, 2, dir.file("in.tsv"), 3, 4, 1);
  args[3] = dir.file("missing/out.tsv");
  const RunOutput run = runNormscan(dir, args);
  EXPECT_EQ(run.status, 255);
  EXPECT_NE(run.out.find("ERROR: Cannot write output file!\n"), std::string::npos) << run.out;
  EXPECT_EQ(readFile(dir.file("meta.log")).find("algorithmSingle"), std::string::npos);
}

// A table of `genes` rows with random values of the method's kind, each
// printed with two decimals.
std::string randomTable(std::mt19937& rng, int genes, int samples, int method) {
  std::uniform_real_distribution<double> value(method == 1 ? 15.0 : 1.0,
                                               method == 1 ? 35.0 : 5000.0);
  std::string text = "random\ntable\nName\tid";
  for (int s = 0; s < samples; ++s) text += "\tS" + std::to_string(s + 1);
  text += "\n";
  for (int g = 0; g < genes; ++g) {
    text += "G" + std::to_string(g + 1) + "\t" + std::to_string(g + 1);
    for (int s = 0; s < samples; ++s) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "\t%.2f", value(rng));
      text += cell;
    }
    text += "\n";
  }
  return text;
}

// The portable loop and the AVX2 loop, on one thread and on many, write the
// same file: 37 genes (not a multiple of the vector width) and 13 samples,
// k = 2 and 3, so that the combinations are scored in many ranges that start
// and end inside the lanes' blocks.
TEST(BestKeeperRun, SameResultsOnEveryPathAndThreadCount) {
  const bool avx2 = normscan::cpuHasAvx2Fma();
  std::mt19937 rng(20261226u);
  constexpr int kGenes = 37, kSamples = 13;
  struct Case {
    int method;
    int k;
    int rows;  // C(37, k)
  };
  for (const Case& c : {Case{1, 2, 666}, Case{2, 3, 7770}}) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", k " + std::to_string(c.k));
    TempDir dir;
    writeFile(dir.file("in.tsv"), randomTable(rng, kGenes, kSamples, c.method));
    const std::vector<std::string> args =
        standardArgs(dir, 3, c.k, dir.file("in.tsv"), kGenes, kSamples, c.method);
    struct Run {
      const char* name;
      Env env;
    };
    const Run runs[] = {
        {"portable, 1 thread", {{"NORMSCAN_SIMD", "portable"}, {"OMP_NUM_THREADS", "1"}}},
        {"portable, 7 threads", {{"NORMSCAN_SIMD", "portable"}, {"OMP_NUM_THREADS", "7"}}},
        {"default, 1 thread", {{"OMP_NUM_THREADS", "1"}}},
        {"default, 7 threads", {{"OMP_NUM_THREADS", "7"}}},
    };
    std::string reference;
    for (const Run& run : runs) {
      SCOPED_TRACE(run.name);
      const RunOutput output = runNormscan(dir, args, run.env);
      ASSERT_EQ(output.status, 0) << output.out;
      const std::string result = readFile(dir.file("out.tsv"));
      ASSERT_EQ(std::count(result.begin(), result.end(), '\n'), c.rows + 1);
      if (reference.empty()) {
        reference = result;
      } else {
        EXPECT_TRUE(result == reference) << "result file differs from the first run's";
      }
    }
  }
  if (!avx2) GTEST_SKIP() << "no AVX2 + FMA on this CPU: the default runs were portable too";
}

}  // namespace
}  // namespace normscan::test

// BestKeeper through the real binary: the three-gene example for k = 1, 2 and
// 3, result file byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/simd.hpp"
#include "e2e/harness.hpp"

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

// The portable loop and the AVX2 loop, on one thread and on many, write the
// same file: 37 genes (not a multiple of the vector width) and 13 samples,
// k = 2 and 3, so that the combinations are scored in many ranges that start
// and end inside the lanes' blocks.
TEST(BestKeeperRun, SameResultsOnEveryPathAndThreadCount) {
  const bool avx2 = normscan::cpuHasAvx2Fma();
  ASSERT_NO_FATAL_FAILURE(
      expectSameResultsOnRandomTables(3, 20261226u, {{1, 2, 666}, {2, 3, 7770}}));
  if (!avx2) GTEST_SKIP() << "no AVX2 + FMA on this CPU: the default runs were portable too";
}

}  // namespace
}  // namespace normscan::test

// NormFinder through the real binary: the four-gene example for k = 1, 2 and
// 3 and several group strings, result file byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/simd.hpp"
#include "e2e/harness.hpp"

namespace normscan::test {
namespace {

const char* kExample =
    "four genes, eight samples\n"
    "qPCR values\n"
    "Name\tNote\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\n"
    "miR-a\tx\t20\t21\t22\t21\t24\t25\t23\t24\n"
    "miR-b\tx\t18\t18.5\t19\t18.5\t19\t19.5\t20\t19.5\n"
    "miR-c\tx\t25\t24\t26\t25\t25\t27.5\t26\t26\n"
    "miR-d\tx\t30\t31\t29\t30\t33\t32\t34\t33.5\n";

const char* kSingleTwoGroups =
    "Name\tStability\nmiR-a\t0.89899\nmiR-b\t0.703808\nmiR-c\t0.941584\nmiR-d\t1.09317\n";

TEST(NormFinderRun, WorkedExample) {
  struct Case {
    int k;
    const char* groups;
    const char* groupLine;
    const char* result;
  };
  const Case cases[] = {
      {1, "00001111", "Group number: 2\n", kSingleTwoGroups},
      {1, "11113333", "Group number: 2\n", kSingleTwoGroups},
      {1, "00000000", "Group number: 1\n",
       "Name\tStability\nmiR-a\t0.393516\nmiR-b\t0.3039\nmiR-c\t0.420923\nmiR-d\t0.541524\n"},
      {2, "00001111", "Group number: 2\n",
       "Name\tRanking\tStability\n"
       "miR-a + miR-b\t0\t0.2956\n"
       "miR-a + miR-c\t0\t0.509594\n"
       "miR-a + miR-d\t0.25\t0.771754\n"
       "miR-b + miR-c\t0.25\t0.771754\n"
       "miR-b + miR-d\t0\t0.509594\n"
       "miR-c + miR-d\t0\t0.2956\n"},
      {3, "00001111", "Group number: 2\n",
       "Name\tRanking\tStability\n"
       "miR-a + miR-b + miR-c\t0\t0.47865\n"
       "miR-a + miR-b + miR-d\t0\t0.38532\n"
       "miR-a + miR-c + miR-d\t0\t0.245075\n"
       "miR-b + miR-c + miR-d\t0\t0.3588\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("k = " + std::to_string(c.k) + ", groups " + c.groups);
    TempDir dir;
    writeFile(dir.file("in.tsv"), kExample);
    const RunOutput run =
        runNormscan(dir, standardArgs(dir, 2, c.k, dir.file("in.tsv"), 4, 8, 1, c.groups));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(readFile(dir.file("out.tsv")), c.result);
    EXPECT_NE(run.out.find(c.groupLine), std::string::npos) << run.out;
    EXPECT_NE(readFile(dir.file("meta.log")).find("time\talgorithmSingle\t"), std::string::npos);
    if (c.k == 2) {
      EXPECT_NE(run.out.find("\npotentialMemory: 0.000610352 MB\n"), std::string::npos) << run.out;
    }
    if (c.k == 1) {
      EXPECT_EQ(run.out.find("potentialMemory"), std::string::npos) << run.out;
    }
  }
}

// Linear values (method 2) are scored on their base-2 logarithm: powers of two
// give the result file of their exponents under method 1.
TEST(NormFinderRun, Method2ScoresTheLogarithm) {
  const int exponents[4][6] = {{20, 21, 23, 22, 24, 25},
                               {18, 19, 18, 20, 19, 19},
                               {25, 24, 26, 27, 26, 26},
                               {30, 31, 29, 33, 32, 34}};
  std::string logTable = "a\nb\nName\tNote\ts1\ts2\ts3\ts4\ts5\ts6\n";
  std::string linearTable = logTable;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "g" + std::to_string(i);
    logTable += name + "\t-";
    linearTable += name + "\t-";
    for (int e : exponents[i]) {
      logTable += "\t" + std::to_string(e);
      linearTable += "\t" + std::to_string(1LL << e);
    }
    logTable += "\n";
    linearTable += "\n";
  }
  for (int k : {1, 2}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    std::string results[2];
    for (int method : {1, 2}) {
      TempDir dir;
      writeFile(dir.file("in.tsv"), method == 1 ? logTable : linearTable);
      const RunOutput run =
          runNormscan(dir, standardArgs(dir, 2, k, dir.file("in.tsv"), 4, 6, method, "001122"));
      EXPECT_EQ(run.status, 0) << run.out;
      results[method - 1] = readFile(dir.file("out.tsv"));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[0].find("g3"), std::string::npos);
  }
}

// A group of one sample leaves every value not a number; the run still
// succeeds and ranks each combination last.
TEST(NormFinderRun, OneSampleGroupPropagatesNaN) {
  TempDir dir;
  writeFile(dir.file("in.tsv"), kExample);
  const RunOutput run =
      runNormscan(dir, standardArgs(dir, 2, 2, dir.file("in.tsv"), 4, 8, 1, "00001112"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Group number: 3\n"), std::string::npos) << run.out;
  const std::string result = readFile(dir.file("out.tsv"));
  EXPECT_NE(result.find("miR-a + miR-b\t1\t"), std::string::npos) << result;
  EXPECT_EQ(result.find("0."), std::string::npos) << result;
}

// A result file that cannot be opened fails the run instead of losing the
// rows silently.
TEST(NormFinderRun, UnwritableResultFileFails) {
  for (int k : {1, 2}) {
    SCOPED_TRACE("k = " + std::to_string(k));
    TempDir dir;
    writeFile(dir.file("in.tsv"), kExample);
    std::vector<std::string> args =
        standardArgs(dir, 2, k, dir.file("in.tsv"), 4, 8, 1, "00001111");
    args[3] = dir.file("missing/out.tsv");
    const RunOutput run = runNormscan(dir, args);
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.out.find("ERROR: Cannot write output file!\n"), std::string::npos) << run.out;
    EXPECT_EQ(readFile(dir.file("meta.log")).find("algorithmSingle"), std::string::npos);
  }
}

// The portable loop and the AVX2 loop, on one thread and on many, write the
// same file: 37 genes (not a multiple of the vector width) and 13 samples,
// three groups, k = 2 and 3, so that the combinations are scored in many ranges
// that start and end inside the lanes' blocks.
TEST(NormFinderRun, SameResultsOnEveryPathAndThreadCount) {
  const bool avx2 = normscan::cpuHasAvx2Fma();
  ASSERT_NO_FATAL_FAILURE(
      expectSameResultsOnRandomTables(2, 20261225u, {{1, 2, 666}, {2, 3, 7770}}, "0001112220011"));
  if (!avx2) GTEST_SKIP() << "no AVX2 + FMA on this CPU: the default runs were portable too";
}

}  // namespace
}  // namespace normscan::test

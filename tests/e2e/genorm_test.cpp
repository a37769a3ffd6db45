// geNorm through the binary: the worked examples byte for byte, the meta
// records of a single-gene run, a result file that cannot be written, and the
// same result file from every scoring path and thread count.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "e2e/harness.hpp"

namespace normscan::test {
namespace {

const char* const kExampleTable =
    "example\n"
    "table\n"
    "Name\tid\tS1\tS2\tS3\tS4\n"
    "G1\t1\t20\t21\t22\t23\n"
    "G2\t2\t25\t25\t26\t28\n"
    "G3\t3\t30\t32\t31\t33\n"
    "G4\t4\t18\t22\t19\t25\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

TEST(GeNormE2e, SingleGenesWorkedExample) {
  TempDir dir;
  writeFile(dir.file("in.tsv"), kExampleTable);
  const RunOutput run = runNormscan(dir, standardArgs(dir, 1, 1, dir.file("in.tsv"), 4, 4, 1));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(readFile(dir.file("out.tsv")),
            "Name\tStability\nG4\t1.12482\nG3\t0.531966\nG1\t0.288675\nG2\t0.288675\n");

  const std::vector<std::string> meta = lines(readFile(dir.file("meta.log")));
  const char* const stages[] = {"fileread",        "combdet",   "setup",
                                "algorithmSingle", "algorithm", "total"};
  ASSERT_EQ(meta.size(), 6u) << readFile(dir.file("meta.log"));
  const std::regex record("time\t([A-Za-z]+)\t[0-9.e+-]+\tms");
  for (std::size_t i = 0; i < meta.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(meta[i], match, record)) << meta[i];
    EXPECT_EQ(match[1].str(), stages[i]);
  }
  EXPECT_FALSE(fileExists(dir.file("lock")));
}

TEST(GeNormE2e, CombinationsWorkedExample) {
  TempDir dir;
  writeFile(dir.file("in.tsv"), kExampleTable);
  const RunOutput run = runNormscan(dir, standardArgs(dir, 1, 2, dir.file("in.tsv"), 4, 4, 1));
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("\npotentialMemory: 0.000621796\n"), std::string::npos) << run.out;
  EXPECT_EQ(readFile(dir.file("out.tsv")),
            "Name\tRanking\tStability\n"
            "G1 + G2\t0.125\t0.308064\n"
            "G1 + G3\t0.125\t0.337957\n"
            "G1 + G4\t0.5\t0.680144\n"
            "G2 + G3\t0.125\t0.360895\n"
            "G2 + G4\t0.5\t0.692593\n"
            "G3 + G4\t0.5\t0.724577\n");
}

TEST(GeNormE2e, UnwritableResultFileFails) {
  struct Case {
    const char* name;
    int k;
    std::string output;  // relative to the run's folder unless absolute
  };
  const Case cases[] = {{"missing folder, k = 1", 1, "missing/out.tsv"},
                        {"missing folder, k = 2", 2, "missing/out.tsv"},
                        {"full device, k = 1", 1, "/dev/full"},
                        {"full device, k = 2", 2, "/dev/full"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeFile(dir.file("in.tsv"), kExampleTable);
    std::vector<std::string> args = standardArgs(dir, 1, c.k, dir.file("in.tsv"), 4, 4, 1);
    args[3] = c.output[0] == '/' ? c.output : dir.file(c.output);
    const RunOutput run = runNormscan(dir, args);
    EXPECT_EQ(run.status, 255) << run.out;
    EXPECT_NE(run.out.find("\nERROR: Cannot write output file!\n"), std::string::npos) << run.out;
    const std::regex logLine(
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Cannot write output file!\n");
    EXPECT_TRUE(std::regex_match(withoutCudaErrors(readFile(dir.file("err.log"))), logLine))
        << readFile(dir.file("err.log"));
    EXPECT_FALSE(fileExists(dir.file("lock")));
  }
}

// The portable loop and the AVX2 loop, on one thread and on many, write the
// same file: 37 genes (not a multiple of the vector width) and 13 samples,
// k = 3, so that the 7770 combinations are scored in several slices.
TEST(GeNormE2e, SameResultsOnEveryPathAndThreadCount) {
  const bool avx2 = normscan::cpuHasAvx2Fma();
  ASSERT_NO_FATAL_FAILURE(
      expectSameResultsOnRandomTables(1, 20261222u, {{1, 3, 7770}, {2, 3, 7770}}));
  if (!avx2) GTEST_SKIP() << "no AVX2 + FMA on this CPU: the default runs were portable too";
}

}  // namespace
}  // namespace normscan::test

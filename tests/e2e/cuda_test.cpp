// The CUDA build on a machine without a usable GPU: every failed runtime call
// of the device setup is reported on standard output and, timestamped, in
// the error log; the host is described instead and every algorithm scores on
// the CPU, so the result files are those of the host build byte for byte.
// Only built into the CUDA build.
#if defined(NORMSCAN_CUDA_BUILD)

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace normscan::test {
namespace {

// Two title lines and a header come before the gene rows, and each row has a name and a second
// column ahead of its values. The four rows and four value columns have to match the mirs and
// samples of the cases that use this table.
const char* const kGeNormTable =
    "example\ntable\nName\tid\tS1\tS2\tS3\tS4\n"
    "G1\t1\t20\t21\t22\t23\nG2\t2\t25\t25\t26\t28\nG3\t3\t30\t32\t31\t33\nG4\t4\t18\t22\t19\t25\n";

// Eight samples, so the group string that goes with this table has eight characters, one per value
// column.
const char* const kNormFinderTable =
    "four genes, eight samples\nqPCR values\nName\tNote\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\n"
    "miR-a\tx\t20\t21\t22\t21\t24\t25\t23\t24\n"
    "miR-b\tx\t18\t18.5\t19\t18.5\t19\t19.5\t20\t19.5\n"
    "miR-c\tx\t25\t24\t26\t25\t25\t27.5\t26\t26\n"
    "miR-d\tx\t30\t31\t29\t30\t33\t32\t34\t33.5\n";

const char* const kBestKeeperTable =
    "three genes, four samples\nqPCR values\nGene\tRow\ts1\ts2\ts3\ts4\n"
    "A\t1\t20.0\t21.0\t19.5\t20.5\nB\t2\t25.0\t26.5\t24.0\t25.5\nC\t3\t30.0\t30.5\t29.0\t31.0\n";

// One run of the binary with its expected result file. The algorithm is 1 for geNorm, 2 for
// NormFinder and 3 for BestKeeper; k is the number of genes per combination. Only the NormFinder
// cases fill groups.
struct Case {
  const char* name;
  int algorithm;
  int k;
  const char* table;
  int mirs;
  int samples;
  const char* groups;
  const char* freeMb;  // NORMSCAN_FREE_MB, or nullptr
  const char* result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing case would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The worked examples of the three algorithms (geNorm k = 3: the host
// build's file).
const Case kCases[] = {
    {"geNorm k=1", 1, 1, kGeNormTable, 4, 4, "", nullptr,
     "Name\tStability\nG4\t1.12482\nG3\t0.531966\nG1\t0.288675\nG2\t0.288675\n"},
    {"geNorm k=2", 1, 2, kGeNormTable, 4, 4, "", nullptr,
     "Name\tRanking\tStability\nG1 + G2\t0.125\t0.308064\nG1 + G3\t0.125\t0.337957\n"
     "G1 + G4\t0.5\t0.680144\nG2 + G3\t0.125\t0.360895\nG2 + G4\t0.5\t0.692593\n"
     "G3 + G4\t0.5\t0.724577\n"},
    {"geNorm k=3", 1, 3, kGeNormTable, 4, 4, "", nullptr,
     "Name\tRanking\tStability\nG1 + G2 + G3\t0.125\t0.319228\nG1 + G2 + G4\t0.25\t0.524903\n"
     "G1 + G3 + G4\t0.25\t0.56934\nG2 + G3 + G4\t0.25\t0.56934\n"},
    {"NormFinder k=1", 2, 1, kNormFinderTable, 4, 8, "00001111", nullptr,
     "Name\tStability\nmiR-a\t0.89899\nmiR-b\t0.703808\nmiR-c\t0.941584\nmiR-d\t1.09317\n"},
    {"NormFinder k=2, three batches", 2, 2, kNormFinderTable, 4, 8, "00001111", "0.0004",
     "Name\tRanking\tStability\nmiR-a + miR-b\t0\t0.2956\nmiR-a + miR-c\t0\t0.509594\n"
     "miR-a + miR-d\t0.25\t0.771754\nmiR-b + miR-c\t0.25\t0.771754\n"
     "miR-b + miR-d\t0\t0.509594\nmiR-c + miR-d\t0\t0.2956\n"},
    {"NormFinder k=3", 2, 3, kNormFinderTable, 4, 8, "00001111", nullptr,
     "Name\tRanking\tStability\nmiR-a + miR-b + miR-c\t0\t0.47865\n"
     "miR-a + miR-b + miR-d\t0\t0.38532\nmiR-a + miR-c + miR-d\t0\t0.245075\n"
     "miR-b + miR-c + miR-d\t0\t0.3588\n"},
    {"BestKeeper k=1", 3, 1, kBestKeeperTable, 3, 4, "", nullptr,
     "Name\tStability\nA\t0.0111838\nB\t0.0205005\nC\t0.09939\n"},
    {"BestKeeper k=2", 3, 2, kBestKeeperTable, 3, 4, "", nullptr,
     "Name\tRanking\tStability\nA + B\t0.333333\t0.0151358\nA + C\t0.333333\t0.0200678\n"
     "B + C\t0\t0.00470263\n"},
    {"BestKeeper k=3", 3, 3, kBestKeeperTable, 3, 4, "", nullptr,
     "Name\tRanking\tStability\nA + B + C\t0\t0.000542819\n"},
};

// Blank lines inside the text are kept as empty strings, which the check for the empty line after
// the errors relies on. A final newline adds no extra element.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// cudaDeviceReset, cudaSetDevice, cudaMemGetInfo, cudaGetDeviceProperties.
constexpr std::size_t kSetupCalls = 4;

class NoDeviceTest : public testing::TestWithParam<Case> {
 protected:
  // A skip here also keeps the test body from running. The expected line is built from the error
  // this process gets when counting devices, so the test holds whichever reason the runtime gives
  // for having no GPU.
  void SetUp() override {
    int devices = 0;
    const cudaError_t error = cudaGetDeviceCount(&devices);
    if (error == cudaSuccess && devices > 0) GTEST_SKIP() << "a GPU is present";
    expectedError_ = std::string("CUDA Runtime Error: ") + cudaGetErrorName(error) + " - " +
                     cudaGetErrorString(error);
  }
  std::string expectedError_;
};

TEST_P(NoDeviceTest, ReportsEachFailedCallAndScoresOnTheCpu) {
  const Case& c = GetParam();
  TempDir dir;
  writeFile(dir.file("in.tsv"), c.table);
  Env env;
  // Left unset, the run plans its batches from its own figure for free memory.
  if (c.freeMb != nullptr) env.emplace_back("NORMSCAN_FREE_MB", c.freeMb);
  const RunOutput run = runNormscan(
      dir, standardArgs(dir, c.algorithm, c.k, dir.file("in.tsv"), c.mirs, c.samples, 1, c.groups),
      env);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(readFile(dir.file("out.tsv")), c.result);

  // Standard output: the error lines right after the enumeration, then the
  // host described as the device.
  const std::string setup = "+ Indeces calculated\n";
  // Output up to and including this line is not compared here; the index of the first error line
  // is counted from its end.
  const std::size_t at = run.out.find(setup);
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::vector<std::string> out = lines(run.out.substr(at + setup.size()));
  // Four error lines, one blank line, the device line and four memory lines: ten in all, so the
  // indexes below, up to out[9], stay in range.
  ASSERT_GE(out.size(), kSetupCalls + 6) << run.out;
  for (std::size_t i = 0; i < kSetupCalls; ++i) EXPECT_EQ(out[i], expectedError_) << run.out;
  EXPECT_EQ(out[kSetupCalls], "");
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(out[kSetupCalls + 1].rfind("Device: ", 0), 0u) << run.out;
  EXPECT_EQ(out[kSetupCalls + 1].find("CUDA"), std::string::npos) << run.out;
  const char* const labels[] = {"Prop total global memory: ", "Total: ", "Used: ", "Free: "};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out[kSetupCalls + 2 + i].rfind(labels[i], 0), 0u) << run.out;
  }
  // The expected message itself contains "CUDA", so the search starts behind the four error lines,
  // each counted with its newline: a message of 60 characters would skip 4 * 61 = 244.
  EXPECT_EQ(run.out.find("CUDA", at + setup.size() + kSetupCalls * (expectedError_.size() + 1)),
            std::string::npos)
      << "no runtime error after the setup\n"
      << run.out;
  // The case with a memory figure scores the six pairs of four genes, split into three batches.
  if (c.freeMb != nullptr) {
    EXPECT_NE(run.out.find("\nbatchNumber: 3\n"), std::string::npos) << run.out;
  }

  // Error log: the same lines, each with its local time.
  const std::vector<std::string> log = lines(readFile(dir.file("err.log")));
  ASSERT_EQ(log.size(), kSetupCalls) << readFile(dir.file("err.log"));
  // Date (10), space, time (8) and space make 20 characters, the length cut off each line below;
  // the message starts at index 20.
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
  for (const std::string& line : log) {
    ASSERT_GT(line.size(), 20u) << line;
    EXPECT_TRUE(std::regex_match(line.substr(0, 20), stamp)) << line;
    EXPECT_EQ(line.substr(20), expectedError_);
  }
  EXPECT_FALSE(fileExists(dir.file("lock")));
}

// Test names may hold only letters and digits here, so the rest is dropped: "geNorm k=1" becomes
// "geNormk1". Case names must still differ after that, as GoogleTest rejects duplicates.
INSTANTIATE_TEST_SUITE_P(AllAlgorithms, NoDeviceTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                           std::string name;
                           for (const char* p = param.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace normscan::test

#endif

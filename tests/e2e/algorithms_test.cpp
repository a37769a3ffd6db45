// The three algorithms through the real binary, one suite over a table of
// the algorithms: the worked examples byte for byte (result file, memory
// and batch lines, meta records), a result file that cannot be written,
// linear values scored on their logarithm, the same result file from every
// scoring path and thread count and from any batch plan, and (CUDA build
// without a GPU) the failed device setup reported while the CPU scores.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "harness.hpp"
#include "seed.hpp"

#if defined(NORMSCAN_CUDA_BUILD)
#include <cuda_runtime_api.h>
#endif

namespace normscan::test {
namespace {

// A worked example: one run of the algorithm's example table.
struct Example {
  int k;
  const char* groups;      // NormFinder's group string, else ""
  const char* freeMb;      // NORMSCAN_FREE_MB, or nullptr
  const char* result;      // the result file
  const char* memoryLine;  // k > 1: the potentialMemory line
  int batches;             // k > 1: the batchNumber line
};

// Random tables scored on every path: 37 genes (not a multiple of the
// vector width) and 13 samples, so that C(37, 3) = 7770 combinations are
// scored in many ranges that start and end inside the lanes' blocks.
struct PathCase {
  int method;
  int k;
  int rows;  // C(37, k)
};

struct Algorithm {
  const char* name;
  int number;  // the algorithm argument
  const char* table;
  int mirs;
  int samples;
  std::vector<Example> examples;
  // Group strings of the generated tables (NormFinder), of 13 and 6 samples.
  const char* pathGroups;
  const char* batchGroups;
  unsigned pathSeed;
  std::vector<PathCase> pathCases;
  // The k for which linear values (method 2) give the result file of their
  // base-2 logarithm under method 1 (geNorm averages the linear values of a
  // combination, so only its single genes do).
  std::vector<int> logarithmKs;
};

void PrintTo(const Algorithm& a, std::ostream* os) { *os << a.name; }

const char* const kGeNormTable =
    "example\n"
    "table\n"
    "Name\tid\tS1\tS2\tS3\tS4\n"
    "G1\t1\t20\t21\t22\t23\n"
    "G2\t2\t25\t25\t26\t28\n"
    "G3\t3\t30\t32\t31\t33\n"
    "G4\t4\t18\t22\t19\t25\n";

const char* const kNormFinderTable =
    "four genes, eight samples\n"
    "qPCR values\n"
    "Name\tNote\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\n"
    "miR-a\tx\t20\t21\t22\t21\t24\t25\t23\t24\n"
    "miR-b\tx\t18\t18.5\t19\t18.5\t19\t19.5\t20\t19.5\n"
    "miR-c\tx\t25\t24\t26\t25\t25\t27.5\t26\t26\n"
    "miR-d\tx\t30\t31\t29\t30\t33\t32\t34\t33.5\n";

const char* const kBestKeeperTable =
    "three genes, four samples\n"
    "qPCR values\n"
    "Gene\tRow\ts1\ts2\ts3\ts4\n"
    "A\t1\t20.0\t21.0\t19.5\t20.5\n"
    "B\t2\t25.0\t26.5\t24.0\t25.5\n"
    "C\t3\t30.0\t30.5\t29.0\t31.0\n";

const char* const kNormFinderSingleTwoGroups =
    "Name\tStability\nmiR-a\t0.89899\nmiR-b\t0.703808\nmiR-c\t0.941584\nmiR-d\t1.09317\n";
const char* const kNormFinderPairs =
    "Name\tRanking\tStability\n"
    "miR-a + miR-b\t0\t0.2956\n"
    "miR-a + miR-c\t0\t0.509594\n"
    "miR-a + miR-d\t0.25\t0.771754\n"
    "miR-b + miR-c\t0.25\t0.771754\n"
    "miR-b + miR-d\t0\t0.509594\n"
    "miR-c + miR-d\t0\t0.2956\n";

const Algorithm kAlgorithms[] = {
    {"GeNorm",
     1,
     kGeNormTable,
     4,
     4,
     {
         {1, "", nullptr,
          "Name\tStability\nG4\t1.12482\nG3\t0.531966\nG1\t0.288675\nG2\t0.288675\n", "", 0},
         {2, "", nullptr,
          "Name\tRanking\tStability\n"
          "G1 + G2\t0.125\t0.308064\n"
          "G1 + G3\t0.125\t0.337957\n"
          "G1 + G4\t0.5\t0.680144\n"
          "G2 + G3\t0.125\t0.360895\n"
          "G2 + G4\t0.5\t0.692593\n"
          "G3 + G4\t0.5\t0.724577\n",
          "potentialMemory: 0.000621796", 1},
         {3, "", nullptr,
          "Name\tRanking\tStability\n"
          "G1 + G2 + G3\t0.125\t0.319228\n"
          "G1 + G2 + G4\t0.25\t0.524903\n"
          "G1 + G3 + G4\t0.25\t0.56934\n"
          "G2 + G3 + G4\t0.25\t0.56934\n",
          "potentialMemory: 0.000469208", 1},
     },
     "",
     "",
     20261222u,
     {{1, 3, 7770}, {2, 3, 7770}},
     {1}},
    {"NormFinder",
     2,
     kNormFinderTable,
     4,
     8,
     {
         {1, "00001111", nullptr, kNormFinderSingleTwoGroups, "", 0},
         {1, "11113333", nullptr, kNormFinderSingleTwoGroups, "", 0},
         {1, "00000000", nullptr,
          "Name\tStability\nmiR-a\t0.393516\nmiR-b\t0.3039\nmiR-c\t0.420923\nmiR-d\t0.541524\n", "",
          0},
         {2, "00001111", nullptr, kNormFinderPairs, "potentialMemory: 0.000610352 MB", 1},
         {2, "00001111", "0.0004", kNormFinderPairs, "potentialMemory: 0.000610352 MB", 3},
         {3, "00001111", nullptr,
          "Name\tRanking\tStability\n"
          "miR-a + miR-b + miR-c\t0\t0.47865\n"
          "miR-a + miR-b + miR-d\t0\t0.38532\n"
          "miR-a + miR-c + miR-d\t0\t0.245075\n"
          "miR-b + miR-c + miR-d\t0\t0.3588\n",
          "potentialMemory: 0.000488281 MB", 1},
     },
     "0001112220011",
     "000111",
     20261225u,
     {{1, 2, 666}, {2, 3, 7770}},
     {1, 2}},
    {"BestKeeper",
     3,
     kBestKeeperTable,
     3,
     4,
     {
         {1, "", nullptr, "Name\tStability\nA\t0.0111838\nB\t0.0205005\nC\t0.09939\n", "", 0},
         {2, "", nullptr,
          "Name\tRanking\tStability\n"
          "A + B\t0.333333\t0.0151358\n"
          "A + C\t0.333333\t0.0200678\n"
          "B + C\t0\t0.00470263\n",
          "potentialMemory: 0.00018692", 1},
         {3, "", nullptr, "Name\tRanking\tStability\nA + B + C\t0\t0.000542819\n",
          "potentialMemory: 0.000118256", 1},
     },
     "",
     "",
     20261226u,
     {{1, 2, 666}, {2, 3, 7770}},
     {1, 2}},
};

std::string exampleName(const Example& e) {
  std::string name = "k = " + std::to_string(e.k);
  if (*e.groups != '\0') name += ", groups " + std::string(e.groups);
  if (e.freeMb != nullptr) name += ", " + std::string(e.freeMb) + " MB free";
  return name;
}

// The meta-log stages of a run: for k > 1 the device stages and the file
// write of every batch.
std::vector<std::string> expectedStages(int k, int batches) {
  std::vector<std::string> stages = {"fileread", "combdet", "setup", "algorithmSingle"};
  if (k > 1) {
    stages.push_back("cudaMalloc");
    for (int b = 0; b < batches; ++b) {
      for (const char* stage : {"memcpyHtD", "kernel", "memcpyDtH", "fileWrite", "batch"}) {
        stages.push_back(stage + std::to_string(b));
      }
    }
  }
  stages.push_back("algorithm");
  stages.push_back("total");
  return stages;
}

// The stage names of a meta log, every record "time", stage, ms value, "ms".
std::vector<std::string> metaStages(const std::string& meta) {
  std::vector<std::string> stages;
  const std::regex record("time\t([A-Za-z]+[0-9]*)\t[0-9.e+-]+\tms");
  for (const std::string& line : lines(meta)) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, record)) << line;
    stages.push_back(match.size() > 1 ? match[1].str() : line);
  }
  return stages;
}

// The argument list of one example in dir.
std::vector<std::string> exampleArgs(const Algorithm& a, const Example& e, const TempDir& dir) {
  writeFile(dir.file("in.tsv"), a.table);
  return standardArgs(dir, a.number, e.k, dir.file("in.tsv"), a.mirs, a.samples, 1, e.groups);
}

Env exampleEnv(const Example& e) {
  Env env;
  if (e.freeMb != nullptr) env.emplace_back("NORMSCAN_FREE_MB", e.freeMb);
  return env;
}

class AlgorithmRun : public ::testing::TestWithParam<Algorithm> {};

TEST_P(AlgorithmRun, WorkedExamples) {
  const Algorithm& a = GetParam();
  for (const Example& e : a.examples) {
    SCOPED_TRACE(exampleName(e));
    TempDir dir;
    const RunOutput run = runNormscan(dir, exampleArgs(a, e, dir), exampleEnv(e));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(readFile(dir.file("out.tsv")), e.result);
    if (e.k == 1) {
      EXPECT_EQ(run.out.find("potentialMemory"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("batchNumber"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("\n" + std::string(e.memoryLine) + "\n"), std::string::npos)
          << run.out;
      EXPECT_NE(run.out.find("\nbatchNumber: " + std::to_string(e.batches) + "\n"),
                std::string::npos)
          << run.out;
    }
    if (*e.groups != '\0') {
      const bool oneGroup =
          std::string(e.groups).find_first_not_of(e.groups[0]) == std::string::npos;
      EXPECT_NE(run.out.find(oneGroup ? "\nGroup number: 1\n" : "\nGroup number: 2\n"),
                std::string::npos)
          << run.out;
    }
    EXPECT_EQ(metaStages(readFile(dir.file("meta.log"))), expectedStages(e.k, e.batches));
    EXPECT_TRUE(nothingLoggedButCudaErrors(dir.file("err.log")));
    EXPECT_FALSE(fileExists(dir.file("lock")));
  }
}

// A result file that cannot be opened, or whose writes fail, fails the run
// instead of losing the rows silently.
TEST_P(AlgorithmRun, UnwritableResultFileFails) {
  const Algorithm& a = GetParam();
  struct Case {
    const char* name;
    std::string output;  // relative to the run's folder unless absolute
  };
  const Case cases[] = {{"missing folder", "missing/out.tsv"}, {"full device", "/dev/full"}};
  for (const int k : {1, 2}) {
    const Example* example = nullptr;
    for (const Example& e : a.examples) {
      if (e.k == k && example == nullptr) example = &e;
    }
    ASSERT_NE(example, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", k = " + std::to_string(k));
      TempDir dir;
      std::vector<std::string> args = exampleArgs(a, *example, dir);
      args[3] = c.output[0] == '/' ? c.output : dir.file(c.output);
      const RunOutput run = runNormscan(dir, args);
      EXPECT_EQ(run.status, 255) << run.out;
      EXPECT_NE(run.out.find("\nERROR: Cannot write output file!\n"), std::string::npos) << run.out;
      expectErrorLog(withoutCudaErrors(readFile(dir.file("err.log"))),
                     {"Cannot write output file!"});
      if (c.output[0] != '/') {
        // The file is opened before the scoring starts.
        EXPECT_EQ(readFile(dir.file("meta.log")).find("algorithmSingle"), std::string::npos);
      }
      EXPECT_FALSE(fileExists(dir.file("lock")));
    }
  }
}

// Linear values (method 2) are scored on their base-2 logarithm: powers of
// two give the result file of their exponents under method 1.
TEST_P(AlgorithmRun, LinearValuesScoreTheirLogarithm) {
  const Algorithm& a = GetParam();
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
  const std::string groups = a.number == 2 ? "001122" : "";
  for (const int k : a.logarithmKs) {
    SCOPED_TRACE("k = " + std::to_string(k));
    std::string results[2];
    for (int method : {1, 2}) {
      TempDir dir;
      writeFile(dir.file("in.tsv"), method == 1 ? logTable : linearTable);
      const RunOutput run = runNormscan(
          dir, standardArgs(dir, a.number, k, dir.file("in.tsv"), 4, 6, method, groups));
      EXPECT_EQ(run.status, 0) << run.out;
      results[method - 1] = readFile(dir.file("out.tsv"));
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[0].find("g3"), std::string::npos);
  }
}

// The portable loop and the AVX2 loop, on one thread and on many, write the
// same file.
TEST_P(AlgorithmRun, SameResultsOnEveryPathAndThreadCount) {
  const Algorithm& a = GetParam();
  const Seed seed(a.pathSeed);
  std::mt19937 rng(seed.value());
  constexpr int kGenes = 37, kSamples = 13;
  for (const PathCase& c : a.pathCases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", k " + std::to_string(c.k));
    TempDir dir;
    writeFile(dir.file("in.tsv"), randomTableText(rng, kGenes, kSamples, c.method));
    const std::vector<std::string> args = standardArgs(dir, a.number, c.k, dir.file("in.tsv"),
                                                       kGenes, kSamples, c.method, a.pathGroups);
    ASSERT_NO_FATAL_FAILURE(expectSameResultsOnEveryPath(dir, args, c.rows));
  }
  if (!cpuHasAvx2Fma())
    GTEST_SKIP() << "no AVX2 + FMA on this CPU: the default runs were portable too";
}

// Any batch plan and any thread count give the same result file, with the
// per-batch lines and records in order.
TEST_P(AlgorithmRun, SeveralBatchesAndThreadCountsGiveTheSameFile) {
  const Algorithm& a = GetParam();
  constexpr int kGenes = 23;
  constexpr int kSamples = 6;
  struct Case {
    int k;
    int method;
    std::uint64_t rows;  // C(23, k)
  };
  for (const Case& c : {Case{2, 1, 253}, Case{3, 2, 1771}}) {
    SCOPED_TRACE("k " + std::to_string(c.k) + ", method " + std::to_string(c.method));
    const Seed seed(4242u + static_cast<unsigned>(a.number * 10 + c.k));
    std::mt19937 rng(seed.value());
    TempDir dir;
    const std::string input = dir.file("in.tsv");
    writeFile(input, randomTableText(rng, kGenes, kSamples, c.method));
    const std::vector<std::string> args =
        standardArgs(dir, a.number, c.k, input, kGenes, kSamples, c.method, a.batchGroups);

    const RunOutput one = runNormscan(dir, args, {{"OMP_NUM_THREADS", "1"}});
    ASSERT_EQ(one.status, 0) << one.out;
    const std::string reference = readFile(dir.file("out.tsv"));
    EXPECT_NE(one.out.find("batchNumber: 1\n"), std::string::npos);
    const std::vector<std::string> rows = lines(reference);
    ASSERT_EQ(rows.size(), c.rows + 1);
    EXPECT_EQ(rows[0], "Name\tRanking\tStability");

    // A tiny memory figure forces several batches; many threads split each.
    const RunOutput split =
        runNormscan(dir, args, {{"NORMSCAN_FREE_MB", "0.002"}, {"OMP_NUM_THREADS", "7"}});
    ASSERT_EQ(split.status, 0) << split.out;
    EXPECT_EQ(readFile(dir.file("out.tsv")), reference);

    const std::size_t at = split.out.find("batchNumber: ");
    ASSERT_NE(at, std::string::npos);
    const int batches = std::stoi(split.out.substr(at + 13));
    EXPECT_GT(batches, 2);
    EXPECT_EQ(metaStages(readFile(dir.file("meta.log"))), expectedStages(c.k, batches));

    // Batch banners and sizes add up to the whole list.
    std::uint64_t total = 0;
    int banners = 0;
    for (const std::string& line : lines(split.out)) {
      if (line.rfind("####################### Batch ", 0) == 0) {
        EXPECT_EQ(line, "####################### Batch " + std::to_string(banners));
        ++banners;
      }
      if (line.rfind("batchSize: ", 0) == 0) total += std::stoull(line.substr(11));
    }
    EXPECT_EQ(banners, batches);
    EXPECT_EQ(total, c.rows);
  }
}

#if defined(NORMSCAN_CUDA_BUILD)

// cudaDeviceReset, cudaSetDevice, cudaMemGetInfo, cudaGetDeviceProperties.
constexpr std::size_t kSetupCalls = 4;

// The CUDA build on a machine without a usable GPU: every failed runtime
// call of the device setup is reported on standard output and, timestamped,
// in the error log; the host is described instead and the algorithm scores
// on the CPU, so the result files are those of the host build byte for byte.
TEST_P(AlgorithmRun, WithoutDeviceReportsEachFailedCallAndScoresOnTheCpu) {
  int devices = 0;
  const cudaError_t error = cudaGetDeviceCount(&devices);
  if (error == cudaSuccess && devices > 0) GTEST_SKIP() << "a GPU is present";
  const std::string expectedError = std::string("CUDA Runtime Error: ") + cudaGetErrorName(error) +
                                    " - " + cudaGetErrorString(error);
  const Algorithm& a = GetParam();
  for (const Example& e : a.examples) {
    SCOPED_TRACE(exampleName(e));
    TempDir dir;
    const RunOutput run = runNormscan(dir, exampleArgs(a, e, dir), exampleEnv(e));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(readFile(dir.file("out.tsv")), e.result);

    // Standard output: the error lines right after the enumeration, then the
    // host described as the device.
    const std::string setup = "+ Indeces calculated\n";
    const std::size_t at = run.out.find(setup);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::vector<std::string> out = lines(run.out.substr(at + setup.size()));
    ASSERT_GE(out.size(), kSetupCalls + 6) << run.out;
    for (std::size_t i = 0; i < kSetupCalls; ++i) EXPECT_EQ(out[i], expectedError) << run.out;
    EXPECT_EQ(out[kSetupCalls], "");
    EXPECT_EQ(out[kSetupCalls + 1].rfind("Device: ", 0), 0u) << run.out;
    EXPECT_EQ(out[kSetupCalls + 1].find("CUDA"), std::string::npos) << run.out;
    const char* const labels[] = {"Prop total global memory: ", "Total: ", "Used: ", "Free: "};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(out[kSetupCalls + 2 + i].rfind(labels[i], 0), 0u) << run.out;
    }
    EXPECT_EQ(run.out.find("CUDA", at + setup.size() + kSetupCalls * (expectedError.size() + 1)),
              std::string::npos)
        << "no runtime error after the setup\n"
        << run.out;
    if (e.k > 1) {
      EXPECT_NE(run.out.find("\nbatchNumber: " + std::to_string(e.batches) + "\n"),
                std::string::npos)
          << run.out;
    }

    // Error log: the same lines, each with its local time.
    expectErrorLog(readFile(dir.file("err.log")),
                   std::vector<std::string>(kSetupCalls, expectedError));
    EXPECT_FALSE(fileExists(dir.file("lock")));
  }
}

#endif  // NORMSCAN_CUDA_BUILD

INSTANTIATE_TEST_SUITE_P(Algorithms, AlgorithmRun, ::testing::ValuesIn(kAlgorithms),
                         [](const ::testing::TestParamInfo<Algorithm>& param) {
                           return std::string(param.param.name);
                         });

// A group of one sample leaves every NormFinder value not a number; the run
// still succeeds and ranks each combination last.
TEST(NormFinderRun, OneSampleGroupPropagatesNaN) {
  TempDir dir;
  writeFile(dir.file("in.tsv"), kNormFinderTable);
  const RunOutput run =
      runNormscan(dir, standardArgs(dir, 2, 2, dir.file("in.tsv"), 4, 8, 1, "00001112"));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Group number: 3\n"), std::string::npos) << run.out;
  const std::string result = readFile(dir.file("out.tsv"));
  EXPECT_NE(result.find("miR-a + miR-b\t1\t"), std::string::npos) << result;
  EXPECT_EQ(result.find("0."), std::string::npos) << result;
}

}  // namespace
}  // namespace normscan::test

// The batch loop through the binary: any batch plan and any thread count
// give the same result file, with the per-batch lines and records in order.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.hpp"

namespace normscan::test {
namespace {

// A method-1 table of `genes` genes and `samples` samples, seeded.
std::string randomTable(int genes, int samples, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> base(18.0f, 32.0f);
  std::normal_distribution<float> noise(0.0f, 0.6f);
  std::ostringstream out;
  // Two lines stand before the header, and a row number follows each name, so the values start in
  // the third column.
  out << "generated\ntable\nName\tid";
  for (int s = 0; s < samples; ++s) out << "\ts" << s;
  out << "\n";
  for (int g = 0; g < genes; ++g) {
    // Drawn once per gene, so genes differ in level by up to 14 cycles while the samples of one
    // gene vary only by the noise.
    const float level = base(rng);
    out << "gene-" << g << "\t" << g;
    for (int s = 0; s < samples; ++s) out << "\t" << level + noise(rng);
    out << "\n";
  }
  return out.str();
}

// A line break at the end adds no empty last element, which the exact row and record counts below
// rely on.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Algorithms 1, 2 and 3 are geNorm, NormFinder and BestKeeper; method 1 reads Ct values and method
// 2 linear quantities.
struct Case {
  int algorithm;
  int k;
  int method;
};

class BatchPlanTest : public ::testing::TestWithParam<Case> {};

// The run on one thread in one batch sets the reference; the second run repeats the same
// arguments, so it writes to the same paths and only the environment differs.
TEST_P(BatchPlanTest, SeveralBatchesAndThreadCountsGiveTheSameFile) {
  const Case c = GetParam();
  constexpr int kGenes = 23;
  constexpr int kSamples = 6;
  // Each case gets its own table: algorithm 2 with k = 3 uses 4242 + 23 = 4265.
  const unsigned seed = 4242u + static_cast<unsigned>(c.algorithm * 10 + c.k);
  SCOPED_TRACE("seed " + std::to_string(seed));
  TempDir dir;
  const std::string input = dir.file("in.tsv");
  writeFile(input, randomTable(kGenes, kSamples, seed));
  // Only algorithm 2 is given groups, one digit per sample: two groups of three.
  const std::vector<std::string> args = standardArgs(dir, c.algorithm, c.k, input, kGenes, kSamples,
                                                     c.method, c.algorithm == 2 ? "000111" : "");

  const RunOutput one = runNormscan(dir, args, {{"OMP_NUM_THREADS", "1"}});
  ASSERT_EQ(one.status, 0) << one.out;
  // Kept in memory now, because the next run writes out.tsv again.
  const std::string reference = readFile(dir.file("out.tsv"));
  EXPECT_NE(one.out.find("batchNumber: 1\n"), std::string::npos);

  const std::uint64_t expectedRows = c.k == 2 ? 253 : 1771;  // C(23, 2), C(23, 3)
  const std::vector<std::string> rows = lines(reference);
  ASSERT_EQ(rows.size(), expectedRows + 1);
  EXPECT_EQ(rows[0], "Name\tRanking\tStability");

  // A tiny memory figure forces several batches; many threads split each.
  const RunOutput split =
      runNormscan(dir, args, {{"NORMSCAN_FREE_MB", "0.002"}, {"OMP_NUM_THREADS", "7"}});
  ASSERT_EQ(split.status, 0) << split.out;
  // Compared as whole text, so the order of the rows and every printed digit must agree as well.
  EXPECT_EQ(readFile(dir.file("out.tsv")), reference);

  const std::size_t at = split.out.find("batchNumber: ");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "batchNumber: "; stoi stops at the line break after the number.
  const int batches = std::stoi(split.out.substr(at + 13));
  EXPECT_GT(batches, 2);
  const std::vector<std::string> meta = lines(readFile(dir.file("meta.log")));
  // Five records come before the batches, five belong to each batch and two close the run: 3
  // batches make 5 + 15 + 2 = 22. Records left over from the first run would break the count.
  ASSERT_EQ(meta.size(), static_cast<std::size_t>(5 + 5 * batches + 2));
  std::vector<std::string> stages;
  for (const std::string& line : meta) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    // The third field, the time itself, varies from run to run and is not compared.
    ASSERT_EQ(fields.size(), 4u) << line;
    EXPECT_EQ(fields[0], "time");
    EXPECT_EQ(fields[3], "ms");
    stages.push_back(fields[1]);
  }
  std::vector<std::string> expected = {"fileread", "combdet", "setup", "algorithmSingle",
                                       "cudaMalloc"};
  for (int b = 0; b < batches; ++b) {
    // The batch number is joined to the stage name, counting from 0: memcpyHtD0, kernel0, and so
    // on.
    for (const char* stage : {"memcpyHtD", "kernel", "memcpyDtH", "fileWrite", "batch"}) {
      expected.push_back(stage + std::to_string(b));
    }
  }
  expected.push_back("algorithm");
  expected.push_back("total");
  EXPECT_EQ(stages, expected);

  // Batch banners and sizes add up to the whole list.
  std::uint64_t total = 0;
  int banners = 0;
  for (const std::string& line : lines(split.out)) {
    if (line.rfind("####################### Batch ", 0) == 0) {
      // Comparing with the running count shows that banners start at 0, rise by one and never
      // repeat.
      EXPECT_EQ(line, "####################### Batch " + std::to_string(banners));
      ++banners;
    }
    if (line.rfind("batchSize: ", 0) == 0) total += std::stoull(line.substr(11));
  }
  EXPECT_EQ(banners, batches);
  // Together the batches must cover every combination: 253 for k = 2, 1771 for k = 3.
  EXPECT_EQ(total, expectedRows);
}

// Each algorithm runs with pairs on method 1 and triples on method 2.
INSTANTIATE_TEST_SUITE_P(AllAlgorithms, BatchPlanTest,
                         ::testing::Values(Case{1, 2, 1}, Case{1, 3, 2}, Case{2, 2, 1},
                                           Case{2, 3, 2}, Case{3, 2, 1}, Case{3, 3, 2}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           // Gives names such as algorithm2_k3_method2. GoogleTest needs them
                           // unique and made of letters, digits and underscores.
                           return "algorithm" + std::to_string(param.param.algorithm) + "_k" +
                                  std::to_string(param.param.k) + "_method" +
                                  std::to_string(param.param.method);
                         });

}  // namespace
}  // namespace normscan::test

// The batch loop spread over the ranks of this test's own MPI run (ctest
// starts it with mpirun): every row reaches rank 0 once and in order, the
// ranks' selections merge to the single process's selection, and a failed
// rank or a sink that stops ends the job on every rank, after which the next
// job runs cleanly. Every test runs on every rank: rank 0 leads, the others
// serve.
#include "cluster/spread.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "best_rows.hpp"
#include "bestkeeper/job.hpp"
#include "cluster/transport.hpp"
#include "engine/plan.hpp"
#include "genorm/job.hpp"
#include "normfinder/job.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

bool lead() { return clusterRank() == 0; }

// Scores that only depend on the rank: Stability repeats every 977 ranks, so
// a selection meets many ties.
float fakeRanking(std::uint64_t rank) { return static_cast<float>(rank % 1000) / 1000.0f; }
float fakeStability(std::uint64_t rank) { return static_cast<float>(rank % 977) * 0.25f; }

// A job of `combinations` fake scores, taking some time; slowRank takes
// eight times as long, so that chunks finish out of order.
ScoringJob fakeJob(std::uint64_t combinations, int slowRank = 1) {
  ScoringJob job;
  job.genes = 100;
  job.k = 3;
  job.combinations = combinations;
  job.potentialBytes = combinations * 1024;  // 1 MB per thousand combinations
  job.scoreRange = [slowRank](std::uint64_t first, std::size_t count, float* rankings,
                              float* stabilities) {
    usleep(static_cast<useconds_t>(clusterRank() == slowRank ? count / 2 : count / 16));
    for (std::size_t i = 0; i < count; ++i) {
      rankings[i] = fakeRanking(first + i);
      stabilities[i] = fakeStability(first + i);
    }
  };
  return job;
}

// Every row rank 0's sink took, and whether slices came in list order.
struct Collected {
  std::vector<float> rankings, stabilities;
  bool inOrder = true;
  std::uint64_t stopAfter = ~std::uint64_t{0};  // take() refuses rows beyond this many

  RowSink sink() {
    RowSink sink;
    sink.take = [this](std::uint64_t first, std::size_t count, const float* r, const float* s) {
      if (first != rankings.size()) inOrder = false;
      if (rankings.size() + count > stopAfter) return false;
      rankings.insert(rankings.end(), r, r + count);
      stabilities.insert(stabilities.end(), s, s + count);
      return true;
    };
    sink.settle = [] { return true; };
    return sink;
  }
};

struct Events {
  std::vector<int> started, finished;
  std::atomic<std::uint64_t> scored{0};
  BatchEvents events() {
    BatchEvents e;
    e.started = [this](int b, std::uint64_t, const LaunchGeometry&, bool) { started.push_back(b); };
    e.finished = [this](int b, const RangeTimes& times, double batchMs) {
      finished.push_back(b);
      EXPECT_GE(batchMs, times.scoringMs);
    };
    e.scored = &scored;
    return e;
  }
};

// Runs the fake job on every rank into a Collected on rank 0 and checks
// what rank 0 got.
void expectEveryRowInOrder(std::uint64_t combinations, float freeMb) {
  const ScoringJob job = fakeJob(combinations);
  if (!lead()) {
    EXPECT_TRUE(serveClusterBatches(job, nullptr, nullptr));
    return;
  }
  Collected collected;
  RowSink sink = collected.sink();
  Events events;
  std::vector<RankFigures> figures;
  const ClusterOutcome outcome =
      runClusterBatches(job, freeMb, sink, events.events(), {.figures = &figures});
  EXPECT_TRUE(outcome.completed);
  EXPECT_EQ(outcome.failure, "");
  EXPECT_TRUE(collected.inOrder);
  ASSERT_EQ(collected.rankings.size(), combinations);
  for (std::uint64_t rank = 0; rank < combinations; ++rank) {
    if (collected.rankings[rank] != fakeRanking(rank) ||
        collected.stabilities[rank] != fakeStability(rank)) {
      ADD_FAILURE() << "row " << rank << " differs";
      break;
    }
  }
  EXPECT_EQ(events.started, events.finished);
  ASSERT_FALSE(events.finished.empty());
  EXPECT_EQ(events.finished.back() + 1, static_cast<int>(events.finished.size()));
  EXPECT_EQ(events.scored.load(), combinations);
  if (clusterSize() > 1) {
    ASSERT_EQ(figures.size(), static_cast<std::size_t>(clusterSize()));
    std::uint64_t scored = 0;
    for (const RankFigures& f : figures) scored += f.combinations;
    EXPECT_EQ(scored, combinations);
  }
}

TEST(ClusterBatches, EveryRowReachesRankZeroOnceInOrder) {
  SCOPED_TRACE("one batch");
  expectEveryRowInOrder(300000, 1e9f);
  SCOPED_TRACE("23 batches");
  expectEveryRowInOrder(300000, 20.0f);
}

// A random table of Ct values, the same on every rank.
GeneTable randomTable(unsigned seed, int genes, int samples) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> level(18.0f, 32.0f);
  std::normal_distribution<float> noise(0.0f, 0.6f);
  GeneTable table;
  table.genes = genes;
  table.samples = samples;
  for (int g = 0; g < genes; ++g) {
    table.names.push_back("G" + std::to_string(g));
    const float base = level(rng);
    for (int s = 0; s < samples; ++s) table.values.push_back(base + noise(rng));
  }
  return table;
}

// The n best rows of job, selected by one process and by every rank.
void expectSameSelection(const ScoringJob& job, float freeMb, std::size_t n) {
  test::BestRows mine(n);
  RowSink sink = mine.sink();
  const SelectionExchange exchange = mine.exchange();
  if (!lead()) {
    EXPECT_TRUE(serveClusterBatches(job, &sink, &exchange));
    return;
  }
  test::BestRows alone(n);
  RowSink aloneSink = alone.sink();
  ASSERT_TRUE(runBatches(job, freeMb, aloneSink, {}));
  const ClusterOutcome outcome = runClusterBatches(job, freeMb, sink, {}, {.selection = &exchange});
  EXPECT_TRUE(outcome.completed);
  const std::vector<ScoredRow> expected = alone.rows(), got = mine.rows();
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].rank, expected[i].rank) << i;
    EXPECT_EQ(std::memcmp(&got[i].ranking, &expected[i].ranking, 4), 0) << i;
    EXPECT_EQ(std::memcmp(&got[i].stability, &expected[i].stability, 4), 0) << i;
  }
}

TEST(ClusterBatches, SelectionsMergeToTheSingleProcessSelection) {
  {
    SCOPED_TRACE("ties of the fake scores, one batch and many");
    expectSameSelection(fakeJob(200000), 1e9f, 50);
    expectSameSelection(fakeJob(200000), 100.0f, 50);
  }
  const test::Seed seedRule(1515);
  const unsigned seed = seedRule.value();
  const GeneTable table = randomTable(seed, 30, 8);
  const std::vector<int> groups = {0, 0, 0, 0, 1, 1, 1, 1};
  for (int k = 2; k <= 3; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    const std::uint64_t c = k == 2 ? 435 : 4060;
    expectSameSelection(genorm::buildJob(table, Scale::Ct, k, c).combinations, 0.002f, 20);
    expectSameSelection(normfinder::buildJob(table, Scale::Ct, groups, k, c).combinations, 1e9f,
                        20);
    expectSameSelection(bestkeeper::buildJob(table, Scale::Ct, k, c).combinations, 0.002f, 20);
  }
}

TEST(ClusterBatches, AFailedRankEndsTheJobOnEveryRank) {
  if (clusterSize() < 3) GTEST_SKIP() << "needs three ranks";
  setenv("NORMSCAN_FAIL_RANK", "2", 1);
  const ScoringJob job = fakeJob(300000);
  if (lead()) {
    Collected collected;
    RowSink sink = collected.sink();
    const ClusterOutcome outcome = runClusterBatches(job, 20.0f, sink, {});
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.failure, "Rank 2 failed: out of memory!");
  } else {
    EXPECT_EQ(serveClusterBatches(job, nullptr, nullptr), clusterRank() != 2);
  }
  unsetenv("NORMSCAN_FAIL_RANK");
  SCOPED_TRACE("the next job");
  expectEveryRowInOrder(100000, 1e9f);
}

TEST(ClusterBatches, ASinkThatStopsEndsTheJobOnEveryRank) {
  const ScoringJob job = fakeJob(300000);
  if (lead()) {
    Collected collected;
    collected.stopAfter = 50000;
    RowSink sink = collected.sink();
    const ClusterOutcome outcome = runClusterBatches(job, 1e9f, sink, {});
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.failure, "");
  } else {
    EXPECT_TRUE(serveClusterBatches(job, nullptr, nullptr));
  }
  SCOPED_TRACE("the next job");
  expectEveryRowInOrder(100000, 1e9f);
}

// A rank that fails on the chunk that ends a batch has its next request
// waiting for the next batch; it gets its answer even when it is the last
// rank in the job (with two ranks, always), so that it serves the next job.
TEST(ClusterBatches, ARankThatFailsAtTheEndOfABatchIsAnswered) {
  if (clusterSize() < 2) GTEST_SKIP() << "needs two ranks";
  const std::uint64_t combinations = 300000;
  const float freeMb = 20.0f;
  const ScoringJob job = fakeJob(combinations, 0);  // the other ranks score the batches' ends
  const BatchPlan plan = planBatches(potentialMemoryMb(job.potentialBytes), freeMb, combinations);
  ASSERT_GT(plan.batches, 2);
  // The other ranks' selection stops at the end of a batch.
  RowSink sink;
  sink.take = [&plan](std::uint64_t first, std::size_t count, const float*, const float*) {
    return lead() || (first + count) % plan.batchSize != 0;
  };
  sink.settle = [] { return true; };
  SelectionExchange exchange;
  exchange.exportRows = [] { return std::vector<ScoredRow>{}; };
  exchange.mergeRows = [](const std::vector<ScoredRow>&) {};
  if (lead()) {
    const ClusterOutcome outcome =
        runClusterBatches(job, freeMb, sink, {}, {.selection = &exchange});
    EXPECT_FALSE(outcome.completed);
    EXPECT_TRUE(outcome.failure.ends_with(" failed: its selection stopped!")) << outcome.failure;
  } else {
    serveClusterBatches(job, &sink, &exchange);
  }
  SCOPED_TRACE("the next job");
  expectEveryRowInOrder(100000, 1e9f);
}

}  // namespace
}  // namespace normscan

// Every rank runs every test; the other ranks print only their failures,
// and the run fails when any rank's tests failed.
int main(int argc, char** argv) {
  using namespace normscan;
  if (!startCluster(&argc, &argv)) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  if (clusterRank() != 0) GTEST_FLAG_SET(brief, true);
  int failed = RUN_ALL_TESTS() != 0 ? 1 : 0;
  constexpr int kOutcomeTag = 100;
  if (clusterRank() == 0) {
    for (int rank = 1; rank < clusterSize(); ++rank) {
      int theirs = 0;
      receiveMessage(waitForMessage(rank, kOutcomeTag), &theirs);
      if (theirs != 0) {
        std::fprintf(stderr, "rank %d failed\n", rank);
        failed = 1;
      }
    }
  } else {
    sendMessage(0, kOutcomeTag, &failed, sizeof failed);
  }
  stopCluster();
  return failed;
}

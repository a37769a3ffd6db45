// Throughput of the batch loop spread over the ranks of an MPI run (start
// it with mpirun; alone it is the single process): geNorm on a generated
// Ct table, every row formatted and written to a file on rank 0, as the
// positional interface does. Prints one line: combinations per second, and
// where each rank's time went, with the share spent in communication.
//
// Usage: mpirun -np R --bind-to none cluster_throughput GENES SAMPLES K
//            [COMBINATIONS, default all]
//        mpirun -np 2 cluster_throughput --ping
//   COMBINATIONS scores only the first ones of the list.
//   --ping measures the message cost between rank 0 and rank 1 instead: the
//   round trip of a request and its answer, and of one chunk's scores
//   (16 MB) and the answer.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "cluster/chunks.hpp"
#include "cluster/spread.hpp"
#include "cluster/transport.hpp"
#include "combinations/combinations.hpp"
#include "genorm/job.hpp"
#include "results/all_rows.hpp"
#include "results/result_file.hpp"

namespace {

using namespace normscan;
using namespace normscan::bench;

constexpr int kReadyTag = 200;
constexpr int kPingTag = 201;

// Every rank but 0 reports ready (its job built); rank 0 waits for all.
void allReady() {
  int ready = 1;
  if (clusterRank() != 0) {
    sendMessage(0, kReadyTag, &ready, sizeof ready);
    return;
  }
  for (int rank = 1; rank < clusterSize(); ++rank) {
    receiveMessage(waitForMessage(rank, kReadyTag), &ready);
  }
}

// Rank 0 and 1: the mean round trip of an 8-byte request and a 16-byte
// answer, and of a chunk's scores (16 MB) and the answer, polled as the
// hand-out polls (sleeping between polls); rank 0 prints them.
void ping() {
  const int rank = clusterRank();
  if (rank > 1) return;
  std::vector<unsigned char> big(8 * kMaxChunk);
  std::uint64_t small[2] = {0, 0};
  const auto trips = [&](int count, bool large) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      if (rank == 1) {
        sendMessage(0, kPingTag, large ? static_cast<void*>(big.data()) : small,
                    large ? big.size() : 8);
        receiveMessage(waitForMessage(0, kPingTag), small);
      } else {
        const Arrival arrival = waitForMessage(1, kPingTag);
        receiveMessage(arrival, large ? static_cast<void*>(big.data()) : small);
        sendMessage(1, kPingTag, small, 16);
      }
    }
    return msSince(start) * 1000.0 / count;
  };
  const double smallUs = trips(500, false);
  const double bigUs = trips(20, true);
  if (rank == 0) {
    std::printf(
        "    messages rank 1 <-> 0: request and answer %.1f us; 16 MB of scores and "
        "answer %.0f us (%.2f GB/s)\n",
        smallUs, bigUs, static_cast<double>(big.size()) / (bigUs * 1e3));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (!startCluster(&argc, &argv)) return 1;
  const bool pinging = argc == 2 && std::strcmp(argv[1], "--ping") == 0;
  if (argc < 4 && !pinging) {
    if (clusterRank() == 0) {
      std::fprintf(stderr, "usage: cluster_throughput GENES SAMPLES K [COMBINATIONS] | --ping\n");
    }
    stopCluster();
    return 2;
  }
  if (pinging) {
    if (clusterSize() > 1) ping();
    stopCluster();
    return 0;
  }
  const int genes = std::atoi(argv[1]);
  const int samples = std::atoi(argv[2]);
  const int k = std::atoi(argv[3]);
  std::uint64_t combinations = 0;
  calculateCombinationNumber(genes, k, combinations);
  std::uint64_t budget = combinations;
  if (argc > 4) budget = std::min<std::uint64_t>(budget, std::strtoull(argv[4], nullptr, 10));
  const std::string load = loadAverage();

  const GeneTable table = geneTable(
      genes, samples, ctValues(3000u + static_cast<unsigned>(genes), genes, samples), "hsa-miR-");
  GeNormJob built = genorm::buildJob(table, Scale::Ct, k, combinations);
  ScoringJob job = built.combinations;
  job.combinations = budget;
  allReady();

  if (clusterRank() != 0) {
    serveClusterBatches(job, nullptr, nullptr);
    stopCluster();
    return 0;
  }

  const std::string path = tempFile("normscan-cluster");
  ResultFile file;
  if (path.empty() || !file.open(path.c_str())) return 1;
  file.writeCombinationHeader();
  std::vector<RankFigures> figures;
  const double start = now();
  ClusterOutcome outcome;
  {
    AllRowsWriter writer(table.names, k, file, omp_get_max_threads());
    RowSink sink = writer.sink();
    outcome = runClusterBatches(job, 1e9f, sink, {}, {.figures = &figures});
  }
  const bool closed = file.close();
  const double seconds = now() - start;
  std::remove(path.c_str());
  if (!outcome.completed || !closed) {
    std::fprintf(stderr, "run failed: %s\n", outcome.failure.c_str());
    return 1;
  }

  const int ranks = clusterSize();
  const int threads = omp_get_max_threads();
  const double rate = static_cast<double>(budget) / seconds;
  std::printf(
      "%dx%d k=%d  %d rank(s) x %2d threads  %11llu comb  %7.3f s  %8.4g comb/s  %8.4g /s "
      "per thread",
      genes, samples, k, ranks, threads, static_cast<unsigned long long>(budget), seconds, rate,
      rate / (ranks * threads));
  if (ranks > 1) {
    // Communication: for the other ranks the time waiting for a chunk or
    // for their scores to leave, of their serving time; for rank 0 its
    // hand-out thread's busy time, of the run.
    double worst = 0.0, mean = 0.0;
    std::uint64_t chunks = 0, scored = 0;
    for (int r = 1; r < ranks; ++r) {
      const RankFigures& f = figures[static_cast<std::size_t>(r)];
      const double share = f.servingMs > 0 ? (f.waitingMs + f.sendingMs) / f.servingMs : 0.0;
      worst = std::max(worst, share);
      mean += share / (ranks - 1);
      chunks += f.chunks;
      scored += f.combinations;
    }
    const RankFigures& lead = figures[0];
    std::printf(
        "\n    others: comm %.2f%% mean, %.2f%% worst, %llu chunks of %.0f on average;"
        " rank 0: scored %.1f%%, writing %.0f ms, hand-out %.2f%% of the run",
        100.0 * mean, 100.0 * worst, static_cast<unsigned long long>(chunks),
        chunks > 0 ? static_cast<double>(scored) / static_cast<double>(chunks) : 0.0,
        100.0 * static_cast<double>(lead.combinations) / static_cast<double>(budget),
        lead.writingMs, 100.0 * lead.handlingMs / (seconds * 1000.0));
  }
  std::printf("  [load %s -> %s]\n", load.c_str(), loadAverage().c_str());
  if (std::getenv("NORMSCAN_BENCH_RANKS") != nullptr) {
    for (int r = 0; r < static_cast<int>(figures.size()); ++r) {
      const RankFigures& f = figures[static_cast<std::size_t>(r)];
      std::printf(
          "    rank %d: serving %.0f ms, scoring %.0f, waiting %.0f, sending %.0f, "
          "writing %.0f, hand-out %.0f; %llu chunks, %llu comb\n",
          r, f.servingMs, f.scoringMs, f.waitingMs, f.sendingMs, f.writingMs, f.handlingMs,
          static_cast<unsigned long long>(f.chunks),
          static_cast<unsigned long long>(f.combinations));
    }
  }
  std::fflush(stdout);
  stopCluster();
  return 0;
}

// --fast against the exact path: combinations per second of each measure's
// AVX2 range scorer, exact and fast, on one thread and on `threads`
// threads, on the generated tables of the exact path's benchmarks
// (bench_common.hpp), 300 x 50 and 700 x 100 with k = 3; their ratios; and
// the time of C(700, 4) geNorm with a top-100 selection, extrapolated from a
// measured slice of the list.
//
// Usage: fast_combinations [seconds per figure, default 0.5] [threads, default all]
//
// Each figure scores pieces of 2048 consecutive combinations (the batch
// loop's grain) spread evenly over the list, so that both paths see the
// same mix of combinations.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "bench_common.hpp"
#include "bestkeeper/fast_job.hpp"
#include "bestkeeper/job.hpp"
#include "combinations/combinations.hpp"
#include "genorm/fast_job.hpp"
#include "genorm/job.hpp"
#include "normfinder/fast_job.hpp"
#include "normfinder/job.hpp"
#include "normfinder/model.hpp"

namespace {

using namespace normscan;
using namespace normscan::bench;

struct Rates {
  double exact1, exactAll, fast1, fastAll;
};

Rates measure(const ScoringJob& exact, const ScoringJob& fast, int threads, double seconds) {
  Rates r{};
  r.exact1 = rangeRate(exact.combinations, 1, seconds, exact.scoreRange);
  r.exactAll = rangeRate(exact.combinations, threads, seconds, exact.scoreRange);
  r.fast1 = rangeRate(fast.combinations, 1, seconds, fast.scoreRange);
  r.fastAll = rangeRate(fast.combinations, threads, seconds, fast.scoreRange);
  return r;
}

void printRow(const char* measure, int method, int genes, int samples, const Rates& r) {
  char table[32];
  std::snprintf(table, sizeof table, "%dx%d", genes, samples);
  std::printf("%-11s %2d %-8s %12.4g %12.4g %12.4g %12.4g %8.1f %8.1f\n", measure, method, table,
              r.exact1, r.exactAll, r.fast1, r.fastAll, r.fast1 / r.exact1, r.fastAll / r.exactAll);
  std::fflush(stdout);
}

std::vector<int> twoGroups(int samples) {
  std::vector<int> groups(static_cast<std::size_t>(samples));
  for (int s = 0; s < samples; ++s) groups[static_cast<std::size_t>(s)] = s < samples / 2 ? 0 : 1;
  return groups;
}

// The rate of scoring with a top-100 selection per thread (a heap of the
// best 100 by Ranking, then Stability), over a slice of `length` combinations
// per piece spread across the list.
double topRate(const ScoringJob& job, int threads, double seconds) {
  struct Row {
    float ranking, stability;
    std::uint64_t rank;
    bool operator<(const Row& o) const {
      if (ranking != o.ranking) return ranking < o.ranking;
      if (stability != o.stability) return stability < o.stability;
      return rank < o.rank;
    }
  };
  const auto scan = [&job](std::uint64_t first, std::size_t count, float* r, float* s) {
    thread_local std::vector<Row> best;
    job.scoreRange(first, count, r, s);
    for (std::size_t i = 0; i < count; ++i) {
      const Row row{r[i], s[i], first + i};
      if (best.size() < 100) {
        best.push_back(row);
        std::push_heap(best.begin(), best.end());
      } else if (row < best.front()) {
        std::pop_heap(best.begin(), best.end());
        best.back() = row;
        std::push_heap(best.begin(), best.end());
      }
    }
  };
  return rangeRate(job.combinations, threads, seconds, scan);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 0.5;
  const int threads =
      argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : std::max(1, omp_get_max_threads());
  if (simdLevel() != SimdLevel::Avx2) {
    std::printf("fast_combinations compares the AVX2 paths; this CPU has no AVX2 + FMA\n");
    return 0;
  }
  std::printf("fast_combinations: %d threads; load average at start %s\n", threads,
              loadAverage().c_str());
  std::printf("\n%-11s %2s %-8s %12s %12s %12s %12s %8s %8s\n", "measure", "m", "table",
              "exact 1t/s", "exact Nt/s", "fast 1t/s", "fast Nt/s", "fast/ex 1", "fast/ex N");

  const int k = 3;
  const int sizes[][2] = {{300, 50}, {700, 100}};
  for (const auto& size : sizes) {
    const int n = size[0], S = size[1];
    std::uint64_t combinations = 0;
    calculateCombinationNumber(n, k, combinations);
    for (int method = 1; method <= 2; ++method) {
      const GeneTable table = geneTable(n, S, geNormValues(n, S, method));
      const GeNormJob exact = buildGeNormJob(table, method, k, combinations);
      const GeNormJob fast = buildFastGeNormJob(table, method, k, combinations);
      printRow("geNorm", method, n, S,
               measure(exact.combinations, fast.combinations, threads, seconds));
    }
  }
  for (const auto& size : sizes) {
    const int n = size[0], S = size[1];
    std::uint64_t combinations = 0;
    calculateCombinationNumber(n, k, combinations);
    for (int method = 1; method <= 2; ++method) {
      // The tables of the NormFinder benchmark: two groups, a shift per group.
      const std::vector<int> raw = twoGroups(S);
      std::vector<int> groups, groupSizes;
      normfinder::renumberGroups(raw, groups, groupSizes);
      const GeneTable table = geneTable(
          n, S,
          forMethod(ctValues(4242u + static_cast<unsigned>(n * 10 + method), n, S, groups, 2),
                    method));
      const NormFinderJob exact = buildNormFinderJob(table, method, raw, k, combinations);
      const NormFinderJob fast = buildFastNormFinderJob(table, method, raw, k, combinations);
      printRow("NormFinder", method, n, S,
               measure(exact.combinations, fast.combinations, threads, seconds));
    }
  }
  for (const auto& size : sizes) {
    const int n = size[0], S = size[1];
    std::uint64_t combinations = 0;
    calculateCombinationNumber(n, k, combinations);
    for (int method = 1; method <= 2; ++method) {
      // The tables of the BestKeeper benchmark.
      const GeneTable table = geneTable(
          n, S, forMethod(ctValues(4343u + static_cast<unsigned>(n * 10 + method), n, S), method));
      const BestKeeperJob exact = buildBestKeeperJob(table, method, k, combinations);
      const BestKeeperJob fast = buildFastBestKeeperJob(table, method, k, combinations);
      printRow("BestKeeper", method, n, S,
               measure(exact.combinations, fast.combinations, threads, seconds));
    }
  }

  // C(700, 4) geNorm with the best 100 kept, from the rate on a slice.
  std::printf(
      "\nC(700, 4) geNorm, top 100 (700 x 100, rate measured on a slice of pieces of\n"
      "2048 combinations spread over the list, time extrapolated to the whole list):\n");
  {
    const int n = 700, S = 100;
    std::uint64_t combinations = 0;
    calculateCombinationNumber(n, 4, combinations);
    for (int method = 1; method <= 2; ++method) {
      const GeneTable table = geneTable(n, S, geNormValues(n, S, method));
      const GeNormJob fast = buildFastGeNormJob(table, method, 4, combinations);
      const double rate = topRate(fast.combinations, threads, seconds);
      const double perThread = rate / threads;
      std::printf(
          "  method %d: %.4g combinations/s on %d threads: %.0f s; at %.4g/s per thread "
          "on 15 cores: %.0f s\n",
          method, rate, threads, static_cast<double>(combinations) / rate, perThread,
          static_cast<double>(combinations) / (15.0 * perThread));
      std::fflush(stdout);
    }
  }
  std::printf("\nLoad average at end %s\n", loadAverage().c_str());
  return 0;
}

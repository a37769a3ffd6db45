// --fast against the exact path: combinations per second of each measure's
// AVX2 range scorer, exact and fast, on one thread and on `threads`
// threads, on the generated tables of the exact path's benchmarks
// (bench_common.hpp), 300 x 50 and 700 x 100 with k = 3; their ratios; and
// the time of C(700, 4) geNorm with a top-100 selection: Ct values a whole
// run, linear values extrapolated from a measured slice of the list.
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
#include "engine/batch_loop.hpp"
#include "genorm/fast_job.hpp"
#include "genorm/job.hpp"
#include "normfinder/fast_job.hpp"
#include "normfinder/job.hpp"
#include "normfinder/model.hpp"
#include "results/top_rows.hpp"
#include "scales.hpp"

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

void printRow(const char* measure, Scale scale, int genes, int samples, const Rates& r) {
  char table[32];
  std::snprintf(table, sizeof table, "%dx%d", genes, samples);
  std::printf("%-11s %2d %-8s %12.4g %12.4g %12.4g %12.4g %8.1f %8.1f\n", measure,
              1 + test::scaleIndex(scale), table, r.exact1, r.exactAll, r.fast1, r.fastAll,
              r.fast1 / r.exact1, r.fastAll / r.exactAll);
  std::fflush(stdout);
}

std::vector<int> twoGroups(int samples) {
  std::vector<int> groups(static_cast<std::size_t>(samples));
  for (int s = 0; s < samples; ++s) groups[static_cast<std::size_t>(s)] = s < samples / 2 ? 0 : 1;
  return groups;
}

// The rate of scoring with a top-100 selection (TopRows, a heap per thread)
// over a slice of pieces spread across the list, each piece scored under
// the bound of its thread's selection as the batch loop scores it.
double topRate(const ScoringJob& job, int threads, double seconds) {
  TopRows top(100, RowOrder::ByRankingThenStability, threads);
  const auto scan = [&job, &top](std::uint64_t first, std::size_t count, float* r, float* s) {
    const int thread = omp_get_thread_num();
    const RowBound bound = top.bound(thread);
    if (bound.active) {
      job.scoreRangeBounded(first, count, r, s, bound);
    } else {
      job.scoreRange(first, count, r, s);
    }
    top.takePiece(thread, first, count, r, s);
  };
  return rangeRate(job.combinations, threads, seconds, scan);
}

// Seconds of a whole run of the batch loop into a top-100 selection.
double topRunSeconds(const ScoringJob& job, int threads) {
  TopRows top(100, RowOrder::ByRankingThenStability, threads);
  RowSink sink = top.sink();
  omp_set_num_threads(threads);
  const double start = now();
  runBatches(job, 1e6f, sink, {});
  return now() - start;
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
    for (const Scale scale : test::kBothScales) {
      const GeneTable table = geneTable(n, S, geNormValues(n, S, scale));
      const GeNormJob exact = genorm::buildJob(table, scale, k, combinations);
      const GeNormJob fast = genorm::buildFastJob(table, scale, k, combinations);
      printRow("geNorm", scale, n, S,
               measure(exact.combinations, fast.combinations, threads, seconds));
    }
  }
  for (const auto& size : sizes) {
    const int n = size[0], S = size[1];
    std::uint64_t combinations = 0;
    calculateCombinationNumber(n, k, combinations);
    for (const Scale scale : test::kBothScales) {
      // The tables of the NormFinder benchmark: two groups, a shift per group.
      const std::vector<int> raw = twoGroups(S);
      std::vector<int> groups, groupSizes;
      normfinder::renumberGroups(raw, groups, groupSizes);
      const GeneTable table = geneTable(
          n, S,
          forScale(ctValues(4242u + static_cast<unsigned>(n * 10 + 1 + test::scaleIndex(scale)), n,
                            S, groups, 2),
                   scale));
      const NormFinderJob exact = normfinder::buildJob(table, scale, raw, k, combinations);
      const NormFinderJob fast = normfinder::buildFastJob(table, scale, raw, k, combinations);
      printRow("NormFinder", scale, n, S,
               measure(exact.combinations, fast.combinations, threads, seconds));
    }
  }
  for (const auto& size : sizes) {
    const int n = size[0], S = size[1];
    std::uint64_t combinations = 0;
    calculateCombinationNumber(n, k, combinations);
    for (const Scale scale : test::kBothScales) {
      // The tables of the BestKeeper benchmark.
      const GeneTable table = geneTable(
          n, S,
          forScale(
              ctValues(4343u + static_cast<unsigned>(n * 10 + 1 + test::scaleIndex(scale)), n, S),
              scale));
      const BestKeeperJob exact = bestkeeper::buildJob(table, scale, k, combinations);
      const BestKeeperJob fast = bestkeeper::buildFastJob(table, scale, k, combinations);
      printRow("BestKeeper", scale, n, S,
               measure(exact.combinations, fast.combinations, threads, seconds));
    }
  }

  // C(700, 4) geNorm with the best 100 kept: Ct values run whole, linear values
  // from the rate on a slice (its S logarithms per combination make a whole
  // run take many minutes).
  std::printf("\nC(700, 4) geNorm --fast, top 100 (700 x 100), on %d threads:\n", threads);
  {
    const int n = 700, S = 100;
    std::uint64_t combinations = 0;
    calculateCombinationNumber(n, 4, combinations);
    for (const Scale scale : test::kBothScales) {
      const GeneTable table = geneTable(n, S, geNormValues(n, S, scale));
      const GeNormJob fast = genorm::buildFastJob(table, scale, 4, combinations);
      if (scale == Scale::Ct) {
        const double elapsed = topRunSeconds(fast.combinations, threads);
        std::printf("  ct: the whole list in %.1f s (%.4g combinations/s)\n", elapsed,
                    static_cast<double>(combinations) / elapsed);
      } else {
        const double rate = topRate(fast.combinations, threads, seconds);
        std::printf(
            "  linear: %.4g combinations/s on a slice of pieces of 2048 spread over the list: "
            "%.0f s extrapolated\n",
            rate, static_cast<double>(combinations) / rate);
      }
      std::fflush(stdout);
    }
  }
  std::printf("\nLoad average at end %s\n", loadAverage().c_str());
  return 0;
}

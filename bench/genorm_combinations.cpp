// geNorm combination scoring: combinations per second of the literal
// rendition (tests/reference, one thread), the portable loop (one thread),
// the AVX2 loop (one thread) and the AVX2 loop on all threads, on generated
// tables, once the portable and AVX2 loops have given the same bits on the
// table; their ratios; and the AVX2 inner loop's share of the measured
// single-core peak of the operations that bound it (packed division, and for
// linear values also the 8-lane log2).
//
// Usage: genorm_combinations [seconds per figure, default 0.5]
//
// Each path scores a sample of the combination list: pieces of consecutive
// combinations (2048, the batch loop's grain) spread evenly over the list
// (single combinations for the literal rendition), so that every path sees
// the same mix of short and long eliminations.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/simd.hpp"
#include "bench_common.hpp"
#include "combinations/combinations.hpp"
#include "genorm/model.hpp"
#include "genorm/range.hpp"
#include "genorm_reference.hpp"
#include "peak_throughput.hpp"
#include "scales.hpp"

namespace {

using normscan::Scale;
using normscan::SimdLevel;
using normscan::genorm::GeNormScoringInputs;
using namespace normscan::bench;

double literalRate(const std::vector<float>& x, int n, int S, Scale scale, int k,
                   const normscan::reference::GeNormPairs& pairs, std::uint64_t combinations,
                   double seconds) {
  std::uint64_t samples = 16;
  while (true) {
    const std::vector<std::uint64_t> starts = pieceStarts(combinations, 1, samples);
    std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
    const double start = now();
    float check = 0.0f;
    for (const std::uint64_t rank : starts) {
      normscan::unrankCombination(n, k, rank, members.data());
      check +=
          normscan::reference::geNormCombination(x, n, S, scale, pairs, members, true).stability;
    }
    const double elapsed = now() - start;
    sink = check;
    if (elapsed >= seconds || samples >= combinations) {
      return static_cast<double>(samples) / elapsed;
    }
    samples *= 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 0.5;
  const bool avx2 = normscan::simdLevel() == SimdLevel::Avx2;
  const int threads = std::max(1, omp_get_max_threads());
  std::printf("genorm_combinations: %d threads, SIMD level %s; load average at start %s\n", threads,
              normscan::simdLevelName(normscan::simdLevel()), loadAverage().c_str());

  const normscan::PeakThroughput peak = normscan::measurePeakThroughput(seconds);
  std::printf("single-core peak: div %.3f G lanes/s, log2 %.3f G lanes/s, fma %.3f G lanes/s\n",
              peak.divPerSecond / 1e9, peak.log2PerSecond / 1e9, peak.fmaPerSecond / 1e9);

  std::printf("\n%-14s %2s %12s %12s %12s %12s %8s %8s %8s %7s %7s %7s\n", "table", "m",
              "literal/s", "portable/s", "avx2 1t/s", "avx2 all/s", "avx2/lit", "avx2/por",
              "all/1t.T", "div %", "log2 %", "both %");
  for (const ScanConfig& config : kScanConfigs) {
    for (const Scale scale : normscan::test::kBothScales) {
      const int n = config.genes, S = config.samples, k = config.k;
      const std::vector<float> x = geNormValues(n, S, scale);
      const normscan::genorm::Model model = normscan::genorm::buildModel(x.data(), n, S, scale);
      const normscan::genorm::GeNormTrajectory trajectory =
          normscan::genorm::buildGeNormTrajectory(model);
      const GeNormScoringInputs in =
          normscan::genorm::geNormScoringInputs(model, trajectory, x.data(), k);
      const normscan::reference::GeNormPairs pairs =
          normscan::reference::geNormPairs(x, n, S, scale);
      std::uint64_t combinations = 0;
      normscan::calculateCombinationNumber(n, k, combinations);
      // The loop of the level in force.
      const auto scan = [&in](std::uint64_t first, std::size_t count, float* r, float* s) {
        normscan::genorm::scoreGeNormRange(in, first, count, r, s);
      };
      if (avx2 && !pathsAgree(combinations, scan)) {
        std::printf("portable and AVX2 results differ\n");
        return 1;
      }

      const double literal = literalRate(x, n, S, scale, k, pairs, combinations, seconds);
      const auto scanAt = [&](SimdLevel level) {
        return [&in, level](std::uint64_t first, std::size_t count, float* r, float* s) {
          normscan::genorm::scoreGeNormRange(in, first, count, r, s, level);
        };
      };
      const double portable = rangeRate(combinations, 1, seconds, scanAt(SimdLevel::Portable));
      const double vector1 =
          avx2 ? rangeRate(combinations, 1, seconds, scanAt(SimdLevel::Avx2)) : 0.0;
      const double vectorAll =
          avx2 ? rangeRate(combinations, threads, seconds, scanAt(SimdLevel::Avx2)) : 0.0;

      // The packed divisions and logarithms of one combination: the mean
      // terms (and for linear values the quotients) of n x S lanes, the variance
      // and Mc divisions of n lanes each, and the profile's S.
      const double lanes = static_cast<double>(n) * S;
      const double divisions = (scale == Scale::Ct ? lanes : 2 * lanes) + 2.0 * n + S;
      const double logs = scale == Scale::Ct ? 0.0 : lanes;
      const double divShare =
          peak.divPerSecond > 0 ? 100.0 * divisions * vector1 / peak.divPerSecond : 0.0;
      const double logShare =
          peak.log2PerSecond > 0 ? 100.0 * logs * vector1 / peak.log2PerSecond : 0.0;

      // Division runs on one of the pipes that also run the logarithm's
      // multiplies and fused multiply-adds, so for linear values the two bounds
      // add up rather than overlap.
      const double bothShare = divShare + logShare;

      char name[32];
      std::snprintf(name, sizeof name, "%dx%d k=%d", n, S, k);
      std::printf("%-14s %2d %12.4g %12.4g %12.4g %12.4g %8.1f %8.1f %8.2f %7.1f %7.1f %7.1f\n",
                  name, 1 + normscan::test::scaleIndex(scale), literal, portable, vector1,
                  vectorAll, vector1 / literal, vector1 / portable, vectorAll / (threads * vector1),
                  divShare, logShare, bothShare);
      std::fflush(stdout);
    }
  }
  std::printf(
      "\nall/1t.T = (all threads) / (threads x one thread); div %% and log2 %% = the\n"
      "one-thread AVX2 loop's packed divisions (log2 lanes) per second as a share of\n"
      "the single-core peak; both %% = their sum, the share of the time the two would\n"
      "take at peak one after the other. Load average at end %s\n",
      loadAverage().c_str());
  return 0;
}

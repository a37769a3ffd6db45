// NormFinder combination scoring: combinations per second of the literal
// rendition (tests/reference, one thread), the portable range
// scorer (one thread), the AVX2 range scorer (one thread) and the AVX2 range
// scorer on all threads, on generated tables with two groups; their ratios;
// and the one-thread AVX2 loop's packed divisions per second as a share of
// the measured single-core peak of _mm256_div_ps.
//
// Usage: normfinder_combinations [seconds per figure, default 0.5]
//
// Each path scores pieces of consecutive combinations (2048, the batch
// loop's grain; 256 for the literal rendition) spread evenly over the list,
// so that every path sees the same mix of prefixes.
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "bench_common.hpp"
#include "combinations/combinations.hpp"
#include "normfinder/model.hpp"
#include "normfinder/range.hpp"
#include "normfinder_reference.hpp"
#include "peak_throughput.hpp"
#include "scales.hpp"

namespace {

using normscan::Scale;
using normscan::SimdLevel;
using namespace normscan::normfinder;
using namespace normscan::bench;

constexpr std::uint64_t kLiteralPiece = 256;

double literalRate(const ScoreInputs& in, int k, std::uint64_t combinations, double seconds) {
  const int M = in.genes, S = in.samples, G = in.groupCount;
  const std::uint64_t length = std::min(kLiteralPiece, combinations);
  const int B = static_cast<int>(length);
  std::vector<float> rankings(length), stabilities(length), profiles(length * S);
  std::vector<float> mc(length * G), ec(length * G), vc(length * G);
  // The rendition takes 16-bit indices.
  return normscan::bench::literalRate<std::int16_t>(
      M, k, combinations, length, seconds, [&](const std::int16_t* members) {
        normscan::reference::normFinderBatch(
            M, S, k, B, in.expression, members, rankings.data(), stabilities.data(), G, in.groups,
            in.groupSizes, in.sampleMeans, in.groupSampleMeans, in.groupGeneMeans, in.grandMean,
            in.gamma, in.sortedStabilities, profiles.data(), mc.data(), ec.data(), vc.data());
        return stabilities[length / 2];
      });
}

}  // namespace

int main(int argc, char** argv) {
  const ScanBench bench = startScanBench("normfinder_combinations", argc, argv);
  const double seconds = bench.seconds;

  printScanHeader();
  for (const ScanConfig& config : kScanConfigs) {
    for (const Scale scale : normscan::test::kBothScales) {
      const int M = config.genes, S = config.samples, k = config.k;
      std::vector<int> raw(static_cast<std::size_t>(S));
      for (int s = 0; s < S; ++s) raw[static_cast<std::size_t>(s)] = s < S / 2 ? 0 : 1;
      std::vector<int> groups, sizes;
      renumberGroups(raw, groups, sizes);
      // Ct-like values with a sample effect and a shift per group.
      const std::vector<float> values = forScale(
          ctValues(4242u + static_cast<unsigned>(M * 10 + 1 + normscan::test::scaleIndex(scale)), M,
                   S, groups, 2),
          scale);
      const Model model = fitModel(convertExpression(values, scale), M, S, groups, sizes);
      const std::vector<float> sorted = sortStabilities(model.stabilities);
      const ScoreInputs in = scoreInputs(model, sorted);
      const RangeInputs tables = makeRangeInputs(in, k);
      std::uint64_t combinations = 0;
      normscan::calculateCombinationNumber(M, k, combinations);
      const auto scan = [&](std::uint64_t first, std::size_t count, float* r, float* s) {
        scoreRange(tables, first, count, r, s);
      };
      if (bench.avx2 && !pathsAgree(combinations, scan)) {
        std::printf("portable and AVX2 results differ\n");
        return 1;
      }

      const ScanRates rates =
          measureScanRates(bench, literalRate(in, k, combinations, seconds), combinations, scan);
      // Packed division lanes per combination: the profile, its group means
      // and the residual group means (3 S), and the variance quotients (S, in
      // double, counted as one lane each).
      const double divisions = 4.0 * S;
      const double divShare =
          bench.peakDiv > 0 ? 100.0 * divisions * rates.vector1 / bench.peakDiv : 0.0;
      printScanRow(M, S, k, scale, rates, bench.threads, divShare);
    }
  }
  printScanFooter();
  return 0;
}

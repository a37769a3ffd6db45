// BestKeeper combination scoring: combinations per second of the literal
// rendition (tests/reference, one thread), the portable range
// scorer (one thread), the AVX2 range scorer (one thread) and the AVX2 range
// scorer on all threads, on generated tables; their ratios; and the
// one-thread AVX2 loop's packed divisions per second as a share of the
// measured single-core peak of _mm256_div_ps.
//
// Usage: bestkeeper_combinations [seconds per figure, default 0.5]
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
#include "bestkeeper/model.hpp"
#include "bestkeeper/range.hpp"
#include "bestkeeper_reference.hpp"
#include "combinations/combinations.hpp"
#include "peak_throughput.hpp"
#include "scales.hpp"
#include "table/genetable.hpp"

namespace {

using normscan::Scale;
using normscan::SimdLevel;
using namespace normscan::bestkeeper;
using namespace normscan::bench;

constexpr std::uint64_t kLiteralPiece = 256;

double literalRate(const Model& model, const std::vector<float>& sorted, int k,
                   std::uint64_t combinations, double seconds) {
  const int M = model.genes, S = model.samples;
  const std::uint64_t length = std::min(kLiteralPiece, combinations);
  const int B = static_cast<int>(length);
  std::vector<float> rankings(length), stabilities(length), profiles(length * S);
  // The rendition takes 64-bit indices.
  return normscan::bench::literalRate<std::uint64_t>(
      M, k, combinations, length, seconds, [&](const std::uint64_t* members) {
        normscan::reference::bestKeeperBatch(M, S, k, B, model.expression.data(), members,
                                             rankings.data(), stabilities.data(),
                                             model.index.data(), model.indexMean,
                                             model.indexDeviation, sorted.data(), profiles.data());
        return stabilities[length / 2];
      });
}

}  // namespace

int main(int argc, char** argv) {
  const ScanBench bench = startScanBench("bestkeeper_combinations", argc, argv);
  const double seconds = bench.seconds;

  printScanHeader();
  for (const ScanConfig& config : kScanConfigs) {
    for (const Scale scale : normscan::test::kBothScales) {
      const int M = config.genes, S = config.samples, k = config.k;
      const Model model = buildModel(
          geneTable(M, S,
                    forScale(ctValues(4343u + static_cast<unsigned>(
                                                  M * 10 + 1 + normscan::test::scaleIndex(scale)),
                                      M, S),
                             scale)),
          scale);
      std::vector<float> single;
      for (int g = 0; g < M; ++g) single.push_back(correlateGene(model, g).stability);
      const std::vector<float> sorted = sortStabilities(single);
      const RangeInputs tables = makeRangeInputs(model, sorted, k);
      std::uint64_t combinations = 0;
      normscan::calculateCombinationNumber(M, k, combinations);
      const auto scan = [&](std::uint64_t first, std::size_t count, float* r, float* s) {
        scoreRange(tables, first, count, r, s);
      };
      if (bench.avx2 && !pathsAgree(combinations, scan)) {
        std::printf("portable and AVX2 results differ\n");
        return 1;
      }

      const ScanRates rates = measureScanRates(
          bench, literalRate(model, sorted, k, combinations, seconds), combinations, scan);
      // Packed division lanes per combination: the profile and its mean (2 S).
      const double divisions = 2.0 * S;
      const double divShare =
          bench.peakDiv > 0 ? 100.0 * divisions * rates.vector1 / bench.peakDiv : 0.0;
      printScanRow(M, S, k, scale, rates, bench.threads, divShare);
    }
  }
  printScanFooter();
  return 0;
}

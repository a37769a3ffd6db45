// BestKeeper combination scoring: combinations per second of the literal
// rendition (tests/bestkeeper/reference.hpp, one thread), the portable range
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
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bestkeeper/model.hpp"
#include "bestkeeper/reference.hpp"
#include "bestkeeper/simd.hpp"
#include "combinations/combinations.hpp"
#include "numeric/cpu.hpp"
#include "numeric/peak.hpp"
#include "table/genetable.hpp"

namespace {

using normscan::SimdLevel;
using namespace normscan::bestkeeper;

constexpr std::uint64_t kPiece = 2048;
constexpr std::uint64_t kLiteralPiece = 256;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Ct-like values with a sample effect (method 1), or the matching linear
// quantities 2^(v / 2) (method 2).
normscan::GeneTable generate(int genes, int samples, int method) {
  std::mt19937 rng(4343u + static_cast<unsigned>(genes * 10 + method));
  std::uniform_real_distribution<float> level(18.0f, 32.0f);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  std::vector<float> effect(static_cast<std::size_t>(samples));
  for (float& e : effect) e = noise(rng);
  normscan::GeneTable table;
  table.genes = genes;
  table.samples = samples;
  table.names.resize(static_cast<std::size_t>(genes));
  table.values.resize(static_cast<std::size_t>(genes) * samples);
  for (int g = 0; g < genes; ++g) {
    const float base = level(rng);
    for (int s = 0; s < samples; ++s) {
      const float v = base + effect[s] + noise(rng);
      table.values[static_cast<std::size_t>(g) * samples + s] =
          method == 1 ? v : std::exp2(v / 2.0f);
    }
  }
  return table;
}

std::vector<std::uint64_t> pieceStarts(std::uint64_t combinations, std::uint64_t length,
                                       std::uint64_t pieces) {
  std::vector<std::uint64_t> starts(pieces);
  const std::uint64_t span = combinations - length;
  for (std::uint64_t p = 0; p < pieces; ++p) {
    starts[p] =
        pieces > 1 ? static_cast<std::uint64_t>(static_cast<double>(span) * static_cast<double>(p) /
                                                static_cast<double>(pieces - 1))
                   : 0;
  }
  return starts;
}

volatile float sink = 0.0f;

// Combinations per second of scanCombinations at `level` on `threads`
// threads, growing the sample until it takes at least `seconds`.
double rangeRate(const ScanTables& tables, std::uint64_t combinations, SimdLevel level, int threads,
                 double seconds) {
  normscan::setSimdLevelForTesting(level);
  const std::uint64_t length = std::min(kPiece, combinations);
  std::uint64_t pieces = static_cast<std::uint64_t>(std::max(4, 4 * threads));
  while (true) {
    const std::vector<std::uint64_t> starts = pieceStarts(combinations, length, pieces);
    const double start = now();
    float check = 0.0f;
#pragma omp parallel num_threads(threads) reduction(+ : check)
    {
      std::vector<float> rankings(length), stabilities(length);
#pragma omp for schedule(dynamic, 1)
      for (std::int64_t p = 0; p < static_cast<std::int64_t>(pieces); ++p) {
        scanCombinations(tables, starts[static_cast<std::size_t>(p)], length, rankings.data(),
                         stabilities.data());
        check += stabilities[length / 2];
      }
    }
    const double elapsed = now() - start;
    sink = check;
    if (elapsed >= seconds || pieces > (1u << 24)) {
      return static_cast<double>(pieces * length) / elapsed;
    }
    pieces *= 2;
  }
}

double literalRate(const Model& model, const std::vector<float>& sorted, int k,
                   std::uint64_t combinations, double seconds) {
  const int M = model.genes, S = model.samples;
  const std::uint64_t length = std::min(kLiteralPiece, combinations);
  const int B = static_cast<int>(length);
  std::vector<float> rankings(length), stabilities(length), profiles(length * S);
  std::uint64_t pieces = 4;
  while (true) {
    // The 64-bit index lists the rendition takes, made before the clock runs.
    std::vector<std::uint64_t> lists;
    std::vector<std::uint32_t> c(static_cast<std::size_t>(k));
    for (const std::uint64_t first : pieceStarts(combinations, length, pieces)) {
      normscan::unrankCombination(M, k, first, c.data());
      for (int t = 0; t < B; ++t) {
        for (int q = 0; q < k; ++q) lists.push_back(c[q]);
        normscan::nextCombination(M, k, c.data());
      }
    }
    const double start = now();
    float check = 0.0f;
    for (std::uint64_t p = 0; p < pieces; ++p) {
      test::referenceBatch(M, S, k, B, model.expression.data(), lists.data() + p * length * k,
                           rankings.data(), stabilities.data(), model.index.data(), model.indexMean,
                           model.indexDeviation, sorted.data(), profiles.data());
      check += stabilities[length / 2];
    }
    const double elapsed = now() - start;
    sink = check;
    if (elapsed >= seconds || pieces * length >= combinations) {
      return static_cast<double>(pieces * length) / elapsed;
    }
    pieces *= 2;
  }
}

// The two paths agree on a piece at the start, one in the middle and the last.
bool pathsAgree(const ScanTables& tables, std::uint64_t combinations) {
  const std::uint64_t length = std::min<std::uint64_t>(1000, combinations);
  for (const std::uint64_t first : pieceStarts(combinations, length, 3)) {
    std::vector<float> r[2], s[2];
    for (int l = 0; l < 2; ++l) {
      normscan::setSimdLevelForTesting(l == 0 ? SimdLevel::Portable : SimdLevel::Avx2);
      r[l].resize(length);
      s[l].resize(length);
      scanCombinations(tables, first, length, r[l].data(), s[l].data());
    }
    if (std::memcmp(r[0].data(), r[1].data(), length * 4) != 0 ||
        std::memcmp(s[0].data(), s[1].data(), length * 4) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 0.5;
  const bool avx2 = normscan::simdLevel() == SimdLevel::Avx2;
  const int threads = std::max(1, omp_get_max_threads());
  std::printf("bestkeeper_combinations: %d threads, SIMD level %s; load average at start %s\n",
              threads, normscan::simdLevelName(normscan::simdLevel()), loadAverage().c_str());
  const double peakDiv = normscan::measurePeakDivPerSecond(seconds);
  std::printf("single-core peak: div %.3f G lanes/s\n", peakDiv / 1e9);

  struct Config {
    int genes;
    int samples;
    int k;
  };
  const Config configs[] = {{100, 50, 2}, {100, 50, 3}, {300, 50, 3}};
  std::printf("\n%-14s %2s %12s %12s %12s %12s %8s %8s %8s %8s %6s\n", "table", "m", "literal/s",
              "portable/s", "avx2 1t/s", "avx2 all/s", "por/lit", "avx2/lit", "avx2/por",
              "all/1t.T", "div %");
  for (const Config& config : configs) {
    for (int method = 1; method <= 2; ++method) {
      const int M = config.genes, S = config.samples, k = config.k;
      const Model model = buildModel(generate(M, S, method), method);
      std::vector<float> single;
      for (int g = 0; g < M; ++g) single.push_back(correlateGene(model, g).stability);
      const std::vector<float> sorted = sortStabilities(single);
      const ScanTables tables = makeScanTables(model, sorted, k);
      std::uint64_t combinations = 0;
      normscan::calculateCombinationNumber(M, k, combinations);
      if (avx2 && !pathsAgree(tables, combinations)) {
        std::printf("portable and AVX2 results differ\n");
        return 1;
      }

      const double literal = literalRate(model, sorted, k, combinations, seconds);
      const double portable = rangeRate(tables, combinations, SimdLevel::Portable, 1, seconds);
      const double vector1 =
          avx2 ? rangeRate(tables, combinations, SimdLevel::Avx2, 1, seconds) : 0.0;
      const double vectorAll =
          avx2 ? rangeRate(tables, combinations, SimdLevel::Avx2, threads, seconds) : 0.0;
      // Packed division lanes per combination: the profile and its mean (2 S).
      const double divisions = 2.0 * S;
      const double divShare = peakDiv > 0 ? 100.0 * divisions * vector1 / peakDiv : 0.0;

      char name[32];
      std::snprintf(name, sizeof name, "%dx%d k=%d", M, S, k);
      std::printf("%-14s %2d %12.4g %12.4g %12.4g %12.4g %8.1f %8.1f %8.1f %8.2f %6.1f\n", name,
                  method, literal, portable, vector1, vectorAll, portable / literal,
                  vector1 / literal, vector1 / portable, vectorAll / (threads * vector1), divShare);
      std::fflush(stdout);
    }
  }
  std::printf(
      "\nall/1t.T = (all threads) / (threads x one thread); div %% = the one-thread AVX2\n"
      "loop's packed division lanes per second as a share of the single-core peak of\n"
      "_mm256_div_ps. Load average at end %s\n",
      loadAverage().c_str());
  return 0;
}

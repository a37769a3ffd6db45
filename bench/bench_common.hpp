// Pieces every benchmark program uses: clocks, peak resident memory, the
// machine's load, generated Ct-like tables, the spread of pieces over a
// combination list and the loops that time the range scorers. Header-only:
// each bench/*.cpp is a program of its own.
#pragma once

#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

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

#include "base/simd.hpp"
#include "combinations/combinations.hpp"
#include "engine/scoring_job.hpp"
#include "peak_throughput.hpp"
#include "results/result_file.hpp"
#include "scales.hpp"
#include "table/genetable.hpp"

namespace normscan::bench {

// Seconds on the steady clock, from an arbitrary origin.
inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Peak resident memory of this process so far.
inline long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // KiB on Linux
}

inline double peakRssMb() { return static_cast<double>(peakRssKb()) / 1024.0; }

// The three load averages of /proc/loadavg, as printed there.
inline std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Ct-like values, gene-major: per gene a level drawn from [18, 32), per
// sample an effect, and noise of deviation 0.5. With shifts > 0 every gene
// also draws that many group shifts (0.3 x noise) and sample s gets shift
// groups[s]. The draws come in this order: the sample effects, then per gene
// its level, its shifts and its samples' noise.
inline std::vector<float> ctValues(unsigned seed, int genes, int samples,
                                   const std::vector<int>& groups = {}, int shifts = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> level(18.0f, 32.0f);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  std::vector<float> effect(static_cast<std::size_t>(samples));
  for (float& e : effect) e = noise(rng);
  std::vector<float> values(static_cast<std::size_t>(genes) * static_cast<std::size_t>(samples));
  std::vector<float> shift(static_cast<std::size_t>(shifts));
  for (int g = 0; g < genes; ++g) {
    const float base = level(rng);
    for (float& v : shift) v = 0.3f * noise(rng);
    for (int s = 0; s < samples; ++s) {
      const float shifted = shifts > 0 ? base + shift[static_cast<std::size_t>(groups[s])] : base;
      values[static_cast<std::size_t>(g) * samples + s] = shifted + effect[s] + noise(rng);
    }
  }
  return values;
}

// Ct values stay as they are; linear ones are each the matching quantity
// 2^(v / 2).
inline std::vector<float> forScale(std::vector<float> values, Scale scale) {
  if (scale != Scale::Ct) {
    for (float& v : values) v = std::exp2(v / 2.0f);
  }
  return values;
}

// The geNorm benchmarks' tables: per gene a level and a spread, values
// Ct-like (Ct) or linear quantities of at least 1 (linear).
inline std::vector<float> geNormValues(int genes, int samples, Scale scale) {
  std::mt19937 rng(777u + static_cast<unsigned>(genes * 10 + 1 + test::scaleIndex(scale)));
  std::uniform_real_distribution<float> level(scale == Scale::Ct ? 18.0f : 10.0f,
                                              scale == Scale::Ct ? 32.0f : 5000.0f);
  std::uniform_real_distribution<float> spread(0.1f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> values(static_cast<std::size_t>(genes) * samples);
  for (int g = 0; g < genes; ++g) {
    const float base = level(rng);
    const float sigma = spread(rng) * (scale == Scale::Ct ? 1.0f : 0.3f);
    for (int s = 0; s < samples; ++s) {
      const float e = sigma * noise(rng);
      const float v = scale == Scale::Ct ? base + e : base * (1.0f + e);
      values[static_cast<std::size_t>(g) * samples + s] = v < 1.0f ? 1.0f : v;
    }
  }
  return values;
}

// A table of the given values; genes are named prefix + index, or left
// unnamed when prefix is empty.
inline GeneTable geneTable(int genes, int samples, std::vector<float> values,
                           const std::string& prefix = "") {
  GeneTable table;
  table.genes = genes;
  table.samples = samples;
  table.values = std::move(values);
  table.names.resize(static_cast<std::size_t>(genes));
  if (!prefix.empty()) {
    for (int g = 0; g < genes; ++g)
      table.names[static_cast<std::size_t>(g)] = prefix + std::to_string(g);
  }
  return table;
}

// A fresh empty file for a job's results, named from the template
// "/tmp/<name>-XXXXXX"; empty (after a message) when none could be made.
inline std::string tempFile(const std::string& name) {
  std::string path = "/tmp/" + name + "-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    std::perror("mkstemp");
    return "";
  }
  close(fd);
  return path;
}

// Writes the single-gene rows of a job to path as a k = 1 result file.
inline bool writeSingleRows(const std::vector<SingleRow>& rows, const GeneTable& table,
                            const std::string& path) {
  ResultFile file;
  if (!file.open(path.c_str())) return false;
  file.writeSingleHeader();
  for (const SingleRow& row : rows) file.writeSingleRow(table.names[row.gene], row.value);
  return file.close();
}

// First ranks of `pieces` pieces of `length` combinations spread evenly over
// a list of `combinations`.
inline std::vector<std::uint64_t> pieceStarts(std::uint64_t combinations, std::uint64_t length,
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

// Keeps the timed results alive.
inline volatile float sink = 0.0f;

// The batch loop's grain: pieces of this many consecutive combinations.
inline constexpr std::uint64_t kPiece = 2048;

// Combinations per second of scan(first, count, rankings, stabilities) on
// `threads` threads, over pieces of kPiece combinations spread across the
// list, growing the sample until it takes at least `seconds`.
template <class Scan>
double rangeRate(std::uint64_t combinations, int threads, double seconds, const Scan& scan) {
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
        scan(starts[static_cast<std::size_t>(p)], length, rankings.data(), stabilities.data());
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

// Combinations per second of a literal rendition that takes its members as
// lists of Index values: score(members) scores the `length` consecutive
// combinations whose k members each follow at members and returns a value of
// the results to keep alive. The lists of pieces spread over the list are
// made before the clock runs; the sample doubles from 4 pieces until it
// takes at least `seconds` or covers the list.
template <class Index, class Score>
double literalRate(int genes, int k, std::uint64_t combinations, std::uint64_t length,
                   double seconds, const Score& score) {
  std::uint64_t pieces = 4;
  while (true) {
    std::vector<Index> lists;
    std::vector<std::uint32_t> c(static_cast<std::size_t>(k));
    for (const std::uint64_t first : pieceStarts(combinations, length, pieces)) {
      unrankCombination(genes, k, first, c.data());
      for (std::uint64_t t = 0; t < length; ++t) {
        for (int q = 0; q < k; ++q) lists.push_back(static_cast<Index>(c[q]));
        nextCombination(genes, k, c.data());
      }
    }
    const double start = now();
    float check = 0.0f;
    for (std::uint64_t p = 0; p < pieces; ++p) {
      check += score(lists.data() + p * length * static_cast<std::uint64_t>(k));
    }
    const double elapsed = now() - start;
    sink = check;
    if (elapsed >= seconds || pieces * length >= combinations) {
      return static_cast<double>(pieces * length) / elapsed;
    }
    pieces *= 2;
  }
}

// The portable and AVX2 paths of scan agree bit for bit on a piece at the
// start, one in the middle and the last.
template <class Scan>
bool pathsAgree(std::uint64_t combinations, const Scan& scan) {
  const std::uint64_t length = std::min<std::uint64_t>(1000, combinations);
  for (const std::uint64_t first : pieceStarts(combinations, length, 3)) {
    std::vector<float> r[2], s[2];
    for (int l = 0; l < 2; ++l) {
      setSimdLevelForTesting(l == 0 ? SimdLevel::Portable : SimdLevel::Avx2);
      r[l].resize(length);
      s[l].resize(length);
      scan(first, length, r[l].data(), s[l].data());
    }
    if (std::memcmp(r[0].data(), r[1].data(), length * 4) != 0 ||
        std::memcmp(s[0].data(), s[1].data(), length * 4) != 0) {
      return false;
    }
  }
  return true;
}

// The tables of the combination benchmarks: genes, samples and k.
struct ScanConfig {
  int genes;
  int samples;
  int k;
};
inline constexpr ScanConfig kScanConfigs[] = {{100, 50, 2}, {100, 50, 3}, {300, 50, 3}};

// What a range-scorer benchmark learns before its tables: the seconds per
// figure (argument 1, default 0.5), the SIMD level, the thread count and the
// single-core peak of _mm256_div_ps, printed under the program's name.
struct ScanBench {
  double seconds;
  bool avx2;
  int threads;
  double peakDiv;
};

inline ScanBench startScanBench(const char* name, int argc, char** argv) {
  ScanBench b{};
  b.seconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 0.5;
  b.avx2 = simdLevel() == SimdLevel::Avx2;
  b.threads = std::max(1, omp_get_max_threads());
  std::printf("%s: %d threads, SIMD level %s; load average at start %s\n", name, b.threads,
              simdLevelName(simdLevel()), loadAverage().c_str());
  b.peakDiv = measurePeakDivPerSecond(b.seconds);
  std::printf("single-core peak: div %.3f G lanes/s\n", b.peakDiv / 1e9);
  return b;
}

// The table of a range-scorer benchmark with one division bound: header,
// one row per table and scale, and the closing legend.
inline void printScanHeader() {
  std::printf("\n%-14s %2s %12s %12s %12s %12s %8s %8s %8s %8s %6s\n", "table", "m", "literal/s",
              "portable/s", "avx2 1t/s", "avx2 all/s", "por/lit", "avx2/lit", "avx2/por",
              "all/1t.T", "div %");
}

struct ScanRates {
  double literal;
  double portable;
  double vector1;    // AVX2, one thread
  double vectorAll;  // AVX2, all threads
};

// The portable rate on one thread and, with AVX2, the AVX2 rates on one and
// on all threads, of scan (which follows the SIMD level in force).
template <class Scan>
ScanRates measureScanRates(const ScanBench& b, double literal, std::uint64_t combinations,
                           const Scan& scan) {
  ScanRates rates{literal, 0.0, 0.0, 0.0};
  setSimdLevelForTesting(SimdLevel::Portable);
  rates.portable = rangeRate(combinations, 1, b.seconds, scan);
  if (b.avx2) {
    setSimdLevelForTesting(SimdLevel::Avx2);
    rates.vector1 = rangeRate(combinations, 1, b.seconds, scan);
    rates.vectorAll = rangeRate(combinations, b.threads, b.seconds, scan);
  }
  return rates;
}

inline void printScanRow(int genes, int samples, int k, Scale scale, const ScanRates& rates,
                         int threads, double divShare) {
  char name[32];
  std::snprintf(name, sizeof name, "%dx%d k=%d", genes, samples, k);
  std::printf("%-14s %2d %12.4g %12.4g %12.4g %12.4g %8.1f %8.1f %8.1f %8.2f %6.1f\n", name,
              1 + test::scaleIndex(scale), rates.literal, rates.portable, rates.vector1,
              rates.vectorAll, rates.portable / rates.literal, rates.vector1 / rates.literal,
              rates.vector1 / rates.portable, rates.vectorAll / (threads * rates.vector1),
              divShare);
  std::fflush(stdout);
}

inline void printScanFooter() {
  std::printf(
      "\nall/1t.T = (all threads) / (threads x one thread); div %% = the one-thread AVX2\n"
      "loop's packed division lanes per second as a share of the single-core peak of\n"
      "_mm256_div_ps. Load average at end %s\n",
      loadAverage().c_str());
}

}  // namespace normscan::bench

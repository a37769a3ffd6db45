// geNorm --fast, linear values (method 2): the matrix product at the heart of
// each call, Cov(L_g, log2 p) for every gene g and every combination of the
// call, by OpenBLAS against the blocked kernel of fast_range_avx2.cpp.
//
// Per call of B combinations the product is the n x S matrix of the genes'
// centred log values times the S x B matrix of the combinations' centred
// log-profile deviations. Both products are timed alone on the same
// deviations (prepared before the clock runs): cblas_dgemm, single-threaded
// inside each of our threads, and our kernel with its loop over the panels
// as the scorer runs it (fastGeNormProducts). The whole --fast scorer
// (deviations, product, roots, elimination) is timed beside them.
//
// Usage: genorm_product [seconds per figure, default 0.5] [threads, default all]
#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/simd.hpp"
#include "bench_common.hpp"
#include "combinations/combinations.hpp"
#include "genorm/fast_model.hpp"
#include "genorm/fast_range.hpp"

namespace {

using namespace normscan;
using namespace normscan::bench;

// Combinations per second of one product per call of `length`
// combinations on `threads` threads, by OpenBLAS or by our kernel: each
// thread multiplies the centred rows by its own S x length block of
// deviations, call after call.
double productRate(const genorm::FastGeNormRange& range, std::uint64_t combinations,
                   std::size_t length, int threads, double seconds, bool blas) {
  const genorm::FastGeNormInputs& in = range.score;
  const int n = in.genes, S = in.samples;
  const int blocks = static_cast<int>(length / 8);
  std::uint64_t calls = static_cast<std::uint64_t>(std::max(4, 4 * threads));
  for (;;) {
    const std::vector<std::uint64_t> starts = pieceStarts(combinations, length, calls);
    double elapsed = 0.0;
#pragma omp parallel num_threads(threads) reduction(max : elapsed)
    {
      std::vector<double> deviations(static_cast<std::size_t>(S) * length);  // S x length
      std::vector<double> lanes(static_cast<std::size_t>(S) * length);       // blocks of 8
      std::vector<double> one(static_cast<std::size_t>(S));
      std::vector<double> product(static_cast<std::size_t>(n) * length);
      std::vector<std::uint32_t> members(static_cast<std::size_t>(in.k));
      // The deviations of this thread's first call, reused for all its calls.
      unrankCombination(n, in.k, starts[0], members.data());
      for (std::size_t b = 0; b < length; ++b) {
        if (b > 0) nextCombination(n, in.k, members.data());
        genorm::fastLinearDeviation(in, members.data(), in.k, one.data());
        for (int s = 0; s < S; ++s) {
          deviations[static_cast<std::size_t>(s) * length + b] = one[s];
          lanes[((b / 8) * static_cast<std::size_t>(S) + s) * 8 + b % 8] = one[s];
        }
      }
#pragma omp barrier
      const double start = now();
#pragma omp for schedule(dynamic, 1)
      for (std::int64_t c = 0; c < static_cast<std::int64_t>(calls); ++c) {
        if (blas) {
          cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, static_cast<int>(length), S,
                      1.0, in.centred, S, deviations.data(), static_cast<int>(length), 0.0,
                      product.data(), static_cast<int>(length));
        } else {
          avx2::fastGeNormProducts(range, lanes.data(), blocks, product.data());
        }
      }
      elapsed = now() - start;
      sink = static_cast<float>(product[length / 2]);
    }
    if (elapsed >= seconds || calls > (1u << 20)) {
      return static_cast<double>(calls * length) / elapsed;
    }
    calls *= 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 0.5;
  const int threads =
      argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : std::max(1, omp_get_max_threads());
  if (simdLevel() != SimdLevel::Avx2) {
    std::printf("genorm_product compares with the AVX2 kernel; this CPU has no AVX2 + FMA\n");
    return 0;
  }
  openblas_set_num_threads(1);  // one thread inside each of ours
  std::printf("genorm_product: %d threads; OpenBLAS %s; load average at start %s\n", threads,
              openblas_get_config(), loadAverage().c_str());
  std::printf("\n%-9s %5s %7s %12s %12s %12s %9s %9s %9s\n", "table", "call", "threads",
              "OpenBLAS/s", "kernel/s", "scorer/s", "BLAS GF/s", "kern GF/s", "scor GF/s");
  const int sizes[][2] = {{300, 50}, {700, 100}};
  for (const auto& size : sizes) {
    const int n = size[0], S = size[1], k = 3;
    const std::vector<float> values = geNormValues(n, S, Scale::Linear);
    const genorm::FastModel model = genorm::buildFastModel(
        std::vector<double>(values.begin(), values.end()).data(), n, S, Scale::Linear);
    const auto range =
        genorm::makeFastRange(model, genorm::buildFastGeNormTrajectory(model), values.data(), k);
    std::uint64_t combinations = 0;
    calculateCombinationNumber(n, k, combinations);
    // The multiply-adds of one combination's products, two flops each.
    const double flops = 2.0 * n * S;
    for (const std::size_t call : {std::size_t{256}, std::size_t{2048}}) {
      for (const int t : {1, threads}) {
        const double blas = productRate(*range, combinations, call, t, seconds, true);
        const double kernel = productRate(*range, combinations, call, t, seconds, false);
        // The whole scorer on calls of the same size.
        const double scorer = rangeRate(
            combinations, t, seconds, [&](std::uint64_t f, std::size_t, float* r, float* s) {
              for (std::size_t o = 0; o < kPiece; o += call) {
                genorm::scoreFastGeNormRange(*range, f + o, call, r + o, s + o);
              }
            });
        char table[16];
        std::snprintf(table, sizeof table, "%dx%d", n, S);
        std::printf("%-9s %5zu %7d %12.4g %12.4g %12.4g %9.1f %9.1f %9.1f\n", table, call, t, blas,
                    kernel, scorer, blas * flops / 1e9, kernel * flops / 1e9, scorer * flops / 1e9);
        std::fflush(stdout);
      }
    }
  }
  std::printf(
      "\nOpenBLAS/s, kernel/s: combinations per second of the product alone, by cblas_dgemm and\n"
      "by our kernel; scorer/s: of the whole --fast scorer. GF/s: the products' flops (2 n S\n"
      "per combination) per second, all threads.\n"
      "Load average at end %s\n",
      loadAverage().c_str());
  return 0;
}

// Single genes of geNorm and delta-Ct on large tables (double precision):
// the pairwise deviations as the packed triangle against the square table
// one pair at a time as it was built before, the elimination that takes a
// leaving gene's deviations out against the one that sums every M afresh
// (block sums, as before), with the largest relative difference of their M
// and V, and the single-precision gene x gene table of the single-gene
// ranking (Ct). Portable and AVX2 on one thread, then all threads. Then the
// elimination without the table (rows of deviations made from the data in
// blocks), its time and peak memory beside the table's and the largest
// relative difference of their M and V.
//
// Usage: large_singles [genes [samples [old]]]  (default 5000 x 200; old = 0
// skips the former loops, whose elimination grows as genes^2.5; old = 2 runs
// the elimination without the table alone, for tables the triangle does not
// fit)
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.hpp"
#include "deltact/model.hpp"
#include "genorm/elimination.hpp"
#include "genorm/model.hpp"
#include "numeric/deviations.hpp"
#include "numeric/pair_blocks.hpp"

namespace {

using namespace normscan;
using bench::secondsSince;

// The square table, one pair at a time with sampleDeviation.
std::vector<double> squareTable(const double* y, int genes, int samples) {
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  std::vector<double> out(n * n, 0.0);
#pragma omp parallel
  {
    std::vector<double> ratio(S);
#pragma omp for schedule(dynamic, 4)
    for (int i = 0; i < genes; ++i) {
      const double* yi = y + static_cast<std::size_t>(i) * S;
      for (std::size_t j = static_cast<std::size_t>(i) + 1; j < n; ++j) {
        const double* yj = y + j * S;
        for (std::size_t s = 0; s < S; ++s) ratio[s] = yi[s] - yj[s];
        out[static_cast<std::size_t>(i) * n + j] = out[j * n + static_cast<std::size_t>(i)] =
            sampleDeviation(ratio.data(), S);
      }
    }
  }
  return out;
}

// The elimination that forms every sum afresh at every step from block
// sums of sqrt(n) genes: M and V of each step.
void freshElimination(const std::vector<double>& deviation, const double* y, int genes, int samples,
                      std::vector<double>& meanM, std::vector<double>& v) {
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  const std::size_t block =
      std::max<std::size_t>(8, static_cast<std::size_t>(std::sqrt(static_cast<double>(n))));
  const std::size_t blocks = (n + block - 1) / block;
  std::vector<char> member(n, 1);
  const auto sumBlock = [&](const double* rows, std::size_t width, std::vector<double>& sums,
                            std::size_t b) {
    double* sum = sums.data() + b * width;
    std::fill(sum, sum + width, 0.0);
    for (std::size_t k = b * block; k < std::min(n, (b + 1) * block); ++k) {
      if (!member[k]) continue;
      for (std::size_t c = 0; c < width; ++c) sum[c] += rows[k * width + c];
    }
  };
  const auto total = [&](const std::vector<double>& sums, std::size_t width,
                         std::vector<double>& out) {
    out.assign(width, 0.0);
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::size_t c = 0; c < width; ++c) out[c] += sums[b * width + c];
    }
  };
  std::vector<double> dev(blocks * n), val(blocks * S), m, nf, nfAfter, ratio(S);
  for (std::size_t b = 0; b < blocks; ++b) {
    sumBlock(deviation.data(), n, dev, b);
    sumBlock(y, S, val, b);
  }
  total(val, S, nf);
  for (double& x : nf) x /= static_cast<double>(genes);
  for (int left = genes; left > 2; --left) {
    total(dev, n, m);
    double sum = 0.0;
    std::size_t pick = n;
    for (std::size_t j = 0; j < n; ++j) {
      if (!member[j]) continue;
      m[j] /= static_cast<double>(left - 1);
      sum += m[j];
      if (pick == n || m[j] > m[pick]) pick = j;
    }
    meanM.push_back(sum / left);
    member[pick] = 0;
    sumBlock(deviation.data(), n, dev, pick / block);
    sumBlock(y, S, val, pick / block);
    total(val, S, nfAfter);
    for (std::size_t s = 0; s < S; ++s) ratio[s] = nfAfter[s] / (left - 1) - nf[s];
    for (std::size_t s = 0; s < S; ++s) nf[s] = nfAfter[s] / (left - 1);
    v.push_back(sampleDeviation(ratio.data(), S));
  }
}

double largestRelative(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::fabs(a[i] - b[i]) / std::fabs(b[i]));
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  const bool old = argc > 3 ? std::atoi(argv[3]) != 0 : true;
  const int threads = omp_get_max_threads();
  std::printf("genes %d, samples %d, threads %d; load %s\n", genes, samples, threads,
              bench::loadAverage().c_str());
  const std::vector<float> values = bench::geNormValues(genes, samples, Scale::Ct);
  const std::vector<double> y(values.begin(), values.end());
  const auto inBlocks = [&] {
    const auto from = std::chrono::steady_clock::now();
    GeNormAnalysis b = genorm::analyseGeNormInBlocks(y.data(), genes, samples);
    std::printf(
        "all threads: elimination without the table %.2f s (%s matrix products, %.0f MB)\n",
        secondsSince(from), PairBlocks::matrixProducts() ? "OpenBLAS" : "plain-loop",
        static_cast<double>(PairBlocks::bytes(genes, samples, genorm::kDefaultBlockGenes)) / 1e6);
    return b;
  };
  if (argc > 3 && std::atoi(argv[3]) == 2) {
    bench::sink = static_cast<float>(inBlocks().steps[0].meanM);
    return 0;
  }

  std::printf("%-44s %10s %10s %10s\n", "step", "portable 1", "AVX2 1", "AVX2 all");
  const auto row = [&](const char* name, const auto& f) {
    double t[3];
    const SimdLevel levels[3] = {SimdLevel::Portable, SimdLevel::Avx2, SimdLevel::Avx2};
    for (int r = 0; r < 3; ++r) {
      setSimdLevelForTesting(levels[r]);
      omp_set_num_threads(r < 2 ? 1 : threads);
      const auto start = std::chrono::steady_clock::now();
      f();
      t[r] = secondsSince(start);
    }
    std::printf("%-44s %9.2fs %9.2fs %9.2fs\n", name, t[0], t[1], t[2]);
    omp_set_num_threads(threads);
  };
  row("pairwise deviations, triangle", [&] {
    const PairDeviations d(y.data(), genes, samples);
    bench::sink = static_cast<float>(d(0, 1));
  });
  {
    const PairDeviations d(y.data(), genes, samples);
    row("elimination from the triangle", [&] {
      const GeNormAnalysis e = genorm::analyseGeNorm(d, y.data(), genes, samples);
      bench::sink = static_cast<float>(e.steps[0].meanM);
    });
  }
  row("single-precision table of the ranking (Ct)", [&] {
    const genorm::Model model = genorm::buildModel(values.data(), genes, samples, Scale::Ct);
    bench::sink = model.stability[0];
  });

  auto start = std::chrono::steady_clock::now();
  const PairDeviations deviations(y.data(), genes, samples);
  const double triangle = secondsSince(start);
  start = std::chrono::steady_clock::now();
  const GeNormAnalysis a = genorm::analyseGeNorm(deviations, y.data(), genes, samples);
  const double elimination = secondsSince(start);
  start = std::chrono::steady_clock::now();
  const std::vector<double> deltact = deltact::meanDeviations(deviations);
  const double meanDeviation = secondsSince(start);
  std::printf("all threads: triangle %.2f s (%.0f MB), elimination %.3f s, delta-Ct means %.3f s\n",
              triangle, static_cast<double>(PairDeviations::bytes(genes)) / 1e6, elimination,
              meanDeviation);
  {
    const GeNormAnalysis b = inBlocks();
    std::vector<double> tableM, tableV, blocksM, blocksV;
    std::size_t order = 0;
    for (std::size_t i = 0; i + 1 < a.steps.size(); ++i) {
      tableM.push_back(a.steps[i].meanM);
      tableV.push_back(a.steps[i].v);
      blocksM.push_back(b.steps[i].meanM);
      blocksV.push_back(b.steps[i].v);
      order += a.steps[i].removed != b.steps[i].removed;
    }
    std::printf(
        "without the table: largest relative difference M %.2g, V %.2g, initial M %.2g; "
        "%zu steps leave another gene\n",
        largestRelative(blocksM, tableM), largestRelative(blocksV, tableV),
        largestRelative(b.initialM, a.initialM), order);
  }
  if (!old) return 0;

  start = std::chrono::steady_clock::now();
  const std::vector<double> square = squareTable(y.data(), genes, samples);
  const double squareSeconds = secondsSince(start);
  std::vector<double> freshM, freshV;
  start = std::chrono::steady_clock::now();
  freshElimination(square, y.data(), genes, samples, freshM, freshV);
  const double freshSeconds = secondsSince(start);
  std::vector<double> newM, newV;
  for (std::size_t i = 0; i + 1 < a.steps.size(); ++i) {
    newM.push_back(a.steps[i].meanM);
    newV.push_back(a.steps[i].v);
  }
  std::printf("before: square table %.2f s (%.0f MB), elimination afresh %.2f s\n", squareSeconds,
              static_cast<double>(square.size() * sizeof(double)) / 1e6, freshSeconds);
  std::printf(
      "ratios: table %.1fx, elimination %.0fx; largest relative difference M %.2g, V %.2g\n",
      squareSeconds / triangle, freshSeconds / elimination, largestRelative(newM, freshM),
      largestRelative(newV, freshV));
  return 0;
}

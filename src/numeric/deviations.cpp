#include "numeric/deviations.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/simd.hpp"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace normscan {

namespace {

// Below this many pair-samples the threads are not worth starting.
constexpr std::size_t kParallelWork = std::size_t{1} << 18;

double meanOf(const double* x, std::size_t count) {
  double sum = 0.0;
  for (std::size_t s = 0; s < count; ++s) sum += x[s];
  return sum / static_cast<double>(count);
}

}  // namespace

double sampleDeviation(const double* x, std::size_t count) {
  if (count < 2) return std::numeric_limits<double>::quiet_NaN();
  const double mean = meanOf(x, count);
  double squares = 0.0;
  for (std::size_t s = 0; s < count; ++s) {
    const double d = x[s] - mean;
    squares += d * d;
  }
  return std::sqrt(squares / static_cast<double>(count - 1));
}

std::uint64_t PairDeviations::bytes(int genes) {
  const std::uint64_t n = genes > 0 ? static_cast<std::uint64_t>(genes) : 0;
  return n * (n - (n > 0 ? 1 : 0)) / 2 * sizeof(double);
}

namespace {

// The genes are taken kBlock at a time, their samples transposed into a
// tile, and every earlier gene's deviations against the block are summed
// side by side: kBlock independent sums, each in the order of
// sampleDeviation (the ratios' sum, the mean, then the squares of the
// ratios less the mean), so that every entry is that function's. The body
// is compiled twice, for any x86-64 and for AVX2, with the same operations
// lane by lane.
constexpr std::size_t kBlock = 16;

// Lanes of doubles: two for any x86-64, four for AVX2. The block's sums are
// kBlock / lanes of them, held in registers.
typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));

// Gene i's deviations against the block's genes j0 + l, l < kBlock; the
// tile holds sample s of gene j0 + l at s * kBlock + l.
template <class Lanes>
[[gnu::always_inline]] inline void blockDeviations(const double* yi, const double* tile,
                                                   std::size_t S, double* out) {
  constexpr std::size_t width = sizeof(Lanes) / sizeof(double);
  constexpr std::size_t vectors = kBlock / width;
  const double count = static_cast<double>(S);
  const double divisor = static_cast<double>(S - 1);
  Lanes sum[vectors] = {};
  for (std::size_t s = 0; s < S; ++s) {
    const Lanes v = Lanes{} + yi[s];
    for (std::size_t q = 0; q < vectors; ++q) {
      Lanes x;
      __builtin_memcpy(&x, tile + s * kBlock + q * width, sizeof x);
      sum[q] += v - x;
    }
  }
  Lanes mean[vectors];
  for (std::size_t q = 0; q < vectors; ++q) mean[q] = sum[q] / count;
  Lanes squares[vectors] = {};
  for (std::size_t s = 0; s < S; ++s) {
    const Lanes v = Lanes{} + yi[s];
    for (std::size_t q = 0; q < vectors; ++q) {
      Lanes x;
      __builtin_memcpy(&x, tile + s * kBlock + q * width, sizeof x);
      const Lanes d = (v - x) - mean[q];
      squares[q] += d * d;
    }
  }
  for (std::size_t q = 0; q < vectors; ++q) {
    for (std::size_t l = 0; l < width; ++l) {
      out[q * width + l] = std::sqrt(squares[q][l] / divisor);
    }
  }
}

void blockDeviationsPortable(const double* yi, const double* tile, std::size_t S, double* out) {
  blockDeviations<Lanes2>(yi, tile, S, out);
}

#if NORMSCAN_X86_SIMD
NORMSCAN_AVX2_TARGET void blockDeviationsAvx2(const double* yi, const double* tile, std::size_t S,
                                              double* out) {
  blockDeviations<Lanes4>(yi, tile, S, out);
}
#endif

}  // namespace

PairDeviations::PairDeviations(const double* y, int genes, int samples)
    : genes_(genes > 0 ? static_cast<std::size_t>(genes) : 0) {
  const std::size_t n = genes_;
  if (n < 2) return;
  const std::size_t entries = n * (n - 1) / 2;
  values_.reset(new double[entries]);
#ifdef __linux__
  // Huge pages where the kernel grants them on request: the column reads
  // of the elimination then stay within the translation buffer.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const std::uintptr_t from =
      (reinterpret_cast<std::uintptr_t>(values_.get()) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t to =
      reinterpret_cast<std::uintptr_t>(values_.get() + entries) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
  const std::size_t S = samples > 0 ? static_cast<std::size_t>(samples) : 0;
  if (S < 2) {
    std::fill(values_.get(), values_.get() + entries, std::numeric_limits<double>::quiet_NaN());
    return;
  }
  auto kernel = blockDeviationsPortable;
#if NORMSCAN_X86_SIMD
  if (simdLevel() == SimdLevel::Avx2) kernel = blockDeviationsAvx2;
#endif
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  const bool parallel = n * n * S / 2 >= kParallelWork;
#pragma omp parallel if (parallel)
  {
    std::vector<double> tile(S * kBlock, 0.0);
    double block[kBlock];
    // The last blocks have the most pairs: they go first.
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(blocks); ++t) {
      const std::size_t j0 = (blocks - 1 - static_cast<std::size_t>(t)) * kBlock;
      const std::size_t width = std::min(kBlock, n - j0);
      for (std::size_t l = 0; l < width; ++l) {
        const double* yj = y + (j0 + l) * S;
        for (std::size_t s = 0; s < S; ++s) tile[s * kBlock + l] = yj[s];
      }
      for (std::size_t i = 0; i + 1 < j0 + width; ++i) {
        kernel(y + i * S, tile.data(), S, block);
        const std::size_t first = j0 > i ? 0 : i + 1 - j0;
        double* out = values_.get() + rowStart(i) + (j0 + first - i - 1);
        for (std::size_t l = first; l < width; ++l) *out++ = block[l];
      }
    }
  }
}

std::vector<double> sampleCovariances(const double* y, int genes, int samples) {
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  std::vector<double> centered(n * S);
  for (std::size_t i = 0; i < n; ++i) {
    const double mean = meanOf(y + i * S, S);
    for (std::size_t s = 0; s < S; ++s) centered[i * S + s] = y[i * S + s] - mean;
  }
  std::vector<double> out(n * n);
  const double divisor = static_cast<double>(samples - 1);
  const bool parallel = n * n * S / 2 >= kParallelWork;
#pragma omp parallel for schedule(dynamic, 4) if (parallel)
  for (int i = 0; i < genes; ++i) {
    const double* ci = centered.data() + static_cast<std::size_t>(i) * S;
    for (std::size_t j = static_cast<std::size_t>(i); j < n; ++j) {
      const double* cj = centered.data() + j * S;
      double cross = 0.0;
      for (std::size_t s = 0; s < S; ++s) cross += ci[s] * cj[s];
      const double c = cross / divisor;
      out[static_cast<std::size_t>(i) * n + j] = c;
      out[j * n + static_cast<std::size_t>(i)] = c;
    }
  }
  return out;
}

}  // namespace normscan

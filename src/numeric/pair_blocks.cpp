#include "numeric/pair_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#if NORMSCAN_BLAS
#include <cblas.h>
#include <dlfcn.h>
#endif

namespace normscan {

namespace {

// The columns of a block of rows are made this many genes at a time, one
// chunk a task.
constexpr std::size_t kColumns = 512;

// V_jk below this part of Q_j + Q_k: the pair is summed directly. A cross
// product carries a rounding error of about sqrt(S) units in the last
// place of Q_j + Q_k; at a 64th of it left, the deviation keeps all but
// its last few digits.
constexpr double kCancel = 1.0 / 64.0;

#if NORMSCAN_BLAS
// OpenBLAS's single-threaded build, loaded on the first product: a run
// that never needs it neither loads it nor has the threads a threaded
// build starts as it is loaded. NULL where it cannot be loaded.
decltype(&cblas_dgemm) openBlasProduct() {
  static const auto product = []() -> decltype(&cblas_dgemm) {
    void* library = dlopen(NORMSCAN_OPENBLAS_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    return reinterpret_cast<decltype(&cblas_dgemm)>(dlsym(library, "cblas_dgemm"));
  }();
  return product;
}
#endif

// out[i * ldc + k] = a_i . b_k for rows a_0 .. a_{m-1} and b_0 .. b_{w-1}
// of `samples` values each.
void crossProducts(const double* a, std::size_t m, const double* b, std::size_t w,
                   std::size_t samples, double* out, std::size_t ldc) {
#if NORMSCAN_BLAS
  if (const auto product = openBlasProduct()) {
    // Debian's single-threaded OpenBLAS keeps its work buffers in shared
    // tables without locks: two threads in it at once corrupt each other's
    // products. One product at a time; the threads' other work overlaps.
    static std::mutex oneAtATime;
    const std::lock_guard<std::mutex> lock(oneAtATime);
    product(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(w),
            static_cast<int>(samples), 1.0, a, static_cast<int>(samples), b,
            static_cast<int>(samples), 0.0, out, static_cast<int>(ldc));
    return;
  }
#endif
  for (std::size_t i = 0; i < m; ++i) {
    const double* ai = a + i * samples;
    for (std::size_t k = 0; k < w; ++k) {
      const double* bk = b + k * samples;
      double sum = 0.0;
      for (std::size_t s = 0; s < samples; ++s) sum += ai[s] * bk[s];
      out[i * ldc + k] = sum;
    }
  }
}

}  // namespace

PairBlocks::PairBlocks(const double* y, int genes, int samples)
    : y_(y),
      genes_(genes > 0 ? static_cast<std::size_t>(genes) : 0),
      samples_(samples > 0 ? static_cast<std::size_t>(samples) : 0),
      columns_(genes_),
      position_(genes_),
      centred_(genes_ * samples_),
      squares_(genes_) {
  const std::size_t S = samples_;
  for (std::size_t g = 0; g < genes_; ++g) {
    columns_[g] = static_cast<std::uint32_t>(g);
    position_[g] = g;
  }
#pragma omp parallel for schedule(static) if (genes_ * S >= (1u << 16))
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(genes_); ++i) {
    const std::size_t g = static_cast<std::size_t>(i);
    const double* yg = y + g * S;
    double sum = 0.0;
    for (std::size_t s = 0; s < S; ++s) sum += yg[s];
    const double mean = sum / static_cast<double>(S);
    double squares = 0.0;
    for (std::size_t s = 0; s < S; ++s) {
      const double c = yg[s] - mean;
      centred_[g * S + s] = c;
      squares += c * c;
    }
    squares_[g] = squares;
  }
#if NORMSCAN_BLAS
  // Loaded here, before the threads ask for it.
  openBlasProduct();
#endif
}

bool PairBlocks::matrixProducts() {
#if NORMSCAN_BLAS
  return openBlasProduct() != nullptr;
#else
  return false;
#endif
}

std::uint64_t PairBlocks::bytes(int genes, int samples, int rows) {
  const std::uint64_t n = static_cast<std::uint64_t>(std::max(genes, 0));
  const std::uint64_t S = static_cast<std::uint64_t>(std::max(samples, 0));
  const std::uint64_t r = static_cast<std::uint64_t>(std::max(rows, 0));
  return (n * S + n + r * n + r * S) * sizeof(double);
}

// The two-pass sum of sampleDeviation over the ratios y_j - y_k.
double PairBlocks::direct(std::size_t j, std::size_t k) const {
  const std::size_t S = samples_;
  if (S < 2) return std::numeric_limits<double>::quiet_NaN();
  const double* a = y_ + j * S;
  const double* b = y_ + k * S;
  double sum = 0.0;
  for (std::size_t s = 0; s < S; ++s) sum += a[s] - b[s];
  const double mean = sum / static_cast<double>(S);
  double squares = 0.0;
  for (std::size_t s = 0; s < S; ++s) {
    const double d = (a[s] - b[s]) - mean;
    squares += d * d;
  }
  return std::sqrt(squares / static_cast<double>(S - 1));
}

void PairBlocks::keepColumns(const std::vector<std::uint32_t>& genes) {
  const std::size_t S = samples_;
  for (std::size_t c = 0; c < genes.size(); ++c) {
    // In table order, so a gene's new place is never after its old one.
    std::copy_n(centred_.data() + position_[genes[c]] * S, S, centred_.data() + c * S);
    position_[genes[c]] = c;
  }
  centred_.resize(genes.size() * S);
  centred_.shrink_to_fit();
  columns_ = genes;
}

void PairBlocks::deviations(const std::vector<std::uint32_t>& chosen, std::vector<double>& rows,
                            std::size_t firstColumn) const {
  const std::size_t n = columns_.size();
  const std::size_t S = samples_;
  const std::size_t m = chosen.size();
  rows.resize(m * n);
  std::vector<double> packed(m * S);
  for (std::size_t i = 0; i < m; ++i) {
    std::copy_n(centred_.data() + position_[chosen[i]] * S, S, packed.data() + i * S);
  }
  const double divisor = static_cast<double>(S) - 1.0;
  const std::size_t first = std::min(firstColumn, n);
  const std::size_t chunks = (n - first + kColumns - 1) / kColumns;
#pragma omp parallel for schedule(dynamic, 1) if (m * (n - first) * S >= (1u << 20))
  for (std::int64_t t = 0; t < static_cast<std::int64_t>(chunks); ++t) {
    const std::size_t from = first + static_cast<std::size_t>(t) * kColumns;
    const std::size_t width = std::min(kColumns, n - from);
    crossProducts(packed.data(), m, centred_.data() + from * S, width, S, rows.data() + from, n);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t j = chosen[i];
      double* out = rows.data() + i * n;
      for (std::size_t c = from; c < from + width; ++c) {
        const std::size_t k = columns_[c];
        if (k == j) {
          out[c] = 0.0;
          continue;
        }
        // Symmetric in j and k, so that row j and row k give the pair the
        // same value.
        const double total = squares_[j] + squares_[k];
        const double v = total - 2.0 * out[c];
        out[c] = v > kCancel * total && std::isfinite(total)
                     ? std::sqrt(v / divisor)
                     : direct(std::min(j, k), std::max(j, k));
      }
    }
  }
}

}  // namespace normscan

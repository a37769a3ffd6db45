#include "numeric/triangle.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/simd.hpp"

#if NORMSCAN_X86_SIMD
#include <immintrin.h>
#endif

namespace normscan {

namespace {

// The triangle is filled in tiles of kRows rows by kColumns columns whose
// sums stay in registers over all the samples. The sample rows are first
// packed in panels of kColumns genes, each panel sample by sample, so that
// a tile reads its samples' values one after the other. Every entry still
// sums its samples in order, from the value it held: the bits do not depend
// on the tiling, on the instruction set or on the threads.
constexpr std::size_t kRows = 4;
constexpr std::size_t kColumns = 8;
static_assert(kColumns % kRows == 0);

// Entries (a, l) for l in [first, last) of one row, sample by sample.
void accumulateRowPart(const double* rows, std::size_t from, std::size_t to, std::size_t n,
                       std::size_t a, std::size_t first, std::size_t last, double* entries) {
  for (std::size_t t = from; t < to; ++t) {
    const double* r = rows + t * n;
    const double x = r[a];
    for (std::size_t l = first; l < last; ++l) entries[l] += x * r[l];
  }
}

// The tiles of rows a0 .. a0 + kRows - 1 from column `first` (a panel's
// first column) on. packed holds the panels, samples samples each; a panel
// past the last gene reads zeros, and its sums are not stored.
void accumulateTilesPortable(const double* packed, std::size_t samples, std::size_t n,
                             std::size_t a0, std::size_t first, double* const* entries) {
  const double* x = packed + (a0 / kColumns) * samples * kColumns + a0 % kColumns;
  for (std::size_t l0 = first; l0 < n; l0 += kColumns) {
    const double* y = packed + (l0 / kColumns) * samples * kColumns;
    const std::size_t width = std::min(kColumns, n - l0);
    double sums[kRows][kColumns] = {};
    for (std::size_t i = 0; i < kRows; ++i) {
      for (std::size_t j = 0; j < width; ++j) sums[i][j] = entries[i][l0 + j];
    }
    for (std::size_t t = 0; t < samples; ++t) {
      for (std::size_t i = 0; i < kRows; ++i) {
        const double xi = x[t * kColumns + i];
        for (std::size_t j = 0; j < kColumns; ++j) sums[i][j] += xi * y[t * kColumns + j];
      }
    }
    for (std::size_t i = 0; i < kRows; ++i) {
      for (std::size_t j = 0; j < width; ++j) entries[i][l0 + j] = sums[i][j];
    }
  }
}

#if NORMSCAN_X86_SIMD
// The same tiles, 4 columns a register: each sum a product rounded, then
// added (no fused multiply-add), as the portable loop does.
NORMSCAN_AVX2_TARGET void accumulateTilesAvx2(const double* packed, std::size_t samples,
                                              std::size_t n, std::size_t a0, std::size_t first,
                                              double* const* entries) {
  static_assert(kRows == 4 && kColumns == 8);
  const double* x = packed + (a0 / kColumns) * samples * kColumns + a0 % kColumns;
  for (std::size_t l0 = first; l0 < n; l0 += kColumns) {
    const double* y = packed + (l0 / kColumns) * samples * kColumns;
    const std::size_t width = std::min(kColumns, n - l0);
    alignas(32) double start[kRows][kColumns] = {};
    for (std::size_t i = 0; i < kRows; ++i) {
      for (std::size_t j = 0; j < width; ++j) start[i][j] = entries[i][l0 + j];
    }
    __m256d s00 = _mm256_load_pd(start[0]), s01 = _mm256_load_pd(start[0] + 4);
    __m256d s10 = _mm256_load_pd(start[1]), s11 = _mm256_load_pd(start[1] + 4);
    __m256d s20 = _mm256_load_pd(start[2]), s21 = _mm256_load_pd(start[2] + 4);
    __m256d s30 = _mm256_load_pd(start[3]), s31 = _mm256_load_pd(start[3] + 4);
    for (std::size_t t = 0; t < samples; ++t) {
      const __m256d y0 = _mm256_loadu_pd(y + t * kColumns);
      const __m256d y1 = _mm256_loadu_pd(y + t * kColumns + 4);
      const double* xt = x + t * kColumns;
      __m256d xi = _mm256_broadcast_sd(xt);
      s00 = _mm256_add_pd(s00, _mm256_mul_pd(xi, y0));
      s01 = _mm256_add_pd(s01, _mm256_mul_pd(xi, y1));
      xi = _mm256_broadcast_sd(xt + 1);
      s10 = _mm256_add_pd(s10, _mm256_mul_pd(xi, y0));
      s11 = _mm256_add_pd(s11, _mm256_mul_pd(xi, y1));
      xi = _mm256_broadcast_sd(xt + 2);
      s20 = _mm256_add_pd(s20, _mm256_mul_pd(xi, y0));
      s21 = _mm256_add_pd(s21, _mm256_mul_pd(xi, y1));
      xi = _mm256_broadcast_sd(xt + 3);
      s30 = _mm256_add_pd(s30, _mm256_mul_pd(xi, y0));
      s31 = _mm256_add_pd(s31, _mm256_mul_pd(xi, y1));
    }
    _mm256_store_pd(start[0], s00), _mm256_store_pd(start[0] + 4, s01);
    _mm256_store_pd(start[1], s10), _mm256_store_pd(start[1] + 4, s11);
    _mm256_store_pd(start[2], s20), _mm256_store_pd(start[2] + 4, s21);
    _mm256_store_pd(start[3], s30), _mm256_store_pd(start[3] + 4, s31);
    for (std::size_t i = 0; i < kRows; ++i) {
      for (std::size_t j = 0; j < width; ++j) entries[i][l0 + j] = start[i][j];
    }
  }
}
#endif

}  // namespace

void accumulateTriangle(const double* rows, std::size_t from, std::size_t to, std::size_t n,
                        double* triangle) {
  if (to <= from || n == 0) return;
  const std::size_t samples = to - from;
  const bool parallel = n * n * samples >= (std::size_t{1} << 20);
  const bool avx2 = NORMSCAN_X86_SIMD && simdLevel() == SimdLevel::Avx2;
  const std::size_t panels = (n + kColumns - 1) / kColumns;
  std::vector<double> packed(panels * samples * kColumns, 0.0);
#pragma omp parallel if (parallel)
  {
#pragma omp for schedule(static)
    for (long long p = 0; p < static_cast<long long>(panels); ++p) {
      const std::size_t l0 = static_cast<std::size_t>(p) * kColumns;
      double* panel = packed.data() + l0 * samples;
      for (std::size_t t = 0; t < samples; ++t) {
        const double* r = rows + (from + t) * n;
        for (std::size_t j = 0; j < kColumns && l0 + j < n; ++j)
          panel[t * kColumns + j] = r[l0 + j];
      }
    }
    const long long blocks = static_cast<long long>((n + kRows - 1) / kRows);
#pragma omp for schedule(dynamic, 1)
    for (long long block = 0; block < blocks; ++block) {
      const std::size_t a0 = static_cast<std::size_t>(block) * kRows;
      const std::size_t a1 = std::min(a0 + kRows, n);
      // Each row's entries left of the block's first whole tile, and the
      // whole of a last block that is short, entry by entry.
      const std::size_t first =
          a1 - a0 < kRows ? n : std::min(n, (a1 + kColumns - 1) / kColumns * kColumns);
      for (std::size_t a = a0; a < a1; ++a) {
        accumulateRowPart(rows, from, to, n, a, a, first, triangle + triangleRow(a, n));
      }
      if (first < n) {
        double* entries[kRows];
        for (std::size_t i = 0; i < kRows; ++i) entries[i] = triangle + triangleRow(a0 + i, n);
#if NORMSCAN_X86_SIMD
        if (avx2) {
          accumulateTilesAvx2(packed.data(), samples, n, a0, first, entries);
          continue;
        }
#endif
        accumulateTilesPortable(packed.data(), samples, n, a0, first, entries);
      }
    }
  }
}

}  // namespace normscan

// The pairwise deviations of gene profiles without their table: rows of
// it made on demand from the centred data, the cross products of a block
// of genes against all the others as one matrix product.
//
// The deviation of genes j and k over the samples is sqrt(V_jk / (S - 1))
// with V_jk = sum_s ((y_js - ybar_j) - (y_ks - ybar_k))^2
//           = Q_j + Q_k - 2 C_jk,
// Q the sum of a gene's squared centred values and C the cross product of
// two genes' centred values. Where the two genes are nearly the same (V_jk
// a small part of Q_j + Q_k, most of its digits cancelled) or a value is
// not finite, the deviation is the two-pass sum of the ratios instead,
// sampleDeviation's bit for bit. Elsewhere it agrees with that sum to
// about 1e-13 relative: a different arithmetic, not the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace normscan {

class PairBlocks {
 public:
  // y row-major, gene g and sample s at g * samples + s; y must outlive
  // this object.
  PairBlocks(const double* y, int genes, int samples);

  // The genes the rows run over, in table order: every gene at first.
  const std::vector<std::uint32_t>& columns() const { return columns_; }
  // Gene g's place among the columns (g must be one of them).
  std::size_t position(std::uint32_t g) const { return position_[g]; }
  // The columns from now on: `genes`, some of them in table order.
  void keepColumns(const std::vector<std::uint32_t>& genes);

  // rows[i * columns + c]: the deviation of genes chosen[i] (columns all)
  // and columns()[c], for every c from firstColumn on (0 where the two are
  // the same gene). The columns are made on all threads in fixed chunks,
  // each entry the same for any number of them.
  void deviations(const std::vector<std::uint32_t>& chosen, std::vector<double>& rows,
                  std::size_t firstColumn = 0) const;

  // The bytes the centred data and a block of `rows` rows take.
  static std::uint64_t bytes(int genes, int samples, int rows);

  // Whether the cross products are OpenBLAS's matrix products (a build
  // with NORMSCAN_BLAS where its single-threaded library can be loaded),
  // else a plain loop.
  static bool matrixProducts();

 private:
  double direct(std::size_t j, std::size_t k) const;
  const double* y_;
  std::size_t genes_;
  std::size_t samples_;
  std::vector<std::uint32_t> columns_;
  std::vector<std::size_t> position_;
  std::vector<double> centred_;  // the columns' centred values, row-major
  std::vector<double> squares_;  // every gene's
};

}  // namespace normscan

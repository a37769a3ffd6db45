// Sample standard deviations and covariances of gene profiles in double
// precision, the building blocks of the published measures: every pair of
// genes' log-ratio deviation, and the gene x gene covariance matrix.
// Both are two-pass (mean first, then the squared deviations from it), so
// they stay accurate where the values are large and their spread small.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace normscan {

// The sample standard deviation (divisor count - 1) of x[0 .. count-1];
// NaN for fewer than two values.
double sampleDeviation(const double* x, std::size_t count);

// The sample standard deviation over the samples of y_i - y_j (the log
// ratio of genes i and j) for every pair of genes, y row-major: gene i,
// sample s at i * samples + s. The table is symmetric with a zero diagonal,
// so only the pairs i < j are kept, packed row by row: row i holds
// j = i + 1 .. n - 1 in order, half the memory of the square table. Each
// deviation is two-pass (sampleDeviation of the ratios, bit for bit); the
// pairs run on all threads for large tables, with the same result for any
// number of them.
class PairDeviations {
 public:
  PairDeviations() = default;
  PairDeviations(const double* y, int genes, int samples);

  std::size_t genes() const { return genes_; }
  // Row i's entries, j = i + 1 .. n - 1.
  const double* row(std::size_t i) const { return values_.get() + rowStart(i); }
  // The deviation of genes i and j, i != j, in either order.
  const double& operator()(std::size_t i, std::size_t j) const {
    return i < j ? values_[rowStart(i) + (j - i - 1)] : values_[rowStart(j) + (i - j - 1)];
  }
  // The bytes the table of `genes` genes takes.
  static std::uint64_t bytes(int genes);

 private:
  std::size_t rowStart(std::size_t i) const { return i * genes_ - i * (i + 1) / 2; }
  std::size_t genes_ = 0;
  // Not a vector: its pages are asked to be huge before the first touch,
  // since the elimination reads a column of the triangle, one row each.
  std::unique_ptr<double[]> values_;
};

// out[i * genes + j] = the sample covariance (divisor samples - 1) of genes
// i and j over the samples; symmetric.
std::vector<double> sampleCovariances(const double* y, int genes, int samples);

}  // namespace normscan

// The comparative delta-Ct method in double precision: for each gene, the
// mean over the other genes of the sample standard deviation (over the
// samples) of their delta-Ct, the difference of the two genes' log2 values;
// lower is more stable. A combination of k genes is scored as its members'
// mean profile against every gene not in the combination. The model holds
// what every combination reads: the gene x gene covariance matrix, from
// which var(p - y_j) = var(p) + var(y_j) - 2 cov(p, y_j) is had in O(n k)
// per combination.
#pragma once

#include <cstddef>
#include <vector>

#include "numeric/deviations.hpp"

namespace normscan::deltact {

// Rows of the covariance matrix are padded to a multiple of this many
// doubles (one AVX2 vector), the padding zero.
inline constexpr int kLanes = 4;

struct Model {
  int genes = 0;    // n
  int samples = 0;  // S
  int stride = 0;   // n rounded up to kLanes
  // covariance[i * stride + j]: the sample covariance of genes i and j.
  std::vector<double> covariance;
  std::vector<double> variance;  // stride: the diagonal, padded with 0
  // Every gene's mean delta-Ct deviation against the n - 1 others, each
  // deviation computed from the differences sample by sample.
  std::vector<double> singles;
};

// The model of log2 values, row-major (gene g, sample s at g * samples + s).
Model buildModel(const double* log2Values, int genes, int samples);

// The single genes' mean deviations alone (Model::singles).
std::vector<double> meanDeviations(const double* log2Values, int genes, int samples);

// The same from the pairwise deviations, bit for bit.
std::vector<double> meanDeviations(const PairDeviations& deviation);

}  // namespace normscan::deltact

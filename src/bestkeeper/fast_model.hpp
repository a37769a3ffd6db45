// The BestKeeper model of --fast: the index and the genes' second moments in
// double precision, computed once per run.
//
// A combination's profile p is the mean of its members' values, so its
// covariance with the index is the mean of theirs, Cov(p, I) = (1/k)
// sum_m Cov(x_m, I), and its variance a quadratic form of their
// covariances, Var(p) = (1/k^2) sum_m sum_m' C[m][m']. Its correlation with
// the index needs no pass over the samples: O(k^2) per combination (O(k)
// along a run of the list).
#pragma once

#include <cstddef>
#include <vector>

#include "bestkeeper/model.hpp"
#include "numeric/scale.hpp"
#include "numeric/triangle.hpp"
#include "table/genetable.hpp"

namespace normscan::bestkeeper {

struct FastModel {
  int genes = 0;    // M
  int samples = 0;  // S
  // The genes' covariances: sums of products of the values less their gene
  // means over the samples, no divisor (packed triangle), and the diagonal
  // (M + kTrianglePad).
  std::vector<double> covariance;
  std::vector<double> diagonal;
  // Per gene the sum of its centred values times the centred index
  // (M + kTrianglePad), and the index's own sum of squares.
  std::vector<double> indexCovariance;
  double indexSquares = 0.0;
  std::vector<double> stability;  // M: 1 - r of the single genes
};

// The model of the table as read in double precision (linear values taken
// to log2). The index is each sample's geometric mean of the genes' values,
// taken as 2 to the mean of their base-2 logarithms, or with
// IndexMean::Arithmetic their mean. Without pairs (the single genes alone)
// the covariance triangle stays empty: only its diagonal, the same values,
// is computed.
FastModel buildFastModel(const GeneTable& table, Scale scale,
                         IndexMean indexMean = IndexMean::Geometric, bool pairs = true);

}  // namespace normscan::bestkeeper

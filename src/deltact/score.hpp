// The delta-Ct score of one combination: the mean, over the genes not in
// the combination, of the sample standard deviation of the difference
// between the combination's mean profile p and the gene, from the
// covariance matrix C:
//   var(p - y_j) = var(p) + C_jj - (2 / k) sum_q C_{m_q j},
//   var(p) = sum_q sum_r C_{m_q m_r} / k^2.
// Double precision. The deviations are summed in four interleaved partial
// sums (gene j into sum j mod 4), added as (s0 + s1) + (s2 + s3), so that
// the AVX2 loop, four genes to a vector, gives these bits exactly.
//
// Plain inline functions over pointers and sizes, no allocation, no I/O.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/hostdevice.hpp"

namespace normscan::deltact {

// acc[j] = sum over the members, in their order, of C[m][j], for
// j < stride (rows of `stride` doubles).
NORMSCAN_HD inline void memberSums(const double* covariance, int stride,
                                   const std::uint32_t* members, int k, double* acc) {
  for (int j = 0; j < stride; ++j) acc[j] = 0.0;
  for (int q = 0; q < k; ++q) {
    const double* row = covariance + static_cast<long long>(members[q]) * stride;
    for (int j = 0; j < stride; ++j) acc[j] = acc[j] + row[j];
  }
}

// var(p) from the member sums: sum_q acc[m_q] / k^2.
NORMSCAN_HD inline double profileVariance(const double* acc, const std::uint32_t* members, int k) {
  double sum = 0.0;
  for (int q = 0; q < k; ++q) sum = sum + acc[members[q]];
  return sum / (static_cast<double>(k) * static_cast<double>(k));
}

// The deviation of p - y_j from its variance; a variance that rounding
// has made negative counts as 0 (NaN stays NaN).
NORMSCAN_HD inline double differenceDeviation(double profileVar, double geneVar, double twoOverK,
                                              double acc) {
  double v = (profileVar + geneVar) - twoOverK * acc;
  if (v < 0.0) v = 0.0;
  return std::sqrt(v);
}

// The mean deviation against the genes not in the combination (members
// increasing), from the member sums; NaN when every gene is a member.
NORMSCAN_HD inline double meanDeviation(const double* variance, int genes,
                                        const std::uint32_t* members, int k, const double* acc) {
  const double profileVar = profileVariance(acc, members, k);
  const double twoOverK = 2.0 / static_cast<double>(k);
  double partial[4] = {0.0, 0.0, 0.0, 0.0};
  int q = 0;
  for (int j = 0; j < genes; ++j) {
    if (q < k && members[q] == static_cast<std::uint32_t>(j)) {
      ++q;
      continue;
    }
    partial[j & 3] =
        partial[j & 3] + differenceDeviation(profileVar, variance[j], twoOverK, acc[j]);
  }
  const double sum = (partial[0] + partial[1]) + (partial[2] + partial[3]);
  return sum / static_cast<double>(genes - k);
}

// The score of one combination; acc is scratch of `stride` doubles.
NORMSCAN_HD inline double combinationScore(const double* covariance, const double* variance,
                                           int genes, int stride, const std::uint32_t* members,
                                           int k, double* acc) {
  memberSums(covariance, stride, members, k, acc);
  return meanDeviation(variance, genes, members, k, acc);
}

}  // namespace normscan::deltact

// BestKeeper score of one combination for --fast, in double precision, from
// the moments of FastModel instead of the samples:
//   r = sum_m c(m) / sqrt(Q * sum_s I~_s^2),
// c(m) the member's centred values times the centred index, Q the members'
// double sum of covariances (numeric/triangle.hpp, a form that rounds below
// 0 is 0), the k's of the means cancelling; the stability value is 1 - r.
//
// Plain inline functions over pointers and sizes, no allocation, no I/O and
// no globals, so that the CPU loops and a GPU kernel can share them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/hostdevice.hpp"
#include "numeric/triangle.hpp"

namespace normscan::bestkeeper {

struct FastInputs {
  int genes = 0;  // M
  int k = 0;
  const double* covariance = nullptr;       // packed triangle
  const double* diagonal = nullptr;         // M + kTrianglePad
  const double* indexCovariance = nullptr;  // M + kTrianglePad
  double indexSquares = 0.0;
  const double* sorted = nullptr;  // M: the single genes' values in Ranking order
};

// 1 - r from the members' summed index covariances and their form.
NORMSCAN_HD inline double fastStabilityOf(const FastInputs& in, double cross, double form) {
  return 1.0 - cross / std::sqrt((form < 0.0 ? 0.0 : form) * in.indexSquares);
}

// The shared members' sum of index covariances, in member order.
NORMSCAN_HD inline double fastSharedCross(const FastInputs& in, const std::uint32_t* members) {
  double sum = 0.0;
  for (int q = 0; q + 1 < in.k; ++q) sum += in.indexCovariance[members[q]];
  return sum;
}

// The stability value of the combination `members` (k genes, increasing).
NORMSCAN_HD inline double fastBestKeeperStability(const FastInputs& in,
                                                  const std::uint32_t* members) {
  const std::size_t M = static_cast<std::size_t>(in.genes);
  const std::uint32_t last = members[in.k - 1];
  const MemberSums shared = sharedMemberSums(in.covariance, in.diagonal, M, members, in.k);
  const double form =
      memberForm(shared, in.diagonal[last], lastMemberPairs(in.covariance, M, members, in.k));
  return fastStabilityOf(in, fastSharedCross(in, members) + in.indexCovariance[last], form);
}

}  // namespace normscan::bestkeeper

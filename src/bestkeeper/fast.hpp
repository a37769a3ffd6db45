// BestKeeper score of one combination for --fast, in double precision, from
// the moments of FastModel instead of the samples (combinations/fast_score.hpp
// with one group, the cross terms the genes' covariances with the index):
//   r = sum_m c(m) / sqrt(Q * sum_s I~_s^2),
// c(m) the member's centred values times the centred index, Q the members'
// double sum of covariances (a form that rounds below 0 is 0), the k's of
// the means cancelling; the stability value is 1 - r.
//
// Plain inline functions over pointers and sizes, no allocation, no I/O and
// no globals, so that the CPU loops and a GPU kernel can share them.
#pragma once

#include <cmath>

#include "base/hostdevice.hpp"
#include "combinations/fast_score.hpp"

namespace normscan::bestkeeper {

struct FastInputs {
  FastMoments moments;  // one group; cross: the index covariances
  double indexSquares = 0.0;
};

// 1 - r from the members' summed index covariances and their form.
NORMSCAN_HD inline double fastStabilityOf(const FastInputs& in, double cross, double form) {
  return 1.0 - cross / std::sqrt((form < 0.0 ? 0.0 : form) * in.indexSquares);
}

// BestKeeper as the Score of fastStability: its one group's 1 - r, the
// combination's value fastStability<FastScore>(inputs, members).
struct FastScore {
  using Inputs = FastInputs;
  NORMSCAN_HD static double accumulate(const FastInputs& in, int /*g*/, double /*sofar*/,
                                       double form, double cross) {
    return fastStabilityOf(in, cross, form);
  }
};

}  // namespace normscan::bestkeeper

// NormFinder score of one combination for --fast, in double precision, from
// the moments of FastModel instead of the samples (combinations/fast_score.hpp:
// the cross terms are the inter-group differences).
//
// In group g the combination's residual variance is
//   Vc(g) = (1/k^2) sum_{m, m'} C_g[m][m'] / ((n_g - 1)(1 - 2/M)),
// C_g the members' residual covariances over the group's samples, and its
// inter-group difference dc(g) = (1/k) sum_m d(m, g). With w = Vc(g) / n_g,
//   rho(g) = |dc| gamma / (w + gamma) + sqrt(w + w gamma / (w + gamma)),
// and the stability is the mean of rho over the groups (with one group,
// sqrt(Vc(0) / S)), summed group by group from 0. A quadratic form that
// rounds below 0 is 0.
//
// Plain inline functions over pointers and sizes, no allocation, no I/O and
// no globals, so that the CPU loops and a GPU kernel can share them.
#pragma once

#include <cmath>

#include "base/hostdevice.hpp"
#include "combinations/fast_score.hpp"

namespace normscan::normfinder {

// The read-only inputs of the combination scores (FastModel and the scales
// of combinations of k genes).
struct FastInputs {
  FastMoments moments;  // per group; cross: the differences d(i, g)
  // Per group: the factor that turns the members' double sum into w, that
  // is 1 / (k^2 (n_g - 1)(1 - 2/M) n_g); with one group the factor of
  // Vc(0) / S, 1 / (k^2 (n_0 - 1)(1 - 2/M) S).
  const double* varianceScale = nullptr;
  double inverseK = 0.0;       // 1 / k
  double inverseGroups = 0.0;  // 1 / G
  double gamma = 0.0;
};

// One group's part of the stability from the members' double sum of
// covariances and their sum of differences: rho(g) / G, or with one group
// sqrt(Vc(0) / S).
NORMSCAN_HD inline double fastGroupPart(const FastInputs& in, int g, double quad, double dsum) {
  const double w = (quad < 0.0 ? 0.0 : quad) * in.varianceScale[g];
  if (in.moments.groupCount == 1) return std::sqrt(w);
  const double inverse = 1.0 / (w + in.gamma);
  const double d = dsum * in.inverseK;
  return (std::fabs(d) * in.gamma * inverse + std::sqrt(w + w * in.gamma * inverse)) *
         in.inverseGroups;
}

// NormFinder as the Score of fastStability: the groups' parts summed, the
// combination's value fastStability<FastScore>(inputs, members).
struct FastScore {
  using Inputs = FastInputs;
  NORMSCAN_HD static double accumulate(const FastInputs& in, int g, double sofar, double quad,
                                       double dsum) {
    return sofar + fastGroupPart(in, g, quad, dsum);
  }
};

}  // namespace normscan::normfinder

// NormFinder score of one combination for --fast, in double precision, from
// the moments of FastModel instead of the samples.
//
// In group g the combination's residual variance is
//   Vc(g) = (1/k^2) sum_{m, m'} C_g[m][m'] / ((n_g - 1)(1 - 2/M)),
// C_g the members' residual covariances over the group's samples, and its
// inter-group difference dc(g) = (1/k) sum_m d(m, g). With w = Vc(g) / n_g,
//   rho(g) = |dc| gamma / (w + gamma) + sqrt(w + w gamma / (w + gamma)),
// and the stability is the mean of rho over the groups (with one group,
// sqrt(Vc(0) / S)). The members' double sum is formed in a fixed order:
// their diagonal entries and their pairs among the first k - 1, then the
// last member's entries with each of them. A quadratic form that rounds
// below 0 is 0.
//
// Plain inline functions over pointers and sizes, no allocation, no I/O and
// no globals, so that the CPU loops and a GPU kernel can share them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/hostdevice.hpp"
#include "numeric/ranking.hpp"
#include "numeric/triangle.hpp"

namespace normscan::normfinder {

// The read-only inputs of the combination scores (FastModel and the scales
// of combinations of k genes).
struct FastInputs {
  int genes = 0;       // M
  int groupCount = 0;  // G
  int k = 0;
  std::size_t triangle = 0;  // entries per group's triangle (triangleSize)
  std::size_t stride = 0;    // entries per group's row of diagonals and differences
  const double* covariance = nullptr;
  const double* diagonal = nullptr;
  const double* differences = nullptr;
  // Per group: the factor that turns the members' double sum into w, that
  // is 1 / (k^2 (n_g - 1)(1 - 2/M) n_g); with one group the factor of
  // Vc(0) / S, 1 / (k^2 (n_0 - 1)(1 - 2/M) S).
  const double* varianceScale = nullptr;
  double inverseK = 0.0;       // 1 / k
  double inverseGroups = 0.0;  // 1 / G
  double gamma = 0.0;
  const double* sorted = nullptr;  // M: the single genes' values in Ranking order
};

// One group's part of the stability from the members' double sum of
// covariances and their sum of differences: rho(g) / G, or with one group
// sqrt(Vc(0) / S).
NORMSCAN_HD inline double fastGroupPart(const FastInputs& in, int g, double quad, double dsum) {
  const double w = (quad < 0.0 ? 0.0 : quad) * in.varianceScale[g];
  if (in.groupCount == 1) return std::sqrt(w);
  const double inverse = 1.0 / (w + in.gamma);
  const double d = dsum * in.inverseK;
  return (std::fabs(d) * in.gamma * inverse + std::sqrt(w + w * in.gamma * inverse)) *
         in.inverseGroups;
}

// The shared members' part of one group's sums: the form's part
// (sharedMemberSums) and the first k - 1 members' differences.
struct FastPrefix {
  MemberSums form;
  double difference = 0.0;
};

NORMSCAN_HD inline FastPrefix fastPrefix(const FastInputs& in, int g,
                                         const std::uint32_t* members) {
  const std::size_t M = static_cast<std::size_t>(in.genes);
  const double* differences = in.differences + static_cast<std::size_t>(g) * in.stride;
  FastPrefix p;
  p.form =
      sharedMemberSums(in.covariance + static_cast<std::size_t>(g) * in.triangle,
                       in.diagonal + static_cast<std::size_t>(g) * in.stride, M, members, in.k);
  for (int q = 0; q + 1 < in.k; ++q) p.difference += differences[members[q]];
  return p;
}

// The stability value of the combination `members` (k genes, increasing).
NORMSCAN_HD inline double fastNormFinderStability(const FastInputs& in,
                                                  const std::uint32_t* members) {
  const std::size_t M = static_cast<std::size_t>(in.genes);
  const std::uint32_t last = members[in.k - 1];
  double stability = 0.0;
  for (int g = 0; g < in.groupCount; ++g) {
    const std::size_t row = static_cast<std::size_t>(g) * in.stride;
    const FastPrefix p = fastPrefix(in, g, members);
    const double quad =
        memberForm(p.form, in.diagonal[row + last],
                   lastMemberPairs(in.covariance + static_cast<std::size_t>(g) * in.triangle, M,
                                   members, in.k));
    stability += fastGroupPart(in, g, quad, p.difference + in.differences[row + last]);
  }
  return stability;
}

}  // namespace normscan::normfinder

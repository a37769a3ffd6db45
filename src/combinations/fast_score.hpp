// The score of one combination for the --fast measures whose Ranking is the
// share of single genes with a lower stability value (NormFinder,
// BestKeeper), in double precision, from the genes' moments instead of the
// samples.
//
// Such a measure keeps, per group g of samples (BestKeeper has one), a
// packed triangle of the genes' covariances (numeric/triangle.hpp) with its
// diagonal, and a row of per-gene terms that are linear in the profile, the
// cross terms (NormFinder's inter-group differences, BestKeeper's
// covariances with the index). Group g of a combination has its members'
// quadratic form over the triangle and the sum of their cross terms, each
// formed in one fixed order: the first k - 1 members' part (which a run of
// the list shares), then the last member's. The measure takes the groups'
// two sums into its stability value, one group after the other
// (Score::accumulate), from 0.
//
// Plain inline functions over pointers and sizes, no allocation, no I/O and
// no globals, so that the CPU loops and a GPU kernel can share them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/hostdevice.hpp"
#include "numeric/triangle.hpp"

namespace normscan {

// The moments a combination's sums read.
struct FastMoments {
  int genes = 0;       // M
  int groupCount = 0;  // G
  int k = 0;
  std::size_t triangle = 0;            // entries per group's triangle (triangleSize)
  std::size_t stride = 0;              // entries per group's row of diagonals and cross terms
  const double* covariance = nullptr;  // G triangles
  const double* diagonal = nullptr;    // G rows of stride
  const double* cross = nullptr;       // G rows of stride
  const double* sorted = nullptr;      // M: the single genes' values in Ranking order
};

// The shared members' part of one group's sums: the form's part
// (sharedMemberSums) and the first k - 1 members' cross terms, in member
// order.
struct FastPrefix {
  MemberSums form;
  double cross = 0.0;
};

NORMSCAN_HD inline FastPrefix fastPrefix(const FastMoments& in, int g,
                                         const std::uint32_t* members) {
  const std::size_t M = static_cast<std::size_t>(in.genes);
  const double* cross = in.cross + static_cast<std::size_t>(g) * in.stride;
  FastPrefix p;
  p.form =
      sharedMemberSums(in.covariance + static_cast<std::size_t>(g) * in.triangle,
                       in.diagonal + static_cast<std::size_t>(g) * in.stride, M, members, in.k);
  for (int q = 0; q + 1 < in.k; ++q) p.cross += cross[members[q]];
  return p;
}

// The stability value of the combination `members` (k genes, increasing).
// Score names the measure: Score::Inputs holds the moments (`moments`) and
// whatever else the measure reads, and
//   Score::accumulate(in, g, sofar, form, cross)
// returns the value so far with group g's form and cross sum taken in.
template <class Score>
NORMSCAN_HD inline double fastStability(const typename Score::Inputs& in,
                                        const std::uint32_t* members) {
  const FastMoments& mo = in.moments;
  const std::size_t M = static_cast<std::size_t>(mo.genes);
  const std::uint32_t last = members[mo.k - 1];
  double stability = 0.0;
  for (int g = 0; g < mo.groupCount; ++g) {
    const std::size_t row = static_cast<std::size_t>(g) * mo.stride;
    const FastPrefix p = fastPrefix(mo, g, members);
    const double form =
        memberForm(p.form, mo.diagonal[row + last],
                   lastMemberPairs(mo.covariance + static_cast<std::size_t>(g) * mo.triangle, M,
                                   members, mo.k));
    stability = Score::accumulate(in, g, stability, form, p.cross + mo.cross[row + last]);
  }
  return stability;
}

}  // namespace normscan

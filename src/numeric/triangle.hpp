// Packed symmetric matrices of the --fast scores: the upper triangle of an
// n x n matrix, row m holding the columns m .. n - 1, so that one row's
// entries at consecutive columns are consecutive. And the quadratic form of
// a combination's members over it, sum_m sum_m' T[m][m'], in one fixed
// order that the portable loops and the vector loops share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/hostdevice.hpp"

namespace normscan {

// Zero entries after each triangle and each per-gene row, so that a vector
// loop may read 8 lanes past the last gene.
inline constexpr std::size_t kTrianglePad = 8;

// Entry (m, l), m <= l, is at triangleRow(m, n) + l.
NORMSCAN_HD inline std::size_t triangleRow(std::size_t m, std::size_t n) {
  return m * n - m * (m - 1) / 2 - m;
}

inline std::size_t triangleSize(std::size_t n) { return n * (n + 1) / 2 + kTrianglePad; }

NORMSCAN_HD inline double triangleEntry(const double* triangle, std::size_t n, std::uint32_t m,
                                        std::uint32_t l) {
  return triangle[triangleRow(m, n) + l];
}

// The first k - 1 members' part of the form: their diagonal entries and
// their pairs (later member outer), each summed in member order.
struct MemberSums {
  double diagonal = 0.0;
  double pairs = 0.0;
};

NORMSCAN_HD inline MemberSums sharedMemberSums(const double* triangle, const double* diagonal,
                                               std::size_t n, const std::uint32_t* members, int k) {
  MemberSums sums;
  for (int q = 0; q + 1 < k; ++q) sums.diagonal += diagonal[members[q]];
  for (int b = 1; b + 1 < k; ++b) {
    for (int a = 0; a < b; ++a) sums.pairs += triangleEntry(triangle, n, members[a], members[b]);
  }
  return sums;
}

// The last member's entries with the first k - 1, in member order.
NORMSCAN_HD inline double lastMemberPairs(const double* triangle, std::size_t n,
                                          const std::uint32_t* members, int k) {
  double sum = 0.0;
  for (int q = 0; q + 1 < k; ++q) sum += triangleEntry(triangle, n, members[q], members[k - 1]);
  return sum;
}

// The whole form from the shared part, the last member's diagonal entry and
// its pairs.
NORMSCAN_HD inline double memberForm(const MemberSums& shared, double lastDiagonal,
                                     double lastPairs) {
  return (shared.diagonal + lastDiagonal) + 2.0 * (shared.pairs + lastPairs);
}

// Adds to triangle (packed, n genes) the products of the sample rows
// rows[t * n .. t * n + n - 1] for t in [from, to), each entry summing its
// samples in order; rows on all threads, with the same result for any
// number of them.
void accumulateTriangle(const double* rows, std::size_t from, std::size_t to, std::size_t n,
                        double* triangle);

}  // namespace normscan

// The literal rendition of the Ranking rule of NormFinder and BestKeeper,
// the yardstick for numeric/ranking (over floats, and over doubles for the
// fast path):
// the ordered list by M selection passes over a working copy, and the count
// by a linear loop from entry 0.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace normscan::reference {

// Each pass starts from entry 0, takes an entry only when it is strictly
// smaller, appends its value and overwrites it with infinity.
template <class Real>
std::vector<Real> selectionSort(std::vector<Real> work) {
  std::vector<Real> sorted(work.size());
  for (std::size_t pass = 0; pass < work.size(); ++pass) {
    std::size_t chosen = 0;
    for (std::size_t j = 1; j < work.size(); ++j) {
      if (work[j] < work[chosen]) chosen = j;
    }
    sorted[pass] = work[chosen];
    work[chosen] = std::numeric_limits<Real>::infinity();
  }
  return sorted;
}

// Leading entries below value, stopping at the first one that is not.
template <class Real>
int linearCount(const Real* sorted, int M, Real value) {
  int r = 0;
  for (int i = 0; i < M; ++i) {
    if (sorted[i] >= value) break;
    ++r;
  }
  return r;
}

}  // namespace normscan::reference

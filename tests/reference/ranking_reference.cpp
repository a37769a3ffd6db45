/*
 * Sorts floats in ascending order by repeated selection, the earliest of equal entries first, and
 * counts the leading entries of such a list that lie below a value, stopping at the first that
 * does not.
 */
#include "ranking_reference.hpp"

#include <cstddef>
#include <vector>

namespace normscan::reference {

std::vector<float> selectionSort(std::vector<float> work) {
  std::vector<float> sorted(work.size());
  for (std::size_t pass = 0; pass < work.size(); ++pass) {
    std::size_t chosen = 0;
    for (std::size_t j = 1; j < work.size(); ++j) {
      if (work[j] < work[chosen]) chosen = j;
    }
    sorted[pass] = work[chosen];
    work[chosen] = 100000;
  }
  return sorted;
}

int linearCount(const float* sorted, int M, float value) {
  int r = 0;
  for (int i = 0; i < M; ++i) {
    if (sorted[i] >= value) break;
    ++r;
  }
  return r;
}

}  // namespace normscan::reference

// The walk every portable range scorer takes through its slice of the list:
// unrank the first combination, then step to the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/combinations.hpp"

namespace normscan {

// Calls visit(i, members) for the `count` consecutive combinations of k of
// n genes from rank `first`, in list order: i counts from 0, members are the
// k increasing gene indices (valid during the call).
template <class Visit>
void forEachCombination(int n, int k, std::uint64_t first, std::size_t count, Visit&& visit) {
  if (count == 0) return;
  thread_local std::vector<std::uint32_t> members;
  members.resize(static_cast<std::size_t>(k));
  unrankCombination(n, k, first, members.data());
  for (std::size_t i = 0;; ++i) {
    visit(i, static_cast<const std::uint32_t*>(members.data()));
    if (i + 1 == count) break;
    nextCombination(n, k, members.data());
  }
}

}  // namespace normscan

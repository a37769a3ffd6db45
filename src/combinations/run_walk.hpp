// The combinations of a range of the lexicographic list taken run by run:
// a run is the consecutive combinations that share members 0 .. k-2, whose
// last member goes through consecutive genes up to the last one. Scorers
// that form the shared members' part once per run and read the last
// members' part at consecutive genes (one vector load for several
// combinations) walk the list this way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "combinations/combinations.hpp"

namespace normscan {

// Walks the `count` combinations of k of `genes` genes from rank `first`.
// c (k members) is the caller's scratch. visit(c, run, at) is called per
// run: c holds its first combination (members 0 .. k-2 shared, c[k-1] the
// first last member), run is its length (the last members c[k-1] ..
// c[k-1] + run - 1) and at its first position in the range.
template <class Visit>
inline void forEachRun(int genes, int k, std::uint64_t first, std::size_t count, std::uint32_t* c,
                       Visit&& visit) {
  if (count == 0) return;
  unrankCombination(genes, k, first, c);
  std::size_t at = 0;
  for (;;) {
    const std::size_t run =
        std::min<std::size_t>(static_cast<std::size_t>(genes) - c[k - 1], count - at);
    visit(static_cast<const std::uint32_t*>(c), run, at);
    at += run;
    if (at == count) return;
    c[k - 1] = static_cast<std::uint32_t>(genes - 1);
    nextCombination(genes, k, c);
  }
}

}  // namespace normscan

// The order in which the 8-lane scorers take a range of the lexicographic
// combination list. Consecutive combinations mostly share all members but
// the last, which then runs over consecutive genes: such a run is scored in
// blocks of 8 lanes (two blocks at a time where it can), which read their
// last members' values in one load per sample and add them to the shared
// members' partial sums, formed once per run. The combinations left over
// where a run ends are pooled, 8 at a time, into blocks whose members are
// gathered.
//
// For files that guard their AVX2 code with NORMSCAN_X86_SIMD; the scorer's
// functions carry NORMSCAN_AVX2_TARGET like the walk itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "base/simd.hpp"
#include "combinations/combinations.hpp"

namespace normscan {

inline constexpr int kLaneCount = 8;
// Blocks of a run scored together, so that their sums advance as
// independent chains.
inline constexpr int kLanePair = 2;

// Walks the `count` combinations of k of `genes` genes from rank `first`.
// c (k members) and pending (k x 8: member q of pooled lane l at q * 8 + l)
// are the caller's scratch. The scorer is called as
//   prefix(c)              before the blocks of a run: members 0..k-2 of c
//                          are the run's shared members;
//   blocks<NB>(last, at)   NB (1 or 2) blocks of a run, whose lanes' last
//                          members are last, last + 1, ..., for the results
//                          at positions at ..;
//   pool(out, lanes)       the first `lanes` lanes of pending, for the
//                          results at positions out[0 .. lanes-1]; the other
//                          lanes' members are for the scorer to fill.
template <class Scorer>
NORMSCAN_AVX2_TARGET inline void walkLaneBlocks(int genes, int k, std::uint64_t first,
                                                std::size_t count, std::uint32_t* c,
                                                std::uint32_t* pending, Scorer& scorer) {
  if (count == 0) return;
  std::size_t out[kLaneCount];
  int pooled = 0;
  unrankCombination(genes, k, first, c);
  std::size_t i = 0;
  for (;;) {
    const std::uint32_t last = c[k - 1];
    const std::size_t run =
        std::min<std::size_t>(static_cast<std::size_t>(genes) - last, count - i);
    const std::size_t blocks = run / kLaneCount;
    if (blocks > 0) {
      scorer.prefix(c);
      std::size_t b = 0;
      for (; b + kLanePair <= blocks; b += kLanePair) {
        const std::size_t offset = b * kLaneCount;
        scorer.template blocks<kLanePair>(last + static_cast<std::uint32_t>(offset), i + offset);
      }
      for (; b < blocks; ++b) {
        const std::size_t offset = b * kLaneCount;
        scorer.template blocks<1>(last + static_cast<std::uint32_t>(offset), i + offset);
      }
    }
    for (std::size_t r = blocks * kLaneCount; r < run; ++r) {
      for (int q = 0; q + 1 < k; ++q) pending[q * kLaneCount + pooled] = c[q];
      pending[(k - 1) * kLaneCount + pooled] = last + static_cast<std::uint32_t>(r);
      out[pooled] = i + r;
      if (++pooled == kLaneCount) {
        scorer.pool(out, kLaneCount);
        pooled = 0;
      }
    }
    i += run;
    if (i == count) break;
    // On to the next run: past the last combination of this one.
    c[k - 1] = static_cast<std::uint32_t>(genes - 1);
    nextCombination(genes, k, c);
  }
  if (pooled > 0) scorer.pool(out, pooled);
}

}  // namespace normscan

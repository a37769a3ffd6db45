// The Ranking of a combination against the single genes, shared by
// NormFinder and BestKeeper: the single-gene values put in order by
// selection passes, the count of those below a combination's value, and
// the share that count makes of all genes.
//
// The scalar functions run in the CPU loops and inside CUDA kernels; the
// 8-lane AVX2 count is in ranking_avx2.hpp.
#pragma once

#include <limits>
#include <vector>

#include "base/hostdevice.hpp"

namespace normscan {

// Placeholder written over a value once the selection has taken it:
// infinity, which no finite stability equals and which is ordered after
// every number (and, like every number, never before a NaN by comparison).
inline constexpr float kTakenStability = std::numeric_limits<float>::infinity();

// The single-gene values in ascending order, exactly as M selection passes
// produce them: each pass takes entry 0 as its first choice, moves to a
// later entry only when that is strictly smaller than the current choice
// (never to or from a NaN by comparison, so the lowest index wins a tie),
// records the chosen value and overwrites the entry with the placeholder.
// Consequently a NaN can appear only at position 0 (when entry 0 is NaN);
// the other values follow in ascending order, a non-decreasing, NaN-free
// sequence, and every NaN of another entry turns into one placeholder at
// the end.
std::vector<float> sortStabilities(const std::vector<float>& stabilities);

// Number of leading entries of sorted (the output of sortStabilities) that
// do not stop the count, the count stopping at the first entry with
// sorted[i] >= value, at most genes. An ordered comparison: a NaN, as entry
// or as value, never stops it, so a NaN value counts all genes.
//
// In the shape sortStabilities leaves, entry 0 is tested on its own and the
// rest is bisected, which gives exactly the linear count.
NORMSCAN_HD inline int rankingCount(const float* sorted, int genes, float value) {
  if (genes <= 0) return 0;
  if (value != value) return genes;  // no comparison with NaN stops the count
  if (sorted[0] >= value) return 0;
  int lo = 1;
  int hi = genes;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (sorted[mid] >= value) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// The Ranking column: count / genes, divided in double, rounded to float.
NORMSCAN_HD inline float rankingValue(int count, int genes) {
  return static_cast<float>(static_cast<double>(count) / static_cast<double>(genes));
}

// rankingValue of every count 0..genes, so a vector loop can look its
// rankings up by count.
std::vector<float> rankingValues(int genes);

}  // namespace normscan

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

// The same order over double-precision values (the --fast scores).
std::vector<double> sortStabilities(const std::vector<double>& stabilities);

// Number of leading entries of sorted (the output of sortStabilities) that
// do not stop the count, the count stopping at the first entry with
// sorted[i] >= value, at most genes. An ordered comparison: a NaN, as entry
// or as value, never stops it, so a NaN value counts all genes.
//
// In the shape sortStabilities leaves, entry 0 is tested on its own and the
// rest is bisected, which gives exactly the linear count.
template <class Real>
NORMSCAN_HD inline int rankingCountOf(const Real* sorted, int genes, Real value) {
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

NORMSCAN_HD inline int rankingCount(const float* sorted, int genes, float value) {
  return rankingCountOf(sorted, genes, value);
}

// The same count over double-precision values (the --fast scores).
NORMSCAN_HD inline int rankingCount(const double* sorted, int genes, double value) {
  return rankingCountOf(sorted, genes, value);
}

// An index over a sorted list (sortStabilities) that finds the count of
// rankingCount in a few steps: the entries 1 .. M-1 (non-decreasing,
// NaN-free) go to buckets by b(x) = floor((x - lo) * scale), clamped to the
// buckets. b never decreases with x, also in rounded arithmetic, so every
// entry of a lower bucket than b(v) is below v and every entry of a higher
// one is not: only v's own bucket, at most `window` entries, is bisected.
// Where the entries are not finite or all equal, there is one bucket.
inline constexpr int kRankSlots = 4;
struct RankIndex {
  double lo = 0.0;
  double scale = 0.0;
  int buckets = 1;
  int window = 0;            // the largest bucket's entries
  std::vector<int> first;    // buckets + 1: the first entry of each bucket, counted from entry 1
  std::vector<double> tail;  // entries 1 .. M-1, then `window` entries of +infinity
  // Where no bucket holds more than kRankSlots entries: bucket b's entries
  // at slots[b * kRankSlots ...], then +infinity, so that a vector loop
  // counts those below v with one comparison instead of a bisection.
  std::vector<double> slots;
};

RankIndex rankIndex(const std::vector<double>& sorted);

NORMSCAN_HD inline int rankBucket(const RankIndex& index, double value) {
  double x = (value - index.lo) * index.scale;
  const double last = static_cast<double>(index.buckets - 1);
  x = x < 0.0 ? 0.0 : x;
  x = x > last ? last : x;
  return x == x ? static_cast<int>(x) : 0;
}

// rankingCount(sorted, genes, value) through the index.
inline int rankingCount(const RankIndex& index, const double* sorted, int genes, double value) {
  if (genes <= 0) return 0;
  if (value != value) return genes;
  if (sorted[0] >= value) return 0;
  int base = index.first[static_cast<std::size_t>(rankBucket(index, value))];
  int length = index.window;
  while (length > 0) {
    const int half = (length + 1) / 2;
    if (index.tail[static_cast<std::size_t>(base + half - 1)] < value) base += half;
    length -= half;
  }
  return base + 1;
}

// The Ranking column: count / genes, divided in double, rounded to float.
NORMSCAN_HD inline float rankingValue(int count, int genes) {
  return static_cast<float>(static_cast<double>(count) / static_cast<double>(genes));
}

// rankingValue of every count 0..genes, so a vector loop can look its
// rankings up by count.
std::vector<float> rankingValues(int genes);

}  // namespace normscan

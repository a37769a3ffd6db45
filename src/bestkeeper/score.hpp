// Per-combination BestKeeper score: the combination's profile (per sample the
// mean of its members' values) is correlated with the BestKeeper index; the
// stability value is 1 - r, and the Ranking is the share of single genes
// whose stability value lies below the combination's.
//
// Plain inline functions over flat arrays, no allocation, no I/O, no globals:
// the CPU loop and a CUDA kernel run the same code.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "gpu/hostdevice.hpp"

namespace normscan::bestkeeper {

// Stability value 1 - r of the combination genes[0 .. k-1].
//   expression     row-major values, gene g, sample s at g * samples + s
//   indexCentered  BestKeeper index minus its mean, per sample
//   profile        scratch of `samples` floats; holds the profile afterwards
// The profile mean takes each term divided before it is added; the two sums
// of the correlation are fused multiply-adds.
NORMSCAN_HD inline float combinationStability(const float* expression, int samples,
                                              const std::uint32_t* genes, int k,
                                              const float* indexCentered, float indexDeviation,
                                              float* profile) {
  const float memberCount = static_cast<float>(k);
  const float sampleCount = static_cast<float>(samples);
  const std::size_t stride = static_cast<std::size_t>(samples);
  float mean = 0.0f;
  for (int s = 0; s < samples; ++s) {
    float acc = 0.0f;
    for (int j = 0; j < k; ++j) acc = expression[genes[j] * stride + s] + acc;
    const float p = acc / memberCount;
    profile[s] = p;
    mean = mean + p / sampleCount;
  }
  float cross = 0.0f;
  float squares = 0.0f;
  for (int s = 0; s < samples; ++s) {
    const float a = profile[s] - mean;
    const float b = indexCentered[s];
    cross = std::fma(a, b, cross);
    squares = std::fma(a, a, squares);
  }
  return 1.0f - (cross / sampleCount) / (std::sqrt(squares / sampleCount) * indexDeviation);
}

// Number of leading entries of sorted (the single-gene values as ordered by
// sortStabilities) that do not stop the count, the count stopping at the
// first entry with sorted[i] >= stability. An ordered comparison: a NaN, as
// entry or as stability, never stops it, so a NaN stability counts all genes.
//
// The selection leaves sorted in this shape: entry 0 is the only place a NaN
// can occupy (gene 0's own NaN); entry 0 can also be a value above 100000
// followed only by 100000 placeholders (every value was above 100000); from
// entry 1 on the list is NaN-free and non-decreasing. So entry 0 is tested on
// its own and the rest is binary-searched, which gives exactly the linear
// count.
NORMSCAN_HD inline int rankingCount(const float* sorted, int genes, float stability) {
  if (genes <= 0 || sorted[0] >= stability) return 0;
  int lo = 1;
  int hi = genes;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (sorted[mid] >= stability) {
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

}  // namespace normscan::bestkeeper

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

#include "base/hostdevice.hpp"
#include "numeric/ranking.hpp"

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

// The Ranking rule shared with NormFinder (numeric/ranking.hpp), under the
// names this algorithm's callers use: the count of single-gene values below
// the stability, and count / genes.
NORMSCAN_HD inline int rankingCount(const float* sorted, int genes, float stability) {
  return normscan::rankingCount(sorted, genes, stability);
}

NORMSCAN_HD inline float rankingValue(int count, int genes) {
  return normscan::rankingValue(count, genes);
}

}  // namespace normscan::bestkeeper

// A scoring job: what an algorithm hands to the batch loop for k > 1. The
// loop knows nothing of the measures; it asks the job to score ranges of the
// lexicographic combination list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "results/sink.hpp"

namespace normscan {

// Milliseconds a device spent on the stages of one batch, summed over its
// slices.
struct DeviceTimes {
  double upload = 0.0;
  double kernel = 0.0;
  double download = 0.0;
};

// The device side of a job: filled by the device layer of the CUDA build
// when a GPU was selected, empty otherwise. The batch loop then hands each
// slice of combinations to scoreSlice instead of scoreRange. A false from
// allocate or scoreSlice (the error already reported) sends that slice and
// the rest of the run to scoreRange, so the rows stay right.
struct DeviceScoring {
  // Device buffers for slices of up to `capacity` combinations.
  std::function<bool(std::uint64_t capacity)> allocate;
  // Uploads, scores and downloads `count` combinations from rank `first`.
  std::function<bool(std::uint64_t first, std::uint64_t count, float* rankings, float* stabilities,
                     DeviceTimes& times)>
      scoreSlice;
  std::function<void()> release;
};

// One row of an algorithm's single-gene results: the gene (its index in the
// filtered table) and its value, in the order the algorithm reports them.
struct SingleRow {
  std::uint32_t gene = 0;
  float value = 0.0f;
};

struct ScoringJob {
  int genes = 0;                     // n (genes after filtering)
  int k = 0;                         // combination length
  std::uint64_t combinations = 0;    // C(n, k)
  std::uint64_t potentialBytes = 0;  // the algorithm's memory estimate of one batch of all
  bool megabyteUnit = false;         // the estimate is reported with " MB" after it
  // Scores `count` consecutive combinations of the lexicographic list,
  // starting at rank `first`; writes rankings[i] and stabilities[i] for
  // i < count. Called concurrently from several threads on disjoint ranges,
  // so it must touch nothing shared but read-only model data.
  std::function<void(std::uint64_t first, std::size_t count, float* rankings, float* stabilities)>
      scoreRange;
  // Optional: scoreRange for a selection that is full, which may cut short
  // the combinations whose rows it shows cannot be taken (RowBound).
  std::function<void(std::uint64_t first, std::size_t count, float* rankings, float* stabilities,
                     const RowBound& bound)>
      scoreRangeBounded;
  DeviceScoring device;  // optional device path
};

}  // namespace normscan

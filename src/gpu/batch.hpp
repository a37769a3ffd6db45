// The batch loop shared by the three algorithms for k > 1: plan, per-batch
// stdout lines and meta records, parallel scoring, rows in list order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace normscan {

class ResultFile;

// Milliseconds a device spent on the stages of one batch, summed over its
// slices.
struct DeviceTimes {
  double upload = 0.0;
  double kernel = 0.0;
  double download = 0.0;
};

// The device side of a job: filled by a driver of the CUDA build when a GPU
// was selected (see gpu/cuda/scoring.hpp), empty otherwise. runBatches then
// hands each slice of combinations to scoreSlice instead of scoreRange. A
// false from allocate or scoreSlice (the CUDA error already reported) sends
// that slice and the rest of the run to scoreRange, so the rows stay right.
struct DeviceScoring {
  // Device buffers for slices of up to `capacity` combinations.
  std::function<bool(std::uint64_t capacity)> allocate;
  // Uploads, scores and downloads `count` combinations from rank `first`.
  std::function<bool(std::uint64_t first, std::uint64_t count, float* rankings, float* stabilities,
                     DeviceTimes& times)>
      scoreSlice;
  std::function<void()> release;
};

// What a driver hands to the batch loop.
struct BatchJob {
  int genes = 0;                     // n (MIRS after filtering)
  int k = 0;                         // combination length
  std::uint64_t combinations = 0;    // C(n, k)
  std::uint64_t potentialBytes = 0;  // the driver's memory estimate in bytes
  bool megabyteUnit = false;         // print " MB" after potentialMemory
  // Scores `count` consecutive combinations of the lexicographic list,
  // starting at rank `first`; writes rankings[i] and stabilities[i] for
  // i < count. Called concurrently from several threads on disjoint ranges,
  // so it must touch nothing shared but read-only model data.
  std::function<void(std::uint64_t first, std::size_t count, float* rankings, float* stabilities)>
      scoreRange;
  DeviceScoring device;  // optional device path
};

struct BatchPlan {
  int batches = 1;              // printed after "batchNumber: "
  std::uint64_t batchSize = 0;  // B0
};

// potentialMemory in MB as printed: float(bytes) / 1048576 in single precision.
float potentialMemoryMb(std::uint64_t bytes);

// The batch plan for C combinations; never yields an empty batch. A free
// figure of 0 or below, or not finite, is replaced by kDefaultFreeMb.
inline constexpr float kDefaultFreeMb = 1024.0f;
BatchPlan planBatches(float potentialMemory, float freeMb, std::uint64_t combinations);

// Size B of batch `batch` (0-based) of the plan: batchSize for all but the
// last, the rest of the list for the last; 0 outside the plan.
std::uint64_t batchLength(const BatchPlan& plan, int batch, std::uint64_t combinations);

// Launch geometry of a batch of B combinations: at most MAX_THREADS threads
// per block, blocks = ceil(B / 1024), threads = ceil(B / blocks).
struct LaunchGeometry {
  std::uint64_t threads = 0;
  std::uint64_t blocks = 0;
};
LaunchGeometry launchGeometry(std::uint64_t batchSize);

// Runs the whole batch scheme. Returns false when writing the result file
// failed.
bool runBatches(const BatchJob& job, const std::vector<std::string>& names, float freeMb,
                ResultFile& out);

}  // namespace normscan

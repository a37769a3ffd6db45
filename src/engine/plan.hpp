// The pure arithmetic of the batch scheme: the memory figure, the plan and
// the launch geometry of a batch.
#pragma once

#include <cstdint>

namespace normscan {

struct BatchPlan {
  int batches = 1;              // the number of batches
  std::uint64_t batchSize = 0;  // B0, the size of every batch but the last
};

// potentialMemory in MB as reported: float(bytes) / 1048576 in single
// precision.
float potentialMemoryMb(std::uint64_t bytes);

// The batch plan for C combinations; never yields an empty batch. A free
// figure of 0 or below, or not finite, is replaced by kDefaultFreeMb.
inline constexpr float kDefaultFreeMb = 1024.0f;
BatchPlan planBatches(float potentialMemory, float freeMb, std::uint64_t combinations);

// Size B of batch `batch` (0-based) of the plan: batchSize for all but the
// last, the rest of the list for the last; 0 outside the plan.
std::uint64_t batchLength(const BatchPlan& plan, int batch, std::uint64_t combinations);

// Launch geometry of a batch of B combinations: at most 1024 threads per
// block, blocks = ceil(B / 1024), threads = ceil(B / blocks).
struct LaunchGeometry {
  std::uint64_t threads = 0;
  std::uint64_t blocks = 0;
};
LaunchGeometry launchGeometry(std::uint64_t batchSize);

}  // namespace normscan

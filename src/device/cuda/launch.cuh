// Launch geometry and thread index shared by the kernels.
#pragma once

#include <cstdint>

#include "engine/plan.hpp"

namespace normscan::cuda {

// The combination of the calling thread within its batch.
__device__ inline std::int64_t combinationIndex() {
  return static_cast<std::int64_t>(blockIdx.x) * blockDim.x + threadIdx.x;
}

// One thread per combination, at most 1024 per block.
inline void launchShape(int batchSize, dim3& grid, dim3& block) {
  const LaunchGeometry geometry = launchGeometry(static_cast<std::uint64_t>(batchSize));
  grid = dim3(static_cast<unsigned>(geometry.blocks));
  block = dim3(static_cast<unsigned>(geometry.threads));
}

}  // namespace normscan::cuda

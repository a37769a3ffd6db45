// BestKeeper combination scores on the device: each thread runs the same
// per-combination code as the CPU loop.
#include <cstddef>
#include <cstdint>

#include "bestkeeper/score.hpp"
#include "device/cuda/kernels.hpp"
#include "device/cuda/launch.cuh"

namespace normscan::cuda {

namespace {

__global__ void bestKeeperKernel(int M, int S, int k, int B, const float* expression,
                                 const std::uint64_t* combinations, float* rankings,
                                 float* combinationStabilities, const float* indexCentered,
                                 float indexDeviation, const float* sortedStabilities,
                                 float* combinationProfiles, std::uint32_t* members) {
  const std::int64_t t = combinationIndex();
  if (t >= B) return;
  std::uint32_t local[kLocalMembers];
  std::uint32_t* own = k <= kLocalMembers ? local : members + t * k;
  for (int c = 0; c < k; ++c) own[c] = static_cast<std::uint32_t>(combinations[t * k + c]);
  const float stability = bestkeeper::combinationStability(
      expression, S, own, k, indexCentered, indexDeviation,
      combinationProfiles + static_cast<std::size_t>(t) * static_cast<std::size_t>(S));
  combinationStabilities[t] = stability;
  rankings[t] =
      bestkeeper::rankingValue(bestkeeper::rankingCount(sortedStabilities, M, stability), M);
}

}  // namespace

void kernelBestKeeper(int M, int S, int k, int B, const float* expression,
                      const std::uint64_t* combinations, float* rankings,
                      float* combinationStabilities, const float* indexCentered,
                      float indexDeviation, const float* sortedStabilities,
                      float* combinationProfiles, std::uint32_t* members) {
  dim3 grid;
  dim3 block;
  launchShape(B, grid, block);
  bestKeeperKernel<<<grid, block>>>(M, S, k, B, expression, combinations, rankings,
                                    combinationStabilities, indexCentered, indexDeviation,
                                    sortedStabilities, combinationProfiles, members);
}

}  // namespace normscan::cuda

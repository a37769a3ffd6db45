// geNorm combination scores on the device: each thread runs the same
// per-combination code as the CPU loop.
#include <cstddef>
#include <cstdint>

#include "device/cuda/kernels.hpp"
#include "device/cuda/launch.cuh"
#include "genorm/score.hpp"

namespace normscan::cuda {

namespace {

__global__ void geNormKernel(int n, int S, int k, int B, Scale scale, const float* values,
                             const std::int16_t* combinations, float* rankings,
                             float* combinationStabilities, const std::uint32_t* leaving,
                             const float* largest, const float* total, float* combinationProfiles,
                             float* combinationRatios, float* combinationVariation,
                             std::uint32_t* members) {
  const std::int64_t t = combinationIndex();
  if (t >= B) return;
  const std::size_t samples = static_cast<std::size_t>(S);
  std::uint32_t local[kLocalMembers];
  std::uint32_t* own = k <= kLocalMembers ? local : members + t * k;
  for (int c = 0; c < k; ++c) {
    own[c] = static_cast<std::uint16_t>(combinations[t * k + c]);
  }
  const genorm::GeNormScore score = genorm::scoreGeNormCombination(
      values, n, S, scale, own, k, leaving, largest, total, combinationProfiles + t * samples,
      combinationRatios + t * samples, combinationVariation + t * static_cast<std::size_t>(n));
  rankings[t] = score.ranking;
  combinationStabilities[t] = score.stability;
}

}  // namespace

void kernelGeNorm(int n, int S, int k, int B, Scale scale, const float* values,
                  const std::int16_t* combinations, float* rankings, float* combinationStabilities,
                  const std::uint32_t* leaving, const float* largest, const float* total,
                  float* combinationProfiles, float* combinationRatios, float* combinationVariation,
                  std::uint32_t* members) {
  dim3 grid;
  dim3 block;
  launchShape(B, grid, block);
  geNormKernel<<<grid, block>>>(
      n, S, k, B, scale, values, combinations, rankings, combinationStabilities, leaving, largest,
      total, combinationProfiles, combinationRatios, combinationVariation, members);
}

}  // namespace normscan::cuda

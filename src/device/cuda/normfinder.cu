// NormFinder combination scores on the device: each thread runs the same
// per-combination code as the CPU loop.
#include <cstddef>
#include <cstdint>

#include "device/cuda/kernels.hpp"
#include "device/cuda/launch.cuh"
#include "normfinder/score.hpp"

namespace normscan::cuda {

namespace {

__global__ void normFinderKernel(int M, int S, int k, int B, const float* expression,
                                 const std::int16_t* combinations, float* rankings,
                                 float* combinationStabilities, int G, const int* groups,
                                 const int* groupSizes, const float* sampleMeans,
                                 const float* groupSampleMeans, const float* groupGeneMeans,
                                 float grandMean, float gamma, const float* sortedStabilities,
                                 float* combinationProfiles, float* combinationGroupMeans,
                                 float* combinationResidualGroupMeans,
                                 float* combinationGroupVariances, std::uint32_t* members) {
  const std::int64_t t = combinationIndex();
  if (t >= B) return;
  std::uint32_t local[kLocalMembers];
  std::uint32_t* own = k <= kLocalMembers ? local : members + t * k;
  for (int c = 0; c < k; ++c) {
    own[c] = static_cast<std::uint16_t>(combinations[t * k + c]);
  }
  const normfinder::ScoreInputs inputs{M,
                                       S,
                                       G,
                                       expression,
                                       groups,
                                       groupSizes,
                                       sampleMeans,
                                       groupSampleMeans,
                                       groupGeneMeans,
                                       grandMean,
                                       gamma,
                                       sortedStabilities};
  const std::size_t groupSlice = static_cast<std::size_t>(t) * static_cast<std::size_t>(G);
  const normfinder::ScoreScratch scratch{
      combinationProfiles + static_cast<std::size_t>(t) * static_cast<std::size_t>(S),
      combinationGroupMeans + groupSlice, combinationResidualGroupMeans + groupSlice,
      combinationGroupVariances + groupSlice};
  combinationStabilities[t] = normfinder::scoreCombination(inputs, own, k, scratch, &rankings[t]);
}

}  // namespace

void kernelNormFinder(int M, int S, int k, int B, const float* expression,
                      const std::int16_t* combinations, float* rankings,
                      float* combinationStabilities, int G, const int* groups,
                      const int* groupSizes, const float* sampleMeans,
                      const float* groupSampleMeans, const float* groupGeneMeans, float grandMean,
                      float gamma, const float* sortedStabilities, float* combinationProfiles,
                      float* combinationGroupMeans, float* combinationResidualGroupMeans,
                      float* combinationGroupVariances, std::uint32_t* members) {
  dim3 grid;
  dim3 block;
  launchShape(B, grid, block);
  normFinderKernel<<<grid, block>>>(
      M, S, k, B, expression, combinations, rankings, combinationStabilities, G, groups, groupSizes,
      sampleMeans, groupSampleMeans, groupGeneMeans, grandMean, gamma, sortedStabilities,
      combinationProfiles, combinationGroupMeans, combinationResidualGroupMeans,
      combinationGroupVariances, members);
}

}  // namespace normscan::cuda

// Host entries of the three scoring kernels, for code compiled by g++: plain
// C++ prototypes, no CUDA types. Every pointer is a device address. Each
// launcher starts one thread per combination of the batch (at most 1024 per
// block) on the default stream and returns at once; the caller waits on its
// events and asks the runtime for the launch error.
#pragma once

#include <cstdint>

#include "numeric/scale.hpp"

namespace normscan::cuda {

// A kernel keeps the gene indices of a combination of up to this many
// members in the thread itself; only longer combinations need the members
// scratch buffer (k per thread), which may otherwise be null.
inline constexpr int kLocalMembers = 32;

// geNorm: thread t scores the combination combinations[t*k .. t*k+k-1]
// against the n genes of values (n x S, row-major) and the genes' side of
// the elimination (leaving, largest, total: n entries each). Scratch per
// thread: S floats each of profiles and ratios, n floats of variations, k
// indices of members.
void kernelGeNorm(int n, int S, int k, int B, Scale scale, const float* values,
                  const std::int16_t* combinations, float* rankings, float* combinationStabilities,
                  const std::uint32_t* leaving, const float* largest, const float* total,
                  float* combinationProfiles, float* combinationRatios, float* combinationVariation,
                  std::uint32_t* members);

// NormFinder: the combination's profile scored against the model of the
// whole table. Scratch per thread: S floats of profiles, G floats each of
// the three group arrays, k indices of members.
void kernelNormFinder(int M, int S, int k, int B, const float* expression,
                      const std::int16_t* combinations, float* rankings,
                      float* combinationStabilities, int G, const int* groups,
                      const int* groupSizes, const float* sampleMeans,
                      const float* groupSampleMeans, const float* groupGeneMeans, float grandMean,
                      float gamma, const float* sortedStabilities, float* combinationProfiles,
                      float* combinationGroupMeans, float* combinationResidualGroupMeans,
                      float* combinationGroupVariances, std::uint32_t* members);

// BestKeeper: the correlation of the combination's profile with the index
// (given centred on its mean). Scratch per thread: S floats of profiles, k
// indices of members.
void kernelBestKeeper(int M, int S, int k, int B, const float* expression,
                      const std::uint64_t* combinations, float* rankings,
                      float* combinationStabilities, const float* indexCentered,
                      float indexDeviation, const float* sortedStabilities,
                      float* combinationProfiles, std::uint32_t* members);

}  // namespace normscan::cuda

// The literal rendition of the BestKeeper combination stage, kept as the
// yardstick for the program's range scorers: the whole combination list
// materialised with 64-bit indices, one profile row per combination in a
// batch-wide scratch array, the index centred inside the loop and the
// Ranking found by the linear count.
#pragma once

#include <cstdint>
#include <vector>

namespace normscan::reference {

// Every k-combination of n genes in lexicographic order, k indices each.
std::vector<std::uint64_t> allCombinations(int n, int k);

// One pass over a batch of `batch` combinations, thread t scoring
// combination t.
void bestKeeperBatch(int mirs, int samples, int k, int batch, const float* expressionFlat,
                     const std::uint64_t* batchCombinations, float* rankings,
                     float* combinationStabilities, const float* index, float indexMean,
                     float indexDeviation, const float* sortedStabilities,
                     float* combinationProfiles);

}  // namespace normscan::reference

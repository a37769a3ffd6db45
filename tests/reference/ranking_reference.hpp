// The literal rendition of the Ranking rule of NormFinder and BestKeeper,
// the yardstick for numeric/ranking: the ordered list by M selection passes
// over a working copy, and the count by a linear loop from entry 0.
#pragma once

#include <vector>

namespace normscan::reference {

// Each pass starts from entry 0, takes an entry only when it is strictly
// smaller, appends its value and overwrites it with 100000.
std::vector<float> selectionSort(std::vector<float> work);

// Leading entries below value, stopping at the first one that is not.
int linearCount(const float* sorted, int M, float value);

}  // namespace normscan::reference

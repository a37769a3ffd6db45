// Counting and lexicographic enumeration of the k-combinations of n genes.
// The list is never materialised: any slice starts from its first rank
// (unrankCombination) and steps forward (nextCombination).
#pragma once

#include <cstdint>
#include <vector>

#include "base/hostdevice.hpp"

namespace normscan {

// C(n, k) for 0 <= k <= n. Returns false when the count does not fit in
// 64 bits (out is then unspecified).
bool calculateCombinationNumber(int n, int k, std::uint64_t& out);

// Entries 1 to k - 1 of the step table of the digit-wise code walk over the
// combinations: entry i is the base-n number with i + 1 digits all 1
// (n + 1, n^2 + n + 1, ...), in wrapping 64-bit arithmetic. The enumeration
// stage reports them; the list itself is produced on demand by
// unrankCombination and nextCombination.
std::vector<std::uint64_t> combinationSteps(int n, int k);

// Writes the combination of lexicographic rank `rank` (0-based; rank <
// C(n, k)) as k increasing gene indices.
void unrankCombination(int n, int k, std::uint64_t rank, std::uint32_t* out);

// Steps c (k increasing indices below n) to the next combination in
// lexicographic order; returns false when c was the last one (c is then
// left unspecified).
NORMSCAN_HD inline bool nextCombination(int n, int k, std::uint32_t* c) {
  int i = k - 1;
  while (i >= 0 && c[i] == static_cast<std::uint32_t>(n - k + i)) --i;
  if (i < 0) return false;
  ++c[i];
  for (int j = i + 1; j < k; ++j) c[j] = c[j - 1] + 1;
  return true;
}

}  // namespace normscan

// The host's part of a device slice: the combinations of a rank range laid
// out as the kernels read them, k gene indices per combination in the
// element type of the kernel (16-bit for geNorm and NormFinder, 64-bit for
// BestKeeper). Plain C++ so that it is tested in every build.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/combinations.hpp"

namespace normscan::cuda {

// Combinations per unranking start.
inline constexpr std::uint64_t kFillGrain = 4096;

// Writes the combinations of ranks first .. first + count - 1, k indices
// each, as Index values.
template <class Index>
inline void fillCombinations(int genes, int k, std::uint64_t first, std::uint64_t count,
                             Index* out) {
  const std::size_t width = static_cast<std::size_t>(k);
  const std::int64_t pieces = static_cast<std::int64_t>((count + kFillGrain - 1) / kFillGrain);
#pragma omp parallel for schedule(static)
  for (std::int64_t p = 0; p < pieces; ++p) {
    const std::uint64_t offset = static_cast<std::uint64_t>(p) * kFillGrain;
    const std::uint64_t length = std::min(kFillGrain, count - offset);
    std::vector<std::uint32_t> combination(width);
    unrankCombination(genes, k, first + offset, combination.data());
    for (std::uint64_t i = 0; i < length; ++i) {
      if (i > 0) nextCombination(genes, k, combination.data());
      Index* row = out + (offset + i) * width;
      for (std::size_t j = 0; j < width; ++j) row[j] = static_cast<Index>(combination[j]);
    }
  }
}

}  // namespace normscan::cuda

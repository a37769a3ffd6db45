// The device slices' gene indices: every combination of the rank range, in
// the kernel's element type, across unranking starts.
#include "device/cuda/fill.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "combinations/combinations.hpp"

namespace normscan::cuda {
namespace {

template <class Index>
void expectRange(int genes, int k, std::uint64_t first, std::uint64_t count) {
  std::vector<Index> out(count * static_cast<std::uint64_t>(k));
  fillCombinations(genes, k, first, count, out.data());
  std::vector<std::uint32_t> expected(static_cast<std::size_t>(k));
  for (std::uint64_t i = 0; i < count; ++i) {
    unrankCombination(genes, k, first + i, expected.data());
    for (int j = 0; j < k; ++j) {
      ASSERT_EQ(static_cast<std::uint64_t>(out[i * k + j]), expected[j])
          << "rank " << first + i << " member " << j;
    }
  }
}

TEST(FillCombinations, RangesAcrossUnrankingStarts) {
  // 4950 pairs of 100 genes: a range over two starts, and one of one.
  expectRange<std::int16_t>(100, 2, 17, 4900);
  expectRange<std::int16_t>(100, 2, 4949, 1);
  // The largest 16-bit gene index.
  expectRange<std::int16_t>(32768, 2, 536854528 - 300, 300);
  // 64-bit indices beyond the 16-bit range, two starts.
  expectRange<std::uint64_t>(40000, 3, 123456789, kFillGrain + 5);
}

}  // namespace
}  // namespace normscan::cuda

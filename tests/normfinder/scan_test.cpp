// The range scorer on both instruction sets against the literal loop, bit
// for bit: random tables with one to four groups (one of a single sample),
// odd sample counts, constant and NaN genes, gene counts around the vector
// width, k = 2..4, and ranges that start anywhere and end mid-block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "combinations/combinations.hpp"
#include "normfinder/model.hpp"
#include "normfinder/range.hpp"
#include "normfinder/reference.hpp"
#include "scan_ranges.hpp"

namespace normscan::normfinder {
namespace {

struct Layout {
  int genes;
  std::vector<int> groups;  // raw group per sample
  // 0: none, 1: a constant gene, 2: also a NaN gene, 3: a constant gene and
  // two of values near the float maximum, whose sums overflow
  int specialGenes;
};

TEST(NormFinderScan, BothPathsMatchTheLiteralLoopBitForBit) {
  const normscan::test::LevelGuard guard;
  const bool haveAvx2 = setSimdLevelForTesting(SimdLevel::Avx2) == SimdLevel::Avx2;
  if (!haveAvx2) std::cout << "no AVX2 + FMA here: the portable path alone is checked\n";
  const std::vector<Layout> layouts = {
      {7, {0, 0, 0, 0, 0, 0, 0}, 0},                                 // one group
      {8, {3, 3, 5, 5, 5, 3, 5, 3, 3}, 1},                           // interleaved
      {9, {0, 0, 1, 1, 2, 2, 2, 1, 0, 2, 1}, 0},                     // three groups
      {15, {4, 1, 1, 4, 2, 2, 7, 7, 7, 1, 2, 4, 7}, 1},              // four groups
      {16, {0, 0, 0, 1, 1, 1, 1, 2, 0}, 0},                          // a one-sample group
      {17, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1}, 2},                    // NaN gene
      {24, {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}, 1},  // contiguous groups
      {31, {2, 2, 2, 1, 1, 1, 1}, 0},
      {9, {0, 1}, 3},  // one-sample groups and overflow: NaNs everywhere
  };
  const std::uint32_t baseSeed = 91217;
  const std::vector<std::size_t> counts = {1, 7, 8, 9, 17, 100};
  for (std::size_t l = 0; l < layouts.size(); ++l) {
    const Layout& layout = layouts[l];
    const std::uint32_t seed = baseSeed + static_cast<std::uint32_t>(l);
    std::cout << "scan seed " << seed << "\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int M = layout.genes;
    const int S = static_cast<int>(layout.groups.size());
    std::vector<float> values(static_cast<std::size_t>(M) * S);
    std::uniform_real_distribution<float> uniform(14.0f, 36.0f);
    const bool coarse = l % 2 == 1;  // a 0.25 grid: exact means, zero residuals and ties
    for (float& v : values) {
      v = uniform(rng);
      if (coarse) v = std::round(v * 4.0f) / 4.0f;
    }
    if (layout.specialGenes >= 1) {
      for (int j = 0; j < S; ++j) values[static_cast<std::size_t>(2) * S + j] = 21.5f;
    }
    if (layout.specialGenes == 2) {
      values[static_cast<std::size_t>(M - 3) * S + 1] = std::numeric_limits<float>::quiet_NaN();
    }
    if (layout.specialGenes == 3) {
      values[0] = 3.2e37f;
      values[static_cast<std::size_t>(3) * S] = 3.3e38f;
      values[static_cast<std::size_t>(5) * S + 1] = 1e20f;
    }
    std::vector<int> groups, sizes;
    renumberGroups(layout.groups, groups, sizes);
    const Model model = fitModel(values, M, S, groups, sizes);
    const std::vector<float> sorted = sortStabilities(model.stabilities);
    const ScoreInputs in = scoreInputs(model, sorted);
    const int G = in.groupCount;

    for (int k = 2; k <= 4; ++k) {
      SCOPED_TRACE("k " + std::to_string(k));
      std::uint64_t total = 0;
      ASSERT_TRUE(calculateCombinationNumber(M, k, total));
      const int B = static_cast<int>(total);
      std::vector<std::int16_t> list;
      std::vector<std::uint32_t> c(static_cast<std::size_t>(k));
      for (int i = 0; i < k; ++i) c[i] = static_cast<std::uint32_t>(i);
      do {
        for (int i = 0; i < k; ++i) list.push_back(static_cast<std::int16_t>(c[i]));
      } while (nextCombination(M, k, c.data()));
      std::vector<float> refRank(B), refStab(B), profiles(static_cast<std::size_t>(B) * S);
      std::vector<float> mc(static_cast<std::size_t>(B) * G), ec(mc.size()), vc(mc.size());
      reference::scoreBatch(M, S, k, B, in.expression, list.data(), refRank.data(), refStab.data(),
                            G, in.groups, in.groupSizes, in.sampleMeans, in.groupSampleMeans,
                            in.groupGeneMeans, in.grandMean, in.gamma, in.sortedStabilities,
                            profiles.data(), mc.data(), ec.data(), vc.data());
      const RangeInputs tables = makeRangeInputs(in, k);

      // The whole list in one range, then short ranges from random ranks.
      normscan::test::expectRangesMatch(
          total, counts, rng, refRank, refStab, haveAvx2,
          [&](std::size_t first, std::size_t count, float* rank, float* stab) {
            scoreRange(tables, first, count, rank, stab);
          });
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace normscan::normfinder

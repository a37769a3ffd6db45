// The range scorer on both instruction sets against the literal batch loop,
// bit for bit: random tables with odd sample counts, constant and NaN genes,
// a constant combination profile, gene counts around the vector width,
// k = 2..4, and ranges that start anywhere and end mid-block.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/simd.hpp"
#include "bestkeeper/model.hpp"
#include "bestkeeper/range.hpp"
#include "bestkeeper/reference.hpp"
#include "scan_ranges.hpp"

namespace normscan::bestkeeper {
namespace {

TEST(BestKeeperScan, BothPathsMatchTheLiteralLoopBitForBit) {
  const normscan::test::LevelGuard guard;
  const bool haveAvx2 = setSimdLevelForTesting(SimdLevel::Avx2) == SimdLevel::Avx2;
  if (!haveAvx2) std::printf("no AVX2 + FMA here: the portable path alone is checked\n");
  struct Case {
    int genes;
    int samples;
    int method;
    int special;  // 0 none, 1 a constant gene, 2 a pair with a constant sum, 3 a NaN gene
  };
  const Case cases[] = {
      {7, 5, 1, 0},   {8, 9, 2, 1},  {9, 13, 1, 2},  {15, 4, 1, 0},
      {16, 11, 2, 1}, {17, 7, 1, 3}, {24, 31, 2, 0}, {33, 3, 1, 2},
  };
  const std::vector<std::size_t> counts = {1, 7, 8, 9, 17, 100};
  const unsigned baseSeed = 60221;
  for (std::size_t n = 0; n < std::size(cases); ++n) {
    const Case& c = cases[n];
    const unsigned seed = baseSeed + static_cast<unsigned>(n);
    std::printf("scan seed %u\n", seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int M = c.genes, S = c.samples;
    GeneTable table;
    table.genes = M;
    table.samples = S;
    table.names.resize(static_cast<std::size_t>(M));
    table.values.resize(static_cast<std::size_t>(M) * S);
    const bool coarse = n % 2 == 1;  // a 0.5 grid: ties and exact means
    for (float& v : table.values) {
      v = coarse ? 1.0f + static_cast<float>(rng() % 16) * 0.5f
                 : std::uniform_real_distribution<float>(1.0f, 35.0f)(rng);
    }
    float* row1 = table.values.data() + S;
    float* row2 = table.values.data() + 2 * S;
    if (c.special == 1) {
      for (int s = 0; s < S; ++s) row2[s] = 4.0f;
    } else if (c.special == 2) {
      for (int s = 0; s < S; ++s) row2[s] = 12.0f - row1[s];  // genes 1 + 2: constant profile
    } else if (c.special == 3) {
      row2[S / 2] = std::numeric_limits<float>::quiet_NaN();
    }
    const Model model = buildModel(table, c.method);
    std::vector<float> single;
    for (int g = 0; g < M; ++g) single.push_back(correlateGene(model, g).stability);
    const std::vector<float> sorted = sortStabilities(single);

    for (int k = 2; k <= 4; ++k) {
      SCOPED_TRACE("k " + std::to_string(k));
      const std::vector<std::uint64_t> list = test::allCombinations(M, k);
      const std::size_t total = list.size() / static_cast<std::size_t>(k);
      std::vector<float> refRank(total), refStab(total), profiles(total * S);
      test::referenceBatch(M, S, k, static_cast<int>(total), model.expression.data(), list.data(),
                           refRank.data(), refStab.data(), model.index.data(), model.indexMean,
                           model.indexDeviation, sorted.data(), profiles.data());
      const RangeInputs tables = makeRangeInputs(model, sorted, k);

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
}  // namespace normscan::bestkeeper

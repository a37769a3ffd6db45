#include "bestkeeper/score.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bestkeeper/model.hpp"
#include "bestkeeper/range.hpp"
#include "bestkeeper/reference.hpp"
#include "bestkeeper/tables.hpp"
#include "combinations/combinations.hpp"
#include "numeric/format.hpp"
#include "seed.hpp"

namespace normscan::bestkeeper {
namespace {

using normscan::test::testSeed;
using test::makeTable;

std::vector<float> singleStabilities(const Model& model) {
  std::vector<float> out;
  for (int g = 0; g < model.genes; ++g) out.push_back(correlateGene(model, g).stability);
  return out;
}

struct Scored {
  std::vector<float> rankings;
  std::vector<float> stabilities;
};

Scored scoreAll(const Model& model, int k, std::uint64_t count) {
  const std::vector<float> sorted = sortStabilities(singleStabilities(model));
  Scored out{std::vector<float>(count), std::vector<float>(count)};
  scorePortable(makeRangeInputs(model, sorted, k), 0, count, out.rankings.data(),
                out.stabilities.data());
  return out;
}

TEST(BestKeeperScore, WorkedExampleCombinations) {
  const Model model = buildModel(makeTable(3, 4,
                                           {20.0f, 21.0f, 19.5f, 20.5f,  //
                                            25.0f, 26.5f, 24.0f, 25.5f,  //
                                            30.0f, 30.5f, 29.0f, 31.0f}),
                                 1);
  const Scored pairs = scoreAll(model, 2, 3);
  const char* ranking[] = {"0.333333", "0.333333", "0"};
  const char* stability[] = {"0.0151358", "0.0200678", "0.00470263"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(numberText(pairs.rankings[i]), ranking[i]) << i;
    EXPECT_EQ(numberText(pairs.stabilities[i]), stability[i]) << i;
  }
  const Scored triple = scoreAll(model, 3, 1);
  EXPECT_EQ(numberText(triple.rankings[0]), "0");
  EXPECT_EQ(numberText(triple.stabilities[0]), "0.000542819");

  // The profile of A + B as scratch holds it afterwards.
  std::vector<float> profile(4);
  const std::uint32_t ab[] = {0, 1};
  combinationStability(model.expression.data(), 4, ab, 2, model.indexCentered.data(),
                       model.indexDeviation, profile.data());
  EXPECT_EQ(profile, (std::vector<float>{22.5f, 23.75f, 21.75f, 23.0f}));
}

TEST(BestKeeperScore, ConstantProfileIsNanAndRanksLast) {
  // Genes 0 and 1 sum to 10 in every sample.
  const Model model = buildModel(makeTable(3, 4,
                                           {4.0f, 6.0f, 3.0f, 7.0f,  //
                                            6.0f, 4.0f, 7.0f, 3.0f,  //
                                            20.0f, 21.0f, 19.5f, 20.5f}),
                                 1);
  const Scored pairs = scoreAll(model, 2, 3);
  EXPECT_TRUE(std::isnan(pairs.stabilities[0]));
  EXPECT_EQ(pairs.rankings[0], 1.0f);
}

// The fast path (ranks unranked per slice, slices scored in parallel, the
// index centred once, binary-searched Ranking) against the literal batch
// loop, bit for bit, on random tables with ties, repeated values and a
// constant gene now and then.
TEST(BestKeeperScore, FastPathEqualsLiteralLoopBitForBit) {
  const unsigned seed = testSeed(7021, "fast vs literal");
  std::mt19937 rng(seed);
  for (int round = 0; round < 60; ++round) {
    const int k = 2 + round % 3;
    const int genes = k + static_cast<int>(rng() % 10);
    const int samples = 1 + static_cast<int>(rng() % 12);
    const int method = 1 + static_cast<int>(rng() % 2);
    std::vector<float> values(static_cast<std::size_t>(genes) * samples);
    const bool coarse = rng() % 2 == 0;
    for (float& v : values) {
      v = coarse ? 1.0f + static_cast<float>(rng() % 8) * 0.5f
                 : std::uniform_real_distribution<float>(1.0f, 35.0f)(rng);
    }
    if (rng() % 3 == 0) {  // a constant gene, sometimes gene 0
      const int g = static_cast<int>(rng() % 2) * static_cast<int>(rng() % genes);
      for (int s = 0; s < samples; ++s) values[static_cast<std::size_t>(g) * samples + s] = 4.0f;
    }
    const Model model = buildModel(makeTable(genes, samples, values), method);
    const std::vector<float> sorted = sortStabilities(singleStabilities(model));

    const std::vector<std::uint64_t> list = test::allCombinations(genes, k);
    const int count = static_cast<int>(list.size() / static_cast<std::size_t>(k));
    std::vector<float> refRankings(count), refStabilities(count);
    std::vector<float> profiles(static_cast<std::size_t>(count) * samples);
    test::referenceBatch(genes, samples, k, count, model.expression.data(), list.data(),
                         refRankings.data(), refStabilities.data(), model.index.data(),
                         model.indexMean, model.indexDeviation, sorted.data(), profiles.data());

    std::vector<float> rankings(count), stabilities(count);
    const RangeInputs inputs = makeRangeInputs(model, sorted, k);
    const int slice = 1 + static_cast<int>(rng() % 7);
#pragma omp parallel for schedule(dynamic, 1)
    for (int first = 0; first < count; first += slice) {
      const int length = std::min(slice, count - first);
      scorePortable(inputs, static_cast<std::uint64_t>(first), static_cast<std::size_t>(length),
                    rankings.data() + first, stabilities.data() + first);
    }
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(stabilities[i]),
                std::bit_cast<std::uint32_t>(refStabilities[i]))
          << "seed " << seed << " round " << round << " combination " << i;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(rankings[i]),
                std::bit_cast<std::uint32_t>(refRankings[i]))
          << "seed " << seed << " round " << round << " combination " << i;
    }
  }
}

}  // namespace
}  // namespace normscan::bestkeeper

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
#include "bestkeeper/reference.hpp"
#include "combinations/combinations.hpp"
#include "run/format.hpp"

namespace normscan::bestkeeper {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

GeneTable makeTable(int genes, int samples, std::vector<float> values) {
  GeneTable table;
  table.genes = genes;
  table.samples = samples;
  table.values = std::move(values);
  table.names.resize(static_cast<std::size_t>(genes));
  return table;
}

// Fixed seeds keep failures reproducible; NORMSCAN_TEST_SEED overrides them
// to explore further.
unsigned testSeed(unsigned fallback, const char* what) {
  const char* text = std::getenv("NORMSCAN_TEST_SEED");
  const unsigned seed =
      text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
  std::printf("%s seed %u\n", what, seed);
  return seed;
}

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
  scoreRange(model, sorted, k, 0, count, out.rankings.data(), out.stabilities.data());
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

TEST(BestKeeperScore, RankingEdgeCases) {
  struct Case {
    std::vector<float> sorted;
    float stability;
    const char* ranking;
  };
  const std::vector<float> plain = {0.1f, 0.2f, 0.3f};
  const std::vector<float> nanFirst = {kNan, 0.1f, 100000.0f};
  const Case cases[] = {
      {plain, 0.05f, "0"},
      {plain, 0.1f, "0"},
      {plain, 0.15f, "0.333333"},
      {plain, 0.2f, "0.333333"},
      {plain, 0.3f, "0.666667"},
      {plain, 0.35f, "1"},
      {plain, kNan, "1"},
      {plain, -kInf, "0"},
      {plain, kInf, "1"},
      {nanFirst, 0.05f, "0.333333"},
      {nanFirst, 0.2f, "0.666667"},
      {nanFirst, kInf, "1"},
      {nanFirst, 100000.0f, "0.666667"},
      // A leading value above the placeholders stops the count on its own.
      {{200000.0f, 100000.0f}, 150000.0f, "0"},
      {{200000.0f, 100000.0f}, 300000.0f, "1"},
  };
  for (const Case& c : cases) {
    const int genes = static_cast<int>(c.sorted.size());
    const int count = rankingCount(c.sorted.data(), genes, c.stability);
    EXPECT_EQ(count, test::linearRankingCount(c.sorted.data(), genes, c.stability));
    EXPECT_EQ(numberText(rankingValue(count, genes)), c.ranking) << c.stability;
  }
}

// Single-gene value lists built from NaNs, infinities, signed zeros, the
// placeholder and its neighbours, values above it and ties: after the
// selection, the binary search must give the linear count for every probe.
TEST(BestKeeperScore, BinarySearchEqualsLinearCountOnAdversarialLists) {
  const float pool[] = {kNan,
                        -kNan,
                        kInf,
                        -kInf,
                        0.0f,
                        -0.0f,
                        0.5f,
                        1.0f,
                        2.0f,
                        -1.0f,
                        100000.0f,
                        std::nextafter(100000.0f, 0.0f),
                        std::nextafter(100000.0f, kInf),
                        200000.0f,
                        std::numeric_limits<float>::denorm_min()};
  const unsigned seed = testSeed(20261222, "adversarial ranking");
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pool)) - 1);
  for (int round = 0; round < 4000; ++round) {
    const int genes = 1 + static_cast<int>(rng() % 12);
    std::vector<float> values(static_cast<std::size_t>(genes));
    const int spread = 1 + static_cast<int>(rng() % std::size(pool));  // few distinct: many ties
    for (float& v : values) v = pool[pick(rng) % spread];
    const std::vector<float> sorted = sortStabilities(values);
    std::vector<float> probes(std::begin(pool), std::end(pool));
    for (float v : sorted) {
      probes.push_back(v);
      probes.push_back(std::nextafter(v, kInf));
      probes.push_back(std::nextafter(v, -kInf));
    }
    for (float probe : probes) {
      ASSERT_EQ(rankingCount(sorted.data(), genes, probe),
                test::linearRankingCount(sorted.data(), genes, probe))
          << "seed " << seed << " round " << round << " probe " << probe;
    }
  }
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
    const int slice = 1 + static_cast<int>(rng() % 7);
#pragma omp parallel for schedule(dynamic, 1)
    for (int first = 0; first < count; first += slice) {
      const int length = std::min(slice, count - first);
      scoreRange(model, sorted, k, static_cast<std::uint64_t>(first),
                 static_cast<std::size_t>(length), rankings.data() + first,
                 stabilities.data() + first);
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

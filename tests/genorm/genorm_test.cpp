/*
 * Checks geNorm scoring in two ways: small tables against numbers worked out by hand, and random
 * tables bit for bit against the literal rendition in the reference namespace. buildModel turns
 * the gene-by-sample values into pairwise variations and stability measures. From that model
 * eliminateSingleGenes ranks the genes, and buildGeNormTrajectory records the genes' elimination
 * once, so that each combination's score can reuse it. The model must therefore exist before the
 * trajectory, and both before scoreFast. The last argument of the reference functions selects how
 * eliminated genes are marked: with false the value 0 alone marks them, which agrees only while no
 * working value reaches 0 or NaN.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "combinations/combinations.hpp"
#include "genorm/model.hpp"
#include "genorm/score.hpp"
#include "genorm_reference.hpp"
#include "numeric/format.hpp"
#include "random_table.hpp"
#include "scales.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

// The four-gene, four-sample qPCR table of the worked examples.
const std::vector<float> kExample = {20, 21, 22, 23, 25, 25, 26, 28,
                                     30, 32, 31, 33, 18, 22, 19, 25};

// Comparing patterns instead of floats lets a NaN equal the same NaN, which tables of one sample
// need, and tells 0 from -0 and values one last bit apart.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Random tables on a grid of 89 values (a quarter apart for Ct values), with
// planted copies and shifted copies: ties, zero variations and zero working
// values.
constexpr int kGrid = 89;

// Within half a unit of the sixth decimal of the printed value.
void expectSixDecimals(float actual, double expected) {
  // The expected values are written to six decimals, so the tolerance is their rounding error. A
  // NaN fails here, since no comparison with it holds.
  EXPECT_NEAR(actual, expected, 5e-7) << "value " << actual;
}

// The score of one combination together with the intermediate values behind it, so that a test can
// check each step and not just the result.
struct Scored {
  genorm::GeNormScore score;
  std::vector<float> profile, variations;
  float measure = 0.0f;
};

// Runs the profile, variation and measure steps one by one, then the complete scorer on the same
// combination. The model and the trajectory must come from the same table x, because the scorer
// combines all three by gene index.
Scored scoreFast(const std::vector<float>& x, const genorm::Model& model,
                 const genorm::GeNormTrajectory& trajectory,
                 const std::vector<std::uint32_t>& members) {
  const int n = model.genes, S = model.samples;
  Scored out;
  out.profile.resize(S);
  out.variations.resize(n);
  // Working space of one float per sample, passed to both the variation step and the scorer.
  std::vector<float> ratios(S);
  genorm::combinationProfile(x.data(), S, members.data(), static_cast<int>(members.size()),
                             out.profile.data());
  genorm::combinationVariations(x.data(), n, S, model.scale, out.profile.data(), ratios.data(),
                                out.variations.data());
  // Taken before the scorer is handed the same buffers, so it reflects exactly the variations
  // computed above.
  out.measure = genorm::combinationMeasure(out.variations.data(), n);
  out.score = genorm::scoreGeNormCombination(
      x.data(), n, S, model.scale, members.data(), static_cast<int>(members.size()),
      trajectory.leaving.data(), trajectory.largest.data(), trajectory.total.data(),
      out.profile.data(), ratios.data(), out.variations.data());
  return out;
}

// Follows the four genes from pairwise variations to the final order. For Ct values a variation is
// the sample standard deviation of the differences: G2 - G1 is 5, 4, 4, 5 with mean 4.5, so the
// squares sum to 1 and sqrt(1 / 3) = 0.577350.
TEST(GeNormModel, WorkedExampleVariationStabilityAndRanking) {
  const genorm::Model model = genorm::buildModel(kExample.data(), 4, 4, Scale::Ct);
  const auto V = [&](int j, int i) { return model.variationT[i * 4 + j]; };
  expectSixDecimals(V(0, 1), 0.577350);
  expectSixDecimals(V(0, 2), 0.816497);
  expectSixDecimals(V(0, 3), 2.380476);
  expectSixDecimals(V(1, 2), 1.000000);
  expectSixDecimals(V(1, 3), 2.309401);
  expectSixDecimals(V(2, 3), 1.914854);
  // Exact, not approximate: a gene's differences from itself are all 0.
  for (int j = 0; j < 4; ++j) EXPECT_EQ(V(j, j), 0.0f);
  // Each measure divides by all four genes, the gene itself included with its 0: for G1, (0.577350
  // + 0.816497 + 2.380476) / 4 = 0.943581.
  const double M[] = {0.943581, 0.971688, 0.932838, 1.651183};
  for (int j = 0; j < 4; ++j) expectSixDecimals(model.stability[j], M[j]);

  // The working values after each step, from the reference elimination that
  // the fast one matches bit for bit.
  const reference::GeNormPairs pairs = reference::geNormPairs(kExample, 4, 4, Scale::Ct);
  const reference::GeNormSingle steps = reference::geNormEliminate(pairs, true);
  // G4 has the largest measure and leaves first. Its variation is taken out of each remaining sum
  // and the divisor drops by one: for G1, (4 * 0.943581 - 2.380476) / 3 = 0.464616.
  expectSixDecimals(steps.working[1][0], 0.464616);
  expectSixDecimals(steps.working[1][1], 0.525783);
  expectSixDecimals(steps.working[1][2], 0.605499);
  expectSixDecimals(steps.working[2][0], 0.288675);
  expectSixDecimals(steps.working[2][1], 0.288675);
  EXPECT_GT(steps.working[2][0], steps.working[2][1]);  // G1 larger in the last bit

  const std::vector<genorm::GeNormRow> rows = genorm::eliminateSingleGenes(model);
  // The last two genes print the same value, and the last-bit difference checked above decides
  // that G1 leaves before G2.
  const std::uint32_t order[] = {3, 2, 0, 1};
  // Each row carries the mean of the working values before its gene leaves: the four measures sum
  // to 4.499290, a quarter of which is 1.12482.
  const char* text[] = {"1.12482", "0.531966", "0.288675", "0.288675"};
  ASSERT_EQ(rows.size(), 4u);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(rows[c].gene, order[c]);
    EXPECT_EQ(numberText(rows[c].average), text[c]);
    EXPECT_EQ(bits(rows[c].average), bits(steps.rows[c].average));
  }
}

TEST(GeNormScore, WorkedExampleCombinations) {
  const genorm::Model model = genorm::buildModel(kExample.data(), 4, 4, Scale::Ct);
  const genorm::GeNormTrajectory trajectory = genorm::buildGeNormTrajectory(model);
  const reference::GeNormPairs pairs = reference::geNormPairs(kExample, 4, 4, Scale::Ct);
  struct Case {
    std::vector<std::uint32_t> members;
    const char* ranking;
    const char* stability;
  };
  // The three pairs without G4 outlast it and stay to the final pair, ranking 0.125; the three
  // that contain it leave right after it, ranking 0.5.
  const Case cases[] = {{{0, 1}, "0.125", "0.308064"}, {{0, 2}, "0.125", "0.337957"},
                        {{0, 3}, "0.5", "0.680144"},   {{1, 2}, "0.125", "0.360895"},
                        {{1, 3}, "0.5", "0.692593"},   {{2, 3}, "0.5", "0.724577"}};
  for (const Case& c : cases) {
    const Scored fast = scoreFast(kExample, model, trajectory, c.members);
    EXPECT_EQ(numberText(fast.score.ranking), c.ranking);
    EXPECT_EQ(numberText(fast.score.stability), c.stability);
  }

  // G1 + G2: profile, variations, Mc, elimination order G4 G3 G2 G1, and the
  // final pair of G1 and the combination.
  const Scored g12 = scoreFast(kExample, model, trajectory, {0, 1});
  // The profile of Ct values is the members' mean in each sample: (20 + 25) / 2 = 22.5 in the
  // first.
  const float profile[] = {22.5f, 23.0f, 24.0f, 25.5f};
  for (int s = 0; s < 4; ++s) EXPECT_EQ(g12.profile[s], profile[s]);
  const double vc[] = {0.288675, 0.288675, 0.866025, 2.327373};
  for (int g = 0; g < 4; ++g) expectSixDecimals(g12.variations[g], vc[g]);
  // The divisor is 5, not 4, because the combination competes as a fifth entry: (0.288675 +
  // 0.288675 + 0.866025 + 2.327373) / 5 = 0.754150.
  expectSixDecimals(g12.measure, 0.754150);
  const reference::GeNormCombination r12 =
      reference::geNormCombination(kExample, 4, 4, Scale::Ct, pairs, {0, 1}, true);
  // Index 4, one past the last gene, stands for the combination. It is missing from these picks
  // because it is still there at the end.
  EXPECT_EQ(r12.picks, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(trajectory.leaving, (std::vector<std::uint32_t>{3, 2, 1, 0}));
  // With the combination present a gene's measure is scaled by 5, not 4. Taking off G1's
  // variations against G4, G3 and G2 leaves 0.943581, shared by the two entries left.
  expectSixDecimals(r12.extended[3][0], 0.471790);
  // The stability is the mean of the final pair: (0.471790 + 0.144338) / 2 = 0.308064, the value
  // expected for this combination above.
  expectSixDecimals(r12.extended[3][4], 0.144338);
  // The same number without any combination given: the genes' working values do not depend on the
  // combination, which is what makes one trajectory enough for all of them.
  expectSixDecimals(trajectory.largest[3], 0.471790);

  // G1 + G4: Mc, G4 leaves first, then the combination is the largest.
  const Scored g14 = scoreFast(kExample, model, trajectory, {0, 3});
  expectSixDecimals(g14.measure, 0.887348);
  const reference::GeNormCombination r14 =
      reference::geNormCombination(kExample, 4, 4, Scale::Ct, pairs, {0, 3}, true);
  EXPECT_EQ(r14.picks, (std::vector<int>{3, 4}));
  // After G4 has left, the combination's 0.811625 exceeds the largest gene value, 0.687334, so it
  // is picked next and the elimination can stop.
  const double step1[] = {0.584357, 0.637259, 0.687334, 0.0, 0.811625};
  for (int i = 0; i < 5; ++i) expectSixDecimals(r14.extended[1][i], step1[i]);
  EXPECT_EQ(r14.extended[1][3], 0.0f);
  // The trajectory supplies the sum over the remaining genes, 1.908950, and only the combination's
  // own value is added; 2.720575 / 4 gives the stability 0.680144.
  expectSixDecimals(trajectory.total[1] + r14.extended[1][4], 2.720575);
  EXPECT_EQ(bits(g14.score.stability), bits(r14.stability));
}

// Small tables that drive the elimination off its usual path.
TEST(GeNormElimination, EdgeCases) {
  struct Case {
    const char* name;
    Scale scale;
    int samples;
    std::vector<float> values;
    // Left empty, the exact order is not checked, only that each gene appears once.
    std::vector<std::uint32_t> order;
  };
  // The checks after the loop pick tables out by position, so the first and third entries must
  // stay where they are.
  const Case cases[] = {
      // g1 = g0 + 5: V[0][1] = 0 and both working values reach exactly 0.
      {"shifted pair", Scale::Ct, 4, {20, 21, 23, 22, 25, 26, 28, 27, 30, 28, 33, 31}, {2, 0, 1}},
      {"two genes", Scale::Ct, 3, {20, 22, 21, 25, 24, 28}, {0, 1}},
      // One sample: every V and M is NaN.
      {"one sample", Scale::Ct, 1, {20, 25, 30, 18}, {0, 1, 2, 3}},
      // g1 = 3 g0: a constant ratio of linear values.
      {"constant ratio", Scale::Linear, 3, {2, 5, 7, 6, 15, 21, 40, 3, 90}, {}},
      // g2 duplicates g0: exact ties in M, the lower index leaves first.
      {"duplicate", Scale::Ct, 4, {20, 21, 22, 23, 25, 25, 26, 28, 20, 21, 22, 23}, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.values.size()) / c.samples;
    const genorm::Model model = genorm::buildModel(c.values.data(), n, c.samples, c.scale);
    const std::vector<genorm::GeNormRow> rows = genorm::eliminateSingleGenes(model);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
    std::vector<std::uint32_t> order;
    for (const genorm::GeNormRow& row : rows) order.push_back(row.gene);
    if (!c.order.empty()) {
      EXPECT_EQ(order, c.order);
    }
    // Sorted, the order must read 0 to n - 1: no gene is repeated and none is lost.
    std::sort(order.begin(), order.end());
    for (int g = 0; g < n; ++g) EXPECT_EQ(order[g], static_cast<std::uint32_t>(g));
    // The last two rows carry the same value.
    EXPECT_EQ(bits(rows[n - 1].average), bits(rows[n - 2].average));
  }
  // Marking eliminated genes by the value 0 alone repeats a gene and loses
  // another in both tables.
  const auto unmendedOrder = [](const Case& c) {
    const int n = static_cast<int>(c.values.size()) / c.samples;
    std::vector<std::uint32_t> order;
    for (const reference::GeNormRow& row :
         reference::geNormEliminate(reference::geNormPairs(c.values, n, c.samples, c.scale), false)
             .rows)
      order.push_back(row.gene);
    return order;
  };
  // Once both remaining values are 0, gene 0 cannot be told from an eliminated gene and is picked
  // twice.
  EXPECT_EQ(unmendedOrder(cases[0]), (std::vector<std::uint32_t>{2, 0, 0}));
  EXPECT_EQ(unmendedOrder(cases[2]), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  // A NaN working value never wins while a number is left: gene 0 leaves
  // last, not first.
  genorm::Model withNaN;
  // Filled in by hand, since one NaN measure among finite ones is wanted here; the measures do not
  // follow from the variations.
  withNaN.genes = 3;
  withNaN.variationT = {0.0f, 0.1f, 0.1f, 0.1f, 0.0f, 0.1f, 0.1f, 0.1f, 0.0f};
  withNaN.stability = {std::nanf(""), 0.5f, 0.25f};
  std::vector<std::uint32_t> nanOrder;
  for (const genorm::GeNormRow& row : genorm::eliminateSingleGenes(withNaN))
    nanOrder.push_back(row.gene);
  EXPECT_EQ(nanOrder, (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_EQ(genorm::buildGeNormTrajectory(withNaN).leaving, (std::vector<std::uint32_t>{1, 2, 0}));

  const std::vector<float> ratio = {2, 5, 7, 6, 15, 21, 40, 3, 90};
  const genorm::Model constant = genorm::buildModel(ratio.data(), 3, 3, Scale::Linear);
  // Every ratio is exactly 3 or its inverse, so both directions must give an exact 0.
  EXPECT_EQ(constant.variationT[1 * 3 + 0], 0.0f);
  EXPECT_EQ(constant.variationT[0 * 3 + 1], 0.0f);
  const std::vector<float> two = {20, 22, 21, 25, 24, 28};
  const genorm::Model pair = genorm::buildModel(two.data(), 2, 3, Scale::Ct);
  EXPECT_EQ(bits(genorm::eliminateSingleGenes(pair)[0].average),
            bits((pair.stability[0] + pair.stability[1]) / 2.0f));
  // With two genes the measure is (0 + V) / 2, and halving loses no bits, so equality can be
  // exact.
  EXPECT_EQ(pair.stability[0], pair.variationT[1] / 2.0f);
}

TEST(GeNormScore, FastMatchesReferenceOnRandomTables) {
  const test::Seed seed(20261227);
  std::mt19937 rng(seed.value());
  // At least 5 genes and at most 4 members: a combination never takes the whole table, and the
  // count of combinations is never 0.
  std::uniform_int_distribution<int> genes(5, 40), samples(1, 17), lengths(2, 4), methods(1, 2);
  for (int table = 0; table < 60; ++table) {
    const bool flat = table % 10 == 5;
    const int n = genes(rng);
    const Scale scale = methods(rng) == 1 ? Scale::Ct : Scale::Linear;
    // Tables 0, 10, 20 and so on have one sample, which makes the variations NaN. The flat ones
    // get 4, 8 or 16 samples: table 5 has 4 << 2 = 16.
    const int S = table % 10 == 0 ? 1 : flat ? 4 << (table % 3) : samples(rng);
    SCOPED_TRACE("table " + std::to_string(table) + " n " + std::to_string(n) + " S " +
                 std::to_string(S) + " scale " + test::scaleName(scale));
    const std::vector<float> x = test::randomTable(
        rng,
        {.genes = n, .samples = S, .scale = scale, .grid = kGrid, .copies = true, .flat = flat});
    const genorm::Model model = genorm::buildModel(x.data(), n, S, scale);
    const reference::GeNormPairs pairs = reference::geNormPairs(x, n, S, scale);
    ASSERT_EQ(model.variationT.size(), pairs.VT.size());
    for (std::size_t i = 0; i < pairs.VT.size(); ++i) {
      ASSERT_EQ(bits(model.variationT[i]), bits(pairs.VT[i])) << "V element " << i;
    }
    for (int j = 0; j < n; ++j) ASSERT_EQ(bits(model.stability[j]), bits(pairs.M[j]));

    const std::vector<genorm::GeNormRow> rows = genorm::eliminateSingleGenes(model);
    const reference::GeNormSingle single = reference::geNormEliminate(pairs, true);
    std::vector<int> seen(n, 0);
    for (int c = 0; c < n; ++c) {
      EXPECT_EQ(rows[c].gene, single.rows[c].gene);
      EXPECT_EQ(bits(rows[c].average), bits(single.rows[c].average));
      ++seen[rows[c].gene];
    }
    EXPECT_EQ(seen, std::vector<int>(n, 1));
    // While the working values stay positive, marking by 0 is unambiguous, so both ways of marking
    // must agree with the fast code.
    if (single.allPositive) {
      const reference::GeNormSingle unmended = reference::geNormEliminate(pairs, false);
      for (int c = 0; c < n; ++c) {
        EXPECT_EQ(rows[c].gene, unmended.rows[c].gene);
        EXPECT_EQ(bits(rows[c].average), bits(unmended.rows[c].average));
      }
    }

    const int k = lengths(rng);
    std::uint64_t count = 0;
    ASSERT_TRUE(calculateCombinationNumber(n, k, count));
    const genorm::GeNormTrajectory trajectory = genorm::buildGeNormTrajectory(model);
    std::uniform_int_distribution<std::uint64_t> ranks(0, count - 1);
    const std::uint64_t checks = std::min<std::uint64_t>(count, 300);
    for (std::uint64_t t = 0; t < checks; ++t) {
      std::vector<std::uint32_t> members(k);
      // Up to 300 combinations are all visited in rank order, as for 25 genes taken 2 at a time,
      // exactly 300. Beyond that, 300 ranks are drawn at random and may repeat.
      unrankCombination(n, k, checks == count ? t : ranks(rng), members.data());
      const Scored fast = scoreFast(x, model, trajectory, members);
      const reference::GeNormCombination slow =
          reference::geNormCombination(x, n, S, scale, pairs, members, true);
      ASSERT_EQ(bits(fast.score.ranking), bits(slow.ranking)) << "combination " << t;
      ASSERT_EQ(bits(fast.score.stability), bits(slow.stability)) << "combination " << t;
      if (slow.allPositive) {
        const reference::GeNormCombination unmended =
            reference::geNormCombination(x, n, S, scale, pairs, members, false);
        ASSERT_EQ(bits(fast.score.ranking), bits(unmended.ranking));
        ASSERT_EQ(bits(fast.score.stability), bits(unmended.stability));
      }
    }
  }
}

}  // namespace
}  // namespace normscan

/*
 * Checks Delta-Ct scoring against hand-worked numbers, against a slow reference on random tables,
 * and through the job built from a gene table. buildModel turns the values into single-gene scores
 * and variance and covariance arrays, and the combination and range scorers take their input from
 * that model. referenceScore goes back to the raw values instead, so an error in the model cannot
 * hide in both results. Tables are stored gene by gene, with sample s of gene g at g * samples +
 * s.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/simd.hpp"
#include "combinations/combinations.hpp"
#include "deltact/job.hpp"
#include "deltact/model.hpp"
#include "deltact/range.hpp"
#include "deltact/score.hpp"
#include "numeric/ranking.hpp"
#include "ranges.hpp"
#include "seed.hpp"

namespace normscan::deltact {
namespace {

// The reference, sample by sample: the combination's mean profile, and
// against each gene not in it the two-pass sample deviation of the
// difference.
double referenceScore(const std::vector<double>& y, int genes, int samples,
                      const std::vector<std::uint32_t>& members) {
  std::vector<double> profile(samples, 0.0);
  for (std::uint32_t m : members) {
    for (int s = 0; s < samples; ++s) profile[s] += y[m * samples + s];
  }
  for (double& p : profile) p /= static_cast<double>(members.size());
  double sum = 0.0;
  int others = 0;
  for (int j = 0; j < genes; ++j) {
    bool member = false;
    // The search makes no assumption about the order of the members.
    for (std::uint32_t m : members) member = member || m == static_cast<std::uint32_t>(j);
    if (member) continue;
    double mean = 0.0;
    for (int s = 0; s < samples; ++s) mean += profile[s] - y[j * samples + s];
    mean /= samples;
    double squares = 0.0;
    for (int s = 0; s < samples; ++s) {
      const double d = profile[s] - y[j * samples + s] - mean;
      squares += d * d;
    }
    // The divisor samples - 1 needs at least two samples; the random tables have three or more.
    sum += std::sqrt(squares / (samples - 1));
    ++others;
  }
  // With every gene a member this would be 0 / 0, so callers keep the combination smaller than the
  // gene count.
  return sum / others;
}

// The geNorm worked example: a gene's mean deviation is its geNorm M over
// all genes (sqrt(1/3), sqrt(2/3), sqrt(17/3) for G1, ...). The pair G1 + G2
// (profile 22.5 23 24 25.5) against G3 and G4, the genes not in it:
// deviations sqrt(3/4) and sqrt(65/12).
TEST(DeltaCt, WorkedExample) {
  const std::vector<double> y = {20, 21, 22, 23, 25, 25, 26, 28, 30, 32, 31, 33, 18, 22, 19, 25};
  const Model model = buildModel(y.data(), 4, 4);
  // The names stand for the fractions 1/3, 2/3 and 17/3, not for gene pairs. G1 - G2 is -5 -4 -4
  // -5 with mean -4.5, so the squares sum to 1 and, over 3, give 1/3.
  const double r13 = std::sqrt(1.0 / 3), r23 = std::sqrt(2.0 / 3), r173 = std::sqrt(17.0 / 3);
  EXPECT_NEAR(model.singles[0], (r13 + r23 + r173) / 3, 1e-15);
  EXPECT_NEAR(model.singles[3], (r173 + std::sqrt(16.0 / 3) + std::sqrt(11.0 / 3)) / 3, 1e-15);

  std::vector<double> acc(model.stride);
  const std::uint32_t pair[] = {0, 1};
  const double score = combinationScore(model.covariance.data(), model.variance.data(), 4,
                                        model.stride, pair, 2, acc.data());
  EXPECT_NEAR(score, (std::sqrt(0.75) + std::sqrt(65.0 / 12)) / 2, 1e-14);
  // The decimal value, held to half a unit of its sixth place, guards the closed form above
  // against a slip.
  EXPECT_NEAR(score, 1.596699, 5e-7);
  // Every gene in the combination: no other gene to compare with.
  const std::uint32_t all[] = {0, 1, 2, 3};
  // NaN compares unequal even to itself, so the check needs isnan.
  EXPECT_TRUE(std::isnan(combinationScore(model.covariance.data(), model.variance.data(), 4,
                                          model.stride, all, 4, acc.data())));
}

// Each value is the gene's own level, a sample effect shared by all genes, and noise scaled by the
// gene's own spread. The shared effect cancels in the difference of two genes, so it must not show
// in the scores.
std::vector<double> randomTable(std::mt19937& rng, int genes, int samples) {
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> level(15, 35), spread(0.01, 2);
  std::vector<double> effect(samples);
  for (double& e : effect) e = 3 * noise(rng);
  std::vector<double> y(static_cast<std::size_t>(genes) * samples);
  for (int g = 0; g < genes; ++g) {
    const double base = level(rng), sd = spread(rng);
    for (int s = 0; s < samples; ++s) y[g * samples + s] = base + effect[s] + sd * noise(rng);
  }
  // A duplicate and a shifted copy: deviations of exactly 0 between them.
  if (genes > 4) {
    // Genes 0 to 3 are involved, and the size check leaves at least one gene outside them. Adding
    // 1.5 moves the mean of a difference but not its deviation.
    for (int s = 0; s < samples; ++s) {
      y[1 * samples + s] = y[0 * samples + s];
      y[3 * samples + s] = y[2 * samples + s] + 1.5;
    }
  }
  return y;
}

// The covariance form against the sample-by-sample reference, for k = 1
// (the single genes) to 4, and the range scorer (both SIMD paths, any
// range) against the per-combination function, bit for bit.
TEST(DeltaCt, MatchesTheSampleReference) {
  test::LevelGuard guard;
  const bool haveAvx2 = cpuHasAvx2Fma();
  const test::Seed seed(8128u);
  std::mt19937 rng(seed.value());
  // One generator serves all gene counts in turn, so removing or reordering a count changes the
  // tables of those after it.
  for (const int genes : {2, 3, 5, 8, 9, 13, 17}) {
    const int samples = 3 + static_cast<int>(rng() % 20);
    const std::vector<double> y = randomTable(rng, genes, samples);
    const Model model = buildModel(y.data(), genes, samples);
    std::vector<double> acc(model.stride);
    for (int g = 0; g < genes; ++g) {
      const std::uint32_t one[] = {static_cast<std::uint32_t>(g)};
      EXPECT_NEAR(model.singles[g], referenceScore(y, genes, samples, {one[0]}),
                  1e-13 * model.singles[g]);
      // The tolerance is wider than for the singles because variances and covariances cancel when
      // they are combined into the variance of a difference.
      EXPECT_NEAR(combinationScore(model.covariance.data(), model.variance.data(), genes,
                                   model.stride, one, 1, acc.data()),
                  model.singles[g], 1e-9 * model.singles[g]);
    }
    std::vector<float> singles(model.singles.begin(), model.singles.end());
    const std::vector<float> sorted = sortStabilities(singles);
    // Stopping at genes - 1 leaves a gene to compare with, so no score is NaN. Two genes skip this
    // loop and test only the singles; 17 genes with k = 4 give 2380 combinations.
    for (int k = 2; k <= std::min(4, genes - 1); ++k) {
      SCOPED_TRACE(testing::Message() << genes << " genes, k " << k);
      std::uint64_t total = 0;
      calculateCombinationNumber(genes, k, total);
      const RangeInputs in = makeRangeInputs(model, sorted, k);
      std::vector<float> refRank(total), refStab(total);
      std::vector<double> scores(total);
      scorePortable(in, 0, total, refRank.data(), refStab.data(), scores.data());
      std::vector<std::uint32_t> members(k);
      for (std::uint64_t r = 0; r < total; ++r) {
        unrankCombination(genes, k, r, members.data());
        const double want = referenceScore(y, genes, samples, members);
        // The absolute term keeps the bound from vanishing when the expected score is close to 0.
        ASSERT_NEAR(scores[r], want, 1e-9 * want + 1e-12) << "rank " << r;
        const double direct = combinationScore(model.covariance.data(), model.variance.data(),
                                               genes, model.stride, members.data(), k, acc.data());
        ASSERT_EQ(scores[r], direct);
        // The sorted singles are floats, so the score is narrowed before it is counted against
        // them; comparing the double could place a near tie differently.
        const float value = static_cast<float>(direct);
        ASSERT_EQ(refRank[r], rankingValue(rankingCount(sorted.data(), genes, value), genes));
      }
      // The portable scores of the whole list, just checked above, now serve as the reference for
      // scoreRange on parts of it.
      test::expectRangesMatch(total, {1, 3, 8, 17}, rng, refRank, refStab, haveAvx2,
                              [&](std::uint64_t first, std::size_t count, float* r, float* s) {
                                scoreRange(in, first, count, r, s);
                              });
    }
  }
}

// The job: table order singles and a scoring job for k > 1.
TEST(DeltaCt, Job) {
  GeneTable table;
  table.genes = 5;
  table.samples = 4;
  table.names = {"a", "b", "c", "d", "e"};
  table.values = {1, 2, 4, 8, 2, 2, 4, 4, 16, 8, 4, 2, 1, 1, 1, 2, 3, 5, 7, 11};
  const DeltaCtJob linear = deltact::buildJob(table, Scale::Linear, 3, 10);
  // The expected model is built from base-2 logarithms, so a job that scored the linear values
  // directly would fail here.
  const std::vector<double> logs = log2Values(table.values.data(), 20, Scale::Linear);
  const Model model = buildModel(logs.data(), 5, 4);
  ASSERT_EQ(linear.meanSd.size(), 5u);
  for (int g = 0; g < 5; ++g) {
    EXPECT_EQ(linear.meanSd[g], model.singles[g]);
    EXPECT_EQ(linear.singles[g].gene, static_cast<std::uint32_t>(g));
    EXPECT_EQ(linear.singles[g].value, static_cast<float>(model.singles[g]));
  }
  EXPECT_EQ(linear.combinations.k, 3);
  EXPECT_EQ(linear.combinations.combinations, 10u);
  std::vector<float> r(10), s(10);
  linear.combinations.scoreRange(0, 10, r.data(), s.data());
  std::vector<double> acc(model.stride);
  // Rank 0 is the lexicographically first combination, so it belongs to slot 0 of the range.
  const std::uint32_t first[] = {0, 1, 2};
  EXPECT_EQ(s[0],
            static_cast<float>(combinationScore(model.covariance.data(), model.variance.data(), 5,
                                                model.stride, first, 3, acc.data())));
  // For k = 1 the singles are already the result, and the job carries no scoring.
  EXPECT_FALSE(deltact::buildJob(table, Scale::Ct, 1, 5).scoring);
}

}  // namespace
}  // namespace normscan::deltact

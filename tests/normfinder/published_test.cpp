#include "normfinder/published.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "combinations/combinations.hpp"
#include "engine/batch_loop.hpp"
#include "normfinder/published_job.hpp"
#include "numeric/ranking.hpp"
#include "numeric/scale.hpp"
#include "seed.hpp"
#include "worked_example.hpp"

namespace normscan::normfinder {
namespace {

std::vector<double> exampleLog2() {
  return log2Values(kExampleValues.data(), kExampleValues.size(), Scale::Ct);
}

std::vector<int> groupsOf(const std::string& text) {
  std::vector<int> out;
  for (char c : text) out.push_back(c - '0');
  return out;
}

// The example table with groups 00001111, worked by hand (and checked with
// exact fractions): the residual variances s2 are those of the positional
// model (its residual group means are 0 here); s2 sums to 43/12 in group 0
// and 107/24 in group 1, so sigma2 = s2 - sum / 12 is negative for miR-b in
// both groups. Its substitute is the smallest within-group variance of
// miR-b minus another gene, over 4: in group 0 against miR-a (-2, -2.5, -3,
// -2.5: 1/6), 1/24; in group 1 against miR-d (-14, -12.5, -14, -14: 9/16),
// 9/64. gamma2 = 2.0078125 / 3 - (sum of sigma2 / 4) / 8 = 987/2048.
TEST(NormFinderPublished, WorkedExampleTwoGroups) {
  const std::vector<double> y = exampleLog2();
  const PublishedFit fit = fitPublished(y.data(), 4, 8, groupsOf("00001111"));
  ASSERT_EQ(fit.groupCount, 2);
  const double s2[] = {25.0 / 48, 115.0 / 96, 1.0 / 48,  19.0 / 96,
                       49.0 / 48, 107.0 / 96, 97.0 / 48, 187.0 / 96};
  const double sigma2[] = {2.0 / 9,   119.0 / 144, 1.0 / 24,  9.0 / 64,
                           13.0 / 18, 107.0 / 144, 31.0 / 18, 227.0 / 144};
  const char substituted[] = {0, 0, 1, 1, 0, 0, 0, 0};
  const double d[] = {-0.46875, 0.46875, 0.53125, -0.53125, 0.46875, -0.46875, -0.53125, 0.53125};
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(fit.s2[i], s2[i], 1e-15);
    EXPECT_NEAR(fit.sigma2[i], sigma2[i], 1e-15);
    EXPECT_EQ(fit.substituted[i], substituted[i]);
    EXPECT_NEAR(fit.difference[i], d[i], 1e-15);
  }
  EXPECT_NEAR(fit.gamma2, 987.0 / 2048, 1e-15);

  const double rho[] = {0.832814380898821, 0.709666234580439, 0.901681801816628, 1.08279316159837};
  const double intra[] = {0.724089466540949, 0.30190368221228, 0.855943274340589, 1.2842529172852};
  const Details details = publishedDetails(fit);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(fit.rho[i], rho[i], 1e-14);
    EXPECT_NEAR(details.stability[i], rho[i], 1e-14);
    EXPECT_NEAR(details.intragroup[i], intra[i], 1e-14);
    EXPECT_EQ(details.intergroup[i * 2 + 1], d[i * 2 + 1]);
  }
  // miR-a: v = sigma2 / 4, d~ = d gamma2 / (gamma2 + v), v~ = v + gamma2 v / (gamma2 + v).
  const double g2 = 987.0 / 2048, v = 2.0 / 9 / 4;
  EXPECT_NEAR(fit.shrunkDifference[0], -0.46875 * g2 / (g2 + v), 1e-15);
  EXPECT_NEAR(fit.shrunkVariance[0], v + g2 * v / (g2 + v), 1e-15);

  struct Pair {
    std::uint32_t i, j;
    double score;
  };
  const Pair pairs[] = {{0, 1, 0.34489247888326},  {0, 2, 0.39794259365124},
                        {0, 3, 0.930766739841765}, {1, 2, 0.898924876451787},
                        {1, 3, 0.568292564171819}, {2, 3, 0.525042659900623}};
  for (const Pair& p : pairs) {
    EXPECT_NEAR(publishedPairScore(fit, p.i, p.j, nullptr), p.score, 1e-14);
    EXPECT_NEAR(publishedPairScore(fit, p.j, p.i, nullptr), p.score, 1e-14);
  }
}

// One group: rho is sigma, no differences; a pair is the sigma of the pair's
// mean in the model refitted with the mean in place of the two genes. In
// the refits of miR-a + miR-b and miR-c + miR-d sigma2 is negative and the
// substitute applies.
TEST(NormFinderPublished, WorkedExampleOneGroup) {
  const std::vector<double> y = exampleLog2();
  const PublishedFit fit = fitPublished(y.data(), 4, 8, groupsOf("00000000"));
  ASSERT_EQ(fit.groupCount, 1);
  const double sigma2[] = {0.7604166666666666, 0.2604166666666667, 0.9389880952380952,
                           1.8675595238095237};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(fit.sigma2[i], sigma2[i], 1e-15);
    EXPECT_NEAR(fit.rho[i], std::sqrt(sigma2[i]), 1e-15);
    EXPECT_EQ(fit.difference[i], 0.0);
  }
  struct Pair {
    std::uint32_t i, j;
    double score;
  };
  const Pair pairs[] = {{0, 1, 0.410520140449023}, {0, 2, 0.738754985479914},
                        {0, 3, 1.18444155014686},  {1, 2, 1.02262355173907},
                        {1, 3, 0.808023381910626}, {2, 3, 0.332401972660469}};
  std::vector<double> scratch(16);
  for (const Pair& p : pairs) {
    EXPECT_NEAR(publishedPairScore(fit, p.i, p.j, scratch.data()), p.score, 1e-14);
  }
}

// The default estimator's parts: its stabilities, sqrt(mean over the groups
// of v(i,g)) and d(i,g) of the positional model.
TEST(NormFinderPublished, DefaultDetails) {
  const Model model = exampleModel("00001111");
  const Details details = defaultDetails(model);
  EXPECT_EQ(details.stability[1], static_cast<double>(model.stabilities[1]));
  const double va = (static_cast<double>(model.groupVariances[0]) + model.groupVariances[1]) / 2;
  EXPECT_EQ(details.intragroup[0], std::sqrt(va));
  EXPECT_NEAR(details.intragroup[0], std::sqrt((25.0 / 48 + 115.0 / 96) / 2), 1e-7);
  EXPECT_EQ(details.intergroup[3 * 2 + 0], -0.53125);
}

// The one-group pair against its definition: the table with the two genes
// replaced by their mean (placed last), fitted again.
TEST(NormFinderPublished, OneGroupPairsAreRefits) {
  const normscan::test::Seed seed(5150u);
  std::mt19937 rng(seed.value());
  std::normal_distribution<double> noise(0, 1);
  std::uniform_real_distribution<double> level(18, 30), spread(0.05, 1.5);
  int substitutes = 0;
  for (int round = 0; round < 12; ++round) {
    const int M = 4 + static_cast<int>(rng() % 9), S = 3 + static_cast<int>(rng() % 12);
    std::vector<double> y(static_cast<std::size_t>(M) * S);
    std::vector<double> effect(S);
    for (double& e : effect) e = 2 * noise(rng);
    for (int i = 0; i < M; ++i) {
      const double base = level(rng), sd = spread(rng);
      for (int j = 0; j < S; ++j) y[i * S + j] = base + effect[j] + sd * noise(rng);
    }
    const PublishedFit fit = fitPublished(y.data(), M, S, std::vector<int>(S, 3));
    std::vector<double> scratch(2 * S);
    for (int a = 0; a < M; ++a) {
      for (int b = a + 1; b < M; ++b) {
        std::vector<double> refit;
        for (int k = 0; k < M; ++k) {
          if (k != a && k != b) refit.insert(refit.end(), y.begin() + k * S, y.begin() + k * S + S);
        }
        for (int j = 0; j < S; ++j) refit.push_back((y[a * S + j] + y[b * S + j]) / 2);
        const PublishedFit again = fitPublished(refit.data(), M - 1, S, std::vector<int>(S, 0));
        const double want = again.rho[M - 2];
        substitutes += again.substituted[M - 2];
        EXPECT_NEAR(publishedPairScore(fit, a, b, scratch.data()), want, 1e-11 * want)
            << "round " << round << " pair " << a << " " << b;
      }
    }
  }
  EXPECT_GT(substitutes, 0);  // the substitute was reached
}

// The pair job: every pair's score and its Ranking against the single
// genes' rho, through the batch loop.
TEST(NormFinderPublished, PairJobRunsThroughTheBatchLoop) {
  const normscan::test::Seed seed(99u);
  std::mt19937 rng(seed.value());
  std::normal_distribution<double> noise(0, 1);
  for (const char* groups : {"000111222", "000000000"}) {
    const int M = 11, S = 9;
    std::vector<double> y(static_cast<std::size_t>(M) * S);
    for (double& v : y) v = 25 + noise(rng);
    const PublishedFit fit = fitPublished(y.data(), M, S, groupsOf(groups));
    const PublishedFit copy = fit;
    const PublishedPairJob job = buildPublishedPairJob(fit);
    ASSERT_EQ(job.combinations.combinations, 55u);
    ASSERT_EQ(job.combinations.k, 2);
    std::vector<float> rankings, stabilities;
    RowSink sink;
    sink.take = [&](std::uint64_t, std::size_t count, const float* r, const float* s) {
      rankings.insert(rankings.end(), r, r + count);
      stabilities.insert(stabilities.end(), s, s + count);
      return true;
    };
    sink.settle = [] { return true; };
    ASSERT_TRUE(runBatches(job.combinations, 1024.0f, sink, {}));
    ASSERT_EQ(stabilities.size(), 55u);
    const std::vector<float> rho(copy.rho.begin(), copy.rho.end());
    std::vector<double> scratch(2 * S);
    std::uint32_t pair[2];
    for (std::uint64_t r = 0; r < 55; ++r) {
      unrankCombination(M, 2, r, pair);
      const float want =
          static_cast<float>(publishedPairScore(copy, pair[0], pair[1], scratch.data()));
      EXPECT_EQ(stabilities[r], want);
      int lower = 0;
      for (float v : rho) lower += v < want ? 1 : 0;
      EXPECT_EQ(rankings[r], rankingValue(lower, M));
    }
  }
}

}  // namespace
}  // namespace normscan::normfinder

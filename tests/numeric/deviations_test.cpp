#include "numeric/deviations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "numeric/scale.hpp"
#include "numeric/student_t.hpp"

namespace normscan {
namespace {

// Three genes, four samples: y1 - y2 = -1, 0, 1, 2 (sd sqrt(5/3)); y3 is y1
// shifted by 10 (sd 0 against y1).
const std::vector<double> kTable = {1, 2, 3, 4, 2, 2, 2, 2, 11, 12, 13, 14};

TEST(Deviations, WorkedTable) {
  const PairDeviations sd(kTable.data(), 3, 4);
  EXPECT_DOUBLE_EQ(sd(0, 1), std::sqrt(5.0 / 3.0));
  EXPECT_DOUBLE_EQ(sd(1, 0), std::sqrt(5.0 / 3.0));
  EXPECT_DOUBLE_EQ(sd(0, 2), 0.0);
  EXPECT_DOUBLE_EQ(sd(2, 1), std::sqrt(5.0 / 3.0));
  EXPECT_EQ(PairDeviations::bytes(3), 3u * sizeof(double));

  const std::vector<double> c = sampleCovariances(kTable.data(), 3, 4);
  EXPECT_DOUBLE_EQ(c[0], 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(c[1], 0.0);
  EXPECT_DOUBLE_EQ(c[2], 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(c[4], 0.0);
  EXPECT_DOUBLE_EQ(c[8], 5.0 / 3.0);
  EXPECT_DOUBLE_EQ(c[2 * 3 + 0], c[0 * 3 + 2]);

  EXPECT_TRUE(std::isnan(sampleDeviation(kTable.data(), 1)));
}

// The triangle is built 16 genes at a time, summed side by side: every
// entry is still sampleDeviation of the two genes' ratios, bit for bit,
// across blocks, inside one, and for the odd genes of the last.
TEST(Deviations, PairsAreTheTwoPassDeviationOfTheRatios) {
  std::mt19937 rng(31u);
  std::normal_distribution<double> value(25.0, 3.0);
  for (const int genes : {2, 17, 53}) {
    const int samples = 7 + genes % 5;
    std::vector<double> y(static_cast<std::size_t>(genes) * samples);
    for (double& v : y) v = value(rng);
    const PairDeviations sd(y.data(), genes, samples);
    std::vector<double> ratio(static_cast<std::size_t>(samples));
    for (int i = 0; i < genes; ++i) {
      for (int j = i + 1; j < genes; ++j) {
        for (int s = 0; s < samples; ++s) ratio[s] = y[i * samples + s] - y[j * samples + s];
        ASSERT_EQ(sd(i, j), sampleDeviation(ratio.data(), ratio.size())) << i << " " << j;
      }
    }
  }
  EXPECT_TRUE(std::isnan(PairDeviations(kTable.data(), 3, 1)(0, 2)));  // one sample
}

TEST(Scale, CtKeepsValuesLinearTakesLog2) {
  const std::vector<float> values = {0.25f, 1.0f, 1024.0f, -3.5f};
  EXPECT_EQ(log2Values(values.data(), 4, Scale::Ct), (std::vector<double>{0.25, 1, 1024, -3.5}));
  const std::vector<double> logs = log2Values(values.data(), 3, Scale::Linear);
  EXPECT_EQ(logs, (std::vector<double>{-2, 0, 10}));
}

// Closed forms: I_x(1, 1) = x, I_x(a, 1) = x^a, I_x(1, b) = 1 - (1 - x)^b,
// I_x(a, b) = 1 - I_{1-x}(b, a); the t tails of 1 and 2 degrees of freedom
// are 1 - 2 atan(t) / pi and 1 - t / sqrt(t^2 + 2).
TEST(StudentT, ClosedForms) {
  struct Case {
    double a, b, x, expected;
  };
  const Case cases[] = {
      {1, 1, 0.3, 0.3},
      {3, 1, 0.6, 0.216},
      {1, 4, 0.2, 1 - std::pow(0.8, 4)},
      {2.5, 2.5, 0.5, 0.5},
      {0.5, 0.5, 0.25, 1.0 / 3.0},  // 2 asin(sqrt(x)) / pi
      {7, 3, 0.0, 0.0},
      {7, 3, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.x);
    EXPECT_NEAR(regularizedIncompleteBeta(c.a, c.b, c.x), c.expected, 1e-14);
    EXPECT_NEAR(
        regularizedIncompleteBeta(c.a, c.b, c.x) + regularizedIncompleteBeta(c.b, c.a, 1.0 - c.x),
        1.0, 1e-14);
  }
  EXPECT_TRUE(std::isnan(regularizedIncompleteBeta(1, 1, 1.5)));
  EXPECT_TRUE(std::isnan(regularizedIncompleteBeta(0, 1, 0.5)));

  for (const double t : {0.0, 0.3, 1.0, 2.5, 12.0, -4.0, 300.0}) {
    SCOPED_TRACE(t);
    const double one = 1.0 - 2.0 * std::atan(std::fabs(t)) / M_PI;
    const double two = 1.0 - std::fabs(t) / std::sqrt(t * t + 2.0);
    EXPECT_NEAR(studentTwoSidedP(t, 1.0), one, 1e-14 + 1e-12 * one);
    EXPECT_NEAR(studentTwoSidedP(t, 2.0), two, 1e-14 + 1e-12 * two);
  }
  // The tabled 97.5 % quantiles of t with 10 and 30 degrees of freedom.
  EXPECT_NEAR(studentTwoSidedP(2.228139, 10.0), 0.05, 1e-6);
  EXPECT_NEAR(studentTwoSidedP(2.042272, 30.0), 0.05, 1e-6);
  EXPECT_EQ(studentTwoSidedP(INFINITY, 5.0), 0.0);
  // A correlation of three pairs has one degree of freedom: r = 0.6 gives
  // t = 0.75.
  EXPECT_NEAR(correlationPValue(0.6, 3), 1.0 - 2.0 * std::atan(0.75) / M_PI, 1e-14);
  EXPECT_DOUBLE_EQ(correlationPValue(0.0, 10), 1.0);
  EXPECT_EQ(correlationPValue(1.0, 10), 0.0);
  EXPECT_EQ(correlationPValue(-1.0, 10), 0.0);
  EXPECT_TRUE(std::isnan(correlationPValue(0.5, 2)));
  EXPECT_TRUE(std::isnan(correlationPValue(NAN, 10)));
}

}  // namespace
}  // namespace normscan

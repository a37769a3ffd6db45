/*
 * Turns a correlation into a p-value in a chain: correlationPValue makes t from r,
 * studentTwoSidedP makes x from t, and regularizedIncompleteBeta evaluates the tail at x through
 * betaFraction. Input out of range comes back as NaN, not as an error. No function keeps state
 * between calls.
 */
#include "numeric/student_t.hpp"

#include <cmath>
#include <limits>

namespace normscan {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The continued fraction of I_x(a, b) (modified Lentz), which converges
// quickly for x < (a + 1) / (a + b + 2).
double betaFraction(double a, double b, double x) {
  constexpr int kMaxTerms = 1000;
  constexpr double kEpsilon = 1e-16;
  constexpr double kTiny = 1e-300;
  const double qab = a + b;
  const double qap = a + 1.0;
  const double qam = a - 1.0;
  double c = 1.0;
  double d = 1.0 - qab * x / qap;
  // Keeps the reciprocal below finite when the denominator vanishes; the same guard follows each
  // update of c and d.
  if (std::fabs(d) < kTiny) d = kTiny;
  d = 1.0 / d;
  double h = d;
  for (int m = 1; m <= kMaxTerms; ++m) {
    const double m2 = 2.0 * m;
    // The even step.
    double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    h *= d * c;
    // The odd step.
    aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
    d = 1.0 + aa * d;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = 1.0 + aa / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < kEpsilon) break;
  }
  return h;
}

}  // namespace

double regularizedIncompleteBeta(double a, double b, double x) {
  // The negated comparisons also catch NaN, which fails every ordered test.
  if (!(a > 0.0) || !(b > 0.0) || !(x >= 0.0) || !(x <= 1.0)) return kNaN;
  if (x == 0.0) return 0.0;
  if (x == 1.0) return 1.0;
  // x^a (1 - x)^b / B(a, b), through logarithms.
  const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                a * std::log(x) + b * std::log1p(-x));
  // Picks the side where the fraction converges quickly, by I_x(a, b) = 1 - I_{1-x}(b, a). With r
  // = 0.5 and n = 5, t is 1 and x = 0.75 is above 2.5 / 4 = 0.625, so the last line runs with
  // 0.25.
  if (x < (a + 1.0) / (a + b + 2.0)) return front * betaFraction(a, b, x) / a;
  return 1.0 - front * betaFraction(b, a, 1.0 - x) / b;
}

double studentTwoSidedP(double t, double dof) {
  if (std::isnan(t) || !(dof > 0.0)) return kNaN;
  if (std::isinf(t)) return 0.0;
  const double x = dof / (dof + t * t);
  return regularizedIncompleteBeta(0.5 * dof, 0.5, x);
}

double correlationPValue(double r, int n) {
  if (n < 3 || std::isnan(r)) return kNaN;
  const double dof = static_cast<double>(n - 2);
  const double rest = 1.0 - r * r;
  if (!(rest > 0.0)) return 0.0;  // |r| = 1 (or beyond, by rounding)
  return studentTwoSidedP(r * std::sqrt(dof / rest), dof);
}

}  // namespace normscan

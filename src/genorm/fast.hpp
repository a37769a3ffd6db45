// geNorm score of one combination for --fast, in double precision, from the
// moments of FastModel instead of the samples.
//
// The combination is one extra gene whose values are its members' mean p.
// Its variation against gene g is the standard deviation of the log ratio,
// the square root of a variance that needs no pass over the samples:
//   - Ct values (Scale::Ct): x_g - p = (1/k) sum_m (x_g - x_m), so
//       Var(x_g - p) = (1/k) sum_m W[g][m] - (1/k^2) sum_{m < m'} W[m][m'],
//     with W the pairwise log-ratio variances of the model: k additions per
//     gene;
//   - linear values (Scale::Linear): log2(p) - L_g with L = log2 of the table;
//     with the reference profile r (per sample the mean of L over the genes)
//     and z = log2(p) - r,
//       Var(log2 p - L_g) = Var(z) + Var(L_g - r) - 2 Cov(L_g - r, z),
//     where only the S logarithms of z and the covariances (one dot product
//     per gene, a matrix product over a block of combinations) depend on the
//     combination.
// A variance that rounds below 0 is 0.
//
// The genes are taken in the order in which they leave the trajectory
// (FastGeNormTrajectory): the combination's working value at step c is the
// sum of its variations against the genes still in the set, divided by the
// n - c + 1 entries, so the elimination only needs those sums, step by
// step, against the trajectory's thresholds.
//
// Plain inline functions over pointers and sizes, no allocation, no I/O and
// no globals, so that the CPU loops and a GPU kernel can share them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/hostdevice.hpp"
#include "genorm/score.hpp"
#include "numeric/scale.hpp"

namespace normscan::genorm {

// The read-only inputs of the combination scores. Rows of `variance` and
// `centred` follow the trajectory: row a belongs to the gene that leaves at
// step a.
struct FastGeNormInputs {
  int genes = 0;    // n
  int samples = 0;  // S
  Scale scale = Scale::Ct;
  int k = 0;
  const std::uint32_t* position = nullptr;  // per gene: its step in the trajectory
  const double* threshold = nullptr;        // per step (FastGeNormTrajectory)
  const double* total = nullptr;            // per step
  // Ct: variance[a * stride + j] = W[leaving gene of step a][gene j];
  // columns n .. stride - 1 hold 0.
  const double* variance = nullptr;
  std::size_t stride = 0;
  // Linear: the table as read (row-major), the reference profile r, the
  // rows L_g - r centred on their means (S each) and their sums of squares.
  const float* values = nullptr;
  const double* reference = nullptr;
  const double* centred = nullptr;
  const double* centredSquares = nullptr;
  double sampleFactor = 0.0;  // 1 / (S - 1)
};

struct FastGeNormScore {
  float ranking = 0.0f;
  double stability = 0.0;
};

// The standard deviation of a variance that may have rounded below 0 (a
// NaN stays NaN).
NORMSCAN_HD inline double fastRoot(double variance) {
  return std::sqrt(variance < 0.0 ? 0.0 : variance);
}

// W[a][b] of two genes.
NORMSCAN_HD inline double fastPairVariance(const FastGeNormInputs& in, std::uint32_t a,
                                           std::uint32_t b) {
  return in.variance[static_cast<std::size_t>(in.position[a]) * in.stride + b];
}

// The members' pairwise variances among the first k - 1 (last index outer),
// then those of each of them with the last member.
NORMSCAN_HD inline double fastPrefixPairs(const FastGeNormInputs& in, const std::uint32_t* members,
                                          int k) {
  double sum = 0.0;
  for (int b = 1; b < k - 1; ++b) {
    for (int a = 0; a < b; ++a) sum += fastPairVariance(in, members[a], members[b]);
  }
  return sum;
}

NORMSCAN_HD inline double fastLastPairs(const FastGeNormInputs& in, const std::uint32_t* members,
                                        int k) {
  double sum = 0.0;
  for (int a = 0; a < k - 1; ++a) sum += fastPairVariance(in, members[a], members[k - 1]);
  return sum;
}

// (1/k^2) sum_{m < m'} W[m][m'].
NORMSCAN_HD inline double fastMemberSpread(double prefixPairs, double lastPairs, int k) {
  return (prefixPairs + lastPairs) / static_cast<double>(k * k);
}

// The combination's variation against the gene of step a (Ct): its
// members' variances against that gene, the first k - 1 in order and then
// the last, over k, less the members' spread.
NORMSCAN_HD inline double fastLogVariation(const FastGeNormInputs& in, std::size_t a,
                                           const std::uint32_t* members, int k, double spread) {
  const double* row = in.variance + a * in.stride;
  double prefix = 0.0;
  for (int q = 0; q < k - 1; ++q) prefix += row[members[q]];
  return fastRoot((prefix + row[members[k - 1]]) * (1.0 / static_cast<double>(k)) - spread);
}

// The base-2 logarithm in double precision, the same bits in the scalar and
// the vector loops (libm's log2 need not be): x = m 2^e with m in
// [sqrt(1/2), sqrt(2)), log2(m) = (2 / ln 2) atanh(t) with t = (m - 1) /
// (m + 1), |t| <= 0.1716, and atanh(t) = t (1 + t^2/3 + t^4/5 + ...) to
// t^24 (the next term is below 1e-19 of the first). Within a few units in
// the last place of log2(x) for normal positive finite x; anything else
// goes to std::log2.
inline constexpr int kLog2Terms = 13;
// The series' coefficients in Horner order, 1/25 first.
NORMSCAN_HD constexpr double fastLog2Coefficient(int i) {
  constexpr double coefficient[kLog2Terms] = {1.0 / 25, 1.0 / 23, 1.0 / 21, 1.0 / 19, 1.0 / 17,
                                              1.0 / 15, 1.0 / 13, 1.0 / 11, 1.0 / 9,  1.0 / 7,
                                              1.0 / 5,  1.0 / 3,  1.0};
  return coefficient[i];
}
inline constexpr double kTwoOverLn2 = 2.8853900817779268;  // 2 / ln 2
inline constexpr double kSqrtTwo = 1.4142135623730951;

NORMSCAN_HD inline double fastLog2(double x) {
  if (!(x >= 2.2250738585072014e-308 && x <= 1.7976931348623157e308)) return std::log2(x);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof bits);
  double exponent = static_cast<double>(static_cast<std::int64_t>(bits >> 52) - 1023);
  bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  double m = 0.0;
  std::memcpy(&m, &bits, sizeof m);  // in [1, 2)
  if (m > kSqrtTwo) {
    m = m * 0.5;
    exponent = exponent + 1.0;
  }
  const double t = (m - 1.0) / (m + 1.0);
  const double t2 = t * t;
  double series = fastLog2Coefficient(0);
  for (int i = 1; i < kLog2Terms; ++i) series = std::fma(series, t2, fastLog2Coefficient(i));
  return std::fma(t * kTwoOverLn2, series, exponent);
}

// Linear: the centred deviation z - mean(z) of the combination's log
// profile from the reference, per sample into deviation (S doubles), and
// its sum of squares. The profile takes the members' values in order; the
// sums over the samples run in 4 partial sums, sample s into sum s mod 4,
// added (0 + 1) + (2 + 3) at the end.
NORMSCAN_HD inline double fastQuarterSum(const double (&part)[4]) {
  return (part[0] + part[1]) + (part[2] + part[3]);
}

NORMSCAN_HD inline double fastLinearDeviation(const FastGeNormInputs& in,
                                              const std::uint32_t* members, int k,
                                              double* deviation) {
  const int S = in.samples;
  const std::size_t stride = static_cast<std::size_t>(S);
  double part[4] = {0.0, 0.0, 0.0, 0.0};
  for (int s = 0; s < S; ++s) {
    double acc = 0.0;
    for (int q = 0; q < k; ++q) acc += static_cast<double>(in.values[members[q] * stride + s]);
    const double z = fastLog2(acc / static_cast<double>(k)) - in.reference[s];
    deviation[s] = z;
    part[s % 4] += z;
  }
  const double mean = fastQuarterSum(part) / static_cast<double>(S);
  double squares[4] = {0.0, 0.0, 0.0, 0.0};
  for (int s = 0; s < S; ++s) {
    const double d = deviation[s] - mean;
    deviation[s] = d;
    squares[s % 4] += d * d;
  }
  return fastQuarterSum(squares);
}

// The variation from the dot product of the gene's centred row with the
// deviation (linear).
NORMSCAN_HD inline double fastLinearFromDot(const FastGeNormInputs& in, std::size_t a,
                                            double squares, double dot) {
  return fastRoot(((in.centredSquares[a] + squares) - 2.0 * dot) * in.sampleFactor);
}

// The dot product in sample order, each step a fused multiply-add.
NORMSCAN_HD inline double fastLinearDot(const FastGeNormInputs& in, std::size_t a,
                                        const double* deviation) {
  const double* row = in.centred + a * static_cast<std::size_t>(in.samples);
  double dot = 0.0;
  for (int s = 0; s < in.samples; ++s) dot = std::fma(row[s], deviation[s], dot);
  return dot;
}

// The combination leaving at step c with the variation sum `remaining` of
// the genes still in the set.
NORMSCAN_HD inline FastGeNormScore fastLeaving(const FastGeNormInputs& in, int c,
                                               double remaining) {
  const double kept = static_cast<double>(in.genes - c + 1);
  return {geNormRanking(in.genes - c - 1, in.genes), (in.total[c] + remaining / kept) / kept};
}

// How the elimination ended: `sum` is the combination's total variation
// (its measure times n + 1); it left at `step` with `atStep` remaining, or
// (step < 0) stayed into the final pair with `last`, its variation against
// the gene of the last step. A NaN total never leaves and ends NaN.
NORMSCAN_HD inline FastGeNormScore fastOutcome(const FastGeNormInputs& in, double sum, int step,
                                               double atStep, double last) {
  const int n = in.genes;
  if (sum != sum) return {geNormRanking(0, n), sum};
  if (step >= 0) return fastLeaving(in, step, atStep);
  return {geNormRanking(0, n), (in.total[n - 1] + last / 2.0) / 2.0};
}

// The elimination from the variations by step. The combination's working
// value at step c is its variation sum over the genes of steps c .. n - 1,
// divided by the n - c + 1 entries left; summed from the last step back,
// the sums come without cancellation, and the combination leaves at the
// first step whose sum exceeds the step's threshold.
NORMSCAN_HD inline FastGeNormScore fastEliminate(const FastGeNormInputs& in,
                                                 const double* variations) {
  const int n = in.genes;
  double remaining = 0.0;
  double last = 0.0;
  double atStep = 0.0;
  int step = -1;
  for (int c = n - 1; c >= 0; --c) {
    remaining += variations[c];
    if (c == n - 1) last = remaining;
    if (remaining > in.threshold[c]) {
      step = c;
      atStep = remaining;
    }
  }
  return fastOutcome(in, remaining, step, atStep, last);
}

// A combination of the best ranking, one that stays into the final pair or
// leaves at the last step, has a stability that depends on its variation
// against the gene of the last step alone: (total + last / 2) / 2 either
// way. So a selection that is full with such rows, the worst of them at
// stability `cutoff`, cannot take a combination for which this value,
// rounded to float, is above the cutoff: whatever the other variations, it
// ranks below the best or has that stability. Its score is then that ranking
// and that stability, and the other n - 1 variations are not needed. (A NaN
// variation is never above the cutoff; with no selection the cutoff is
// +infinity.)
NORMSCAN_HD inline bool fastPastCutoff(const FastGeNormInputs& in, double last, float cutoff,
                                       FastGeNormScore& score) {
  const double stability = (in.total[in.genes - 1] + last / 2.0) / 2.0;
  if (!(static_cast<float>(stability) > cutoff)) return false;
  score = {geNormRanking(0, in.genes), stability};
  return true;
}

// Scores one combination of k members; variations is scratch of n doubles
// and, for linear values, deviation of S. The variation against the last step's
// gene comes first, so that a combination past the cutoff stops there.
NORMSCAN_HD inline FastGeNormScore scoreFastGeNormCombination(const FastGeNormInputs& in,
                                                              const std::uint32_t* members,
                                                              double* variations, double* deviation,
                                                              float cutoff = HUGE_VALF) {
  const int n = in.genes;
  const int k = in.k;
  FastGeNormScore past;
  if (in.scale == Scale::Ct) {
    const double spread =
        fastMemberSpread(fastPrefixPairs(in, members, k), fastLastPairs(in, members, k), k);
    const auto variation = [&](int a) {
      return fastLogVariation(in, static_cast<std::size_t>(a), members, k, spread);
    };
    variations[n - 1] = variation(n - 1);
    if (fastPastCutoff(in, variations[n - 1], cutoff, past)) return past;
    for (int a = 0; a < n - 1; ++a) variations[a] = variation(a);
  } else {
    const double squares = fastLinearDeviation(in, members, k, deviation);
    const auto variation = [&](int a) {
      const std::size_t step = static_cast<std::size_t>(a);
      return fastLinearFromDot(in, step, squares, fastLinearDot(in, step, deviation));
    };
    variations[n - 1] = variation(n - 1);
    if (fastPastCutoff(in, variations[n - 1], cutoff, past)) return past;
    for (int a = 0; a < n - 1; ++a) variations[a] = variation(a);
  }
  return fastEliminate(in, variations);
}

}  // namespace normscan::genorm

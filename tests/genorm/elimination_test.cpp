#include "genorm/elimination.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "genorm/model.hpp"
#include "numeric/deviations.hpp"
#include "numeric/scale.hpp"
#include "scales.hpp"
#include "seed.hpp"
#include "shared_data.hpp"

namespace normscan {
namespace {

// The four-gene, four-sample Ct table of the positional worked example.
const std::vector<double> kExample = {20, 21, 22, 23, 25, 25, 26, 28,
                                      30, 32, 31, 33, 18, 22, 19, 25};

// Worked by hand: the log-ratio deviations are sqrt(1/3) (G1 G2),
// sqrt(2/3) (G1 G3), sqrt(17/3) (G1 G4), 1 (G2 G3), sqrt(16/3) (G2 G4) and
// sqrt(11/3) (G3 G4). With all four genes M = (sum of a gene's three) / 3;
// G4 leaves, then G3 (M 0.908248 of G1 0.696923 and G2 0.788675), then the
// pair G1 G2 (M = sqrt(1/3) each). The normalisation factors are the
// arithmetic means on the Ct scale: NF4 = 23.25 25 24.5 27.25, NF3 = 25 26
// 79/3 28, NF2 = 22.5 23 24 25.5; NF3 - NF4 = 7/4 1 11/6 3/4 has deviation
// sqrt(7/24), NF2 - NF3 = -5/2 -3 -7/3 -5/2 has sqrt(1/12).
TEST(GeNormAnalysis, WorkedExample) {
  const double r13 = std::sqrt(1.0 / 3.0), r23 = std::sqrt(2.0 / 3.0);
  const double r173 = std::sqrt(17.0 / 3.0), r163 = std::sqrt(16.0 / 3.0);
  const double r113 = std::sqrt(11.0 / 3.0);
  const GeNormAnalysis a = genorm::analyseGeNorm(kExample.data(), 4, 4);
  const double m[] = {(r13 + r23 + r173) / 3, (r13 + 1 + r163) / 3, (r23 + 1 + r113) / 3,
                      (r173 + r163 + r113) / 3};
  ASSERT_EQ(a.initialM.size(), 4u);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.initialM[j], m[j], 1e-15);
  EXPECT_NEAR(a.initialM[0], 1.258108, 5e-7);
  EXPECT_NEAR(a.initialM[3], 2.201577, 5e-7);

  ASSERT_EQ(a.steps.size(), 3u);
  const GeNormStep& s4 = a.steps[0];
  EXPECT_EQ(s4.genesLeft, 4);
  EXPECT_NEAR(s4.meanM, (m[0] + m[1] + m[2] + m[3]) / 4, 1e-15);
  EXPECT_NEAR(s4.meanM, 1.499763, 5e-7);
  EXPECT_EQ(s4.removed, 3u);
  EXPECT_EQ(s4.alsoRemoved, kNoGene);
  EXPECT_NEAR(s4.v, std::sqrt(7.0 / 24.0), 1e-14);

  const GeNormStep& s3 = a.steps[1];
  EXPECT_EQ(s3.genesLeft, 3);
  EXPECT_NEAR(s3.meanM, ((r13 + r23) / 2 + (r13 + 1) / 2 + (r23 + 1) / 2) / 3, 1e-15);
  EXPECT_NEAR(s3.removedM, (r23 + 1) / 2, 1e-15);
  EXPECT_EQ(s3.removed, 2u);
  EXPECT_NEAR(s3.v, std::sqrt(1.0 / 12.0), 1e-14);

  const GeNormStep& s2 = a.steps[2];
  EXPECT_EQ(s2.genesLeft, 2);
  EXPECT_NEAR(s2.meanM, r13, 1e-15);
  EXPECT_EQ(s2.removed, 0u);  // both, in table order
  EXPECT_EQ(s2.alsoRemoved, 1u);
  EXPECT_TRUE(std::isnan(s2.v));

  EXPECT_EQ(genorm::geNormOptimalNumber(a.steps, genorm::kDefaultVCutoff), 0);  // none below 0.15
  EXPECT_EQ(genorm::geNormOptimalNumber(a.steps, 0.3), 2);                      // V(2/3) = 0.288675
  EXPECT_EQ(genorm::geNormEliminationValues(a, 4), (std::vector<double>{2, 2, 3, 4}));
}

// Ties leave in table order. Table order C A B D: A and B are the same
// gene, C and D differ by a constant, and every deviation of A or B against
// C or D is sqrt(4/3), so all four M are equal at first and C (the first)
// leaves; then D's M is twice A's and B's.
TEST(GeNormAnalysis, TiesLeaveTheEarlierGene) {
  const std::vector<double> table = {0, 0, 0, 0, 0, 2, 0, 2, 0, 2, 0, 2, 1, 1, 1, 1};
  const GeNormAnalysis a = genorm::analyseGeNorm(table.data(), 4, 4);
  ASSERT_EQ(a.steps.size(), 3u);
  for (int j = 1; j < 4; ++j) EXPECT_EQ(a.initialM[j], a.initialM[0]);
  EXPECT_EQ(a.steps[0].removed, 0u);
  EXPECT_EQ(a.steps[1].removed, 3u);
  EXPECT_EQ(a.steps[2].removed, 1u);
  EXPECT_EQ(a.steps[2].alsoRemoved, 2u);
  EXPECT_EQ(a.steps[2].meanM, 0.0);
}

// The rule on given V values: the smallest n >= 2 whose V(n/n+1), the v of
// the step with n + 1 genes left, is below the cut-off.
TEST(GeNormAnalysis, OptimalNumberRule) {
  const auto steps = [](std::vector<double> v) {
    std::vector<GeNormStep> out;
    int left = static_cast<int>(v.size()) + 1;
    for (double x : v) {
      GeNormStep s;
      s.genesLeft = left--;
      s.v = x;
      out.push_back(s);
    }
    return out;
  };
  struct Case {
    std::vector<double> v;  // V(n-1/n) from n = 6 down to n = 2 (NaN)
    double cutoff;
    int expected;
  };
  const Case cases[] = {
      {{0.1, 0.2, 0.14, 0.3, NAN}, 0.15, 3},   // V(3/4) = 0.14
      {{0.1, 0.2, 0.16, 0.12, NAN}, 0.15, 2},  // V(2/3) = 0.12
      {{0.1, 0.2, 0.16, 0.3, NAN}, 0.15, 5},   // V(5/6) = 0.1
      {{0.2, 0.2, 0.16, 0.3, NAN}, 0.15, 0},   // none
      {{0.2, 0.2, 0.15, 0.3, NAN}, 0.15, 0},   // below, not at
  };
  for (const Case& c : cases)
    EXPECT_EQ(genorm::geNormOptimalNumber(steps(c.v), c.cutoff), c.expected);
}

// A random Ct table: gene levels, a sample effect and noise, continuous, so
// that no two working values tie.
std::vector<double> randomCt(std::mt19937& rng, int genes, int samples) {
  std::uniform_real_distribution<double> level(15, 35), spread(0.1, 2.0);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> effect(samples);
  for (double& e : effect) e = noise(rng);
  std::vector<double> y(static_cast<std::size_t>(genes) * samples);
  for (int g = 0; g < genes; ++g) {
    const double base = level(rng), sd = spread(rng);
    for (int s = 0; s < samples; ++s) y[g * samples + s] = base + effect[s] + sd * noise(rng);
  }
  return y;
}

// The positional Stability column is the same elimination in single
// precision with the self-pair counted: at a step with n genes it is
// M (n - 1) / n, and the genes leave in the same order. Agreement to 1e-5
// relative, or to the positional path's own error where that is larger:
// its closed-form update forms (n - c) W - V at the scale of the first
// step's sums once per step, each step off by about a unit in the last
// place of those sums, so after n steps its error is about n float epsilons
// of the first step's M (measured: at most 3.6 n epsilons over 4,000 such
// tables), which is far more than 1e-5 of a last step whose M is small.
constexpr double kFloatEpsilon = 5.9604644775390625e-08;  // 2^-24
constexpr double kUpdateErrorUnits = 8.0;

TEST(GeNormAnalysis, MatchesThePositionalStability) {
  const test::Seed seed(20240611u);
  std::mt19937 rng(seed.value());
  double worst = 0.0;
  for (int round = 0; round < 40; ++round) {
    const int genes = 3 + static_cast<int>(rng() % 40);
    const int samples = 3 + static_cast<int>(rng() % 30);
    const Scale scale = rng() % 2 == 0 ? Scale::Ct : Scale::Linear;
    std::vector<double> y = randomCt(rng, genes, samples);
    std::vector<float> raw(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
      raw[i] =
          scale == Scale::Ct ? static_cast<float>(y[i]) : std::exp2(static_cast<float>(y[i] / 3));
    }
    const std::vector<double> logs = log2Values(raw.data(), raw.size(), scale);
    SCOPED_TRACE(testing::Message() << "round " << round << ": " << genes << " x " << samples
                                    << " scale " << test::scaleName(scale));
    const GeNormAnalysis published = genorm::analyseGeNorm(logs.data(), genes, samples);
    const std::vector<genorm::GeNormRow> rows =
        genorm::eliminateSingleGenes(genorm::buildModel(raw.data(), genes, samples, scale));
    ASSERT_EQ(published.steps.size(), static_cast<std::size_t>(genes - 1));
    const double updateError = kUpdateErrorUnits * genes * kFloatEpsilon * published.steps[0].meanM;
    for (const GeNormStep& step : published.steps) {
      const int c = genes - step.genesLeft;
      const double n = step.genesLeft;
      const double error = std::fabs(rows[c].average * n / (n - 1) - step.meanM);
      EXPECT_LE(error, std::max(1e-5 * step.meanM, updateError)) << "n " << n;
      worst = std::max(worst, error / step.meanM);
      if (step.genesLeft > 2) {
        EXPECT_GE(step.v, 0.0);
        EXPECT_EQ(rows[c].gene, step.removed) << "n " << n;
        EXPECT_TRUE(std::isfinite(step.v));
      } else {
        EXPECT_EQ((std::set<std::uint32_t>{rows[c].gene, rows[c + 1].gene}),
                  (std::set<std::uint32_t>{step.removed, step.alsoRemoved}));
      }
    }
  }
  std::printf("largest relative difference: %.3g\n", worst);
}

// The elimination as written down: at every step every M and every
// normalisation factor formed afresh from the set's members, in long
// double (80-bit on x86-64) so that its own rounding is far below the
// difference looked for. Removal order, M and V of each step.
struct Recomputed {
  std::vector<std::uint32_t> removed;
  std::vector<double> meanM, removedM, v;
};

Recomputed recomputeElimination(const std::vector<double>& y, int genes, int samples) {
  const std::size_t n = static_cast<std::size_t>(genes), S = static_cast<std::size_t>(samples);
  const PairDeviations deviation(y.data(), genes, samples);
  std::vector<char> member(n, 1);
  const auto factor = [&](int left) {
    std::vector<long double> nf(S, 0.0L);
    for (std::size_t g = 0; g < n; ++g) {
      for (std::size_t s = 0; s < S && member[g]; ++s) nf[s] += y[g * S + s];
    }
    for (long double& x : nf) x /= left;
    return nf;
  };
  Recomputed out;
  std::vector<long double> before = factor(genes);
  for (int left = genes; left > 2; --left) {
    std::vector<double> m(n, 0.0);
    long double total = 0.0L;
    std::uint32_t pick = kNoGene;
    for (std::size_t j = 0; j < n; ++j) {
      if (!member[j]) continue;
      long double sum = 0.0L;
      for (std::size_t k = 0; k < n; ++k) {
        if (member[k] && k != j) sum += deviation(j, k);
      }
      m[j] = static_cast<double>(sum / (left - 1));
      total += m[j];
      if (pick == kNoGene || (!std::isnan(m[pick]) && (std::isnan(m[j]) || m[j] > m[pick]))) {
        pick = static_cast<std::uint32_t>(j);
      }
    }
    out.removed.push_back(pick);
    out.meanM.push_back(static_cast<double>(total / left));
    out.removedM.push_back(m[pick]);
    member[pick] = 0;
    const std::vector<long double> after = factor(left - 1);
    std::vector<double> ratio(S);
    for (std::size_t s = 0; s < S; ++s) ratio[s] = static_cast<double>(after[s] - before[s]);
    out.v.push_back(sampleDeviation(ratio.data(), S));
    before = after;
  }
  return out;
}

// The elimination takes a leaving gene's deviations out of the others'
// sums instead of summing again: it leaves the same genes in the same order
// as the recomputation, with the same M to a few units in the last place
// and the same V to the cancellation of the factors' difference, on random
// tables (across several blocks of the pair table) and on the real ones.
void expectNear(double value, double expected, double tolerance) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(value)) << value;
  } else {
    EXPECT_NEAR(value, expected, tolerance);
  }
}

void expectRecomputation(const std::vector<double>& y, int genes, int samples) {
  const GeNormAnalysis a = genorm::analyseGeNorm(y.data(), genes, samples);
  const Recomputed r = recomputeElimination(y, genes, samples);
  ASSERT_EQ(a.steps.size(), r.removed.size() + 1);
  constexpr double kEpsilon = 0x1p-52;
  for (std::size_t i = 0; i < r.removed.size(); ++i) {
    const GeNormStep& step = a.steps[i];
    SCOPED_TRACE(testing::Message() << "genes left " << step.genesLeft);
    ASSERT_EQ(step.removed, r.removed[i]);
    // Each M to 4 units in the last place; their mean, summed in double,
    // to a unit per gene.
    expectNear(step.removedM, r.removedM[i], 4 * kEpsilon * r.removedM[i]);
    expectNear(step.meanM, r.meanM[i], step.genesLeft * kEpsilon * r.meanM[i]);
    expectNear(step.v, r.v[i], 1e-10 * r.v[i] + 1e-15);
  }
}

TEST(GeNormAnalysis, RunningSumsMatchTheRecomputation) {
  const test::Seed seed(515u);
  std::mt19937 rng(seed.value());
  for (const int genes : {3, 17, 40, 150, 301}) {
    const int samples = 2 + static_cast<int>(rng() % 60);
    SCOPED_TRACE(testing::Message() << genes << " x " << samples);
    expectRecomputation(randomCt(rng, genes, samples), genes, samples);
  }
  struct Shared {
    const char* file;
    int genes, samples;
    Scale scale;
  };
  const Shared tables[] = {{"synthetic_200x50.tsv", 200, 50, Scale::Ct},
                           {"pynormfinder_mirna.tsv", 200, 20, Scale::Linear},
                           {"normqpcr_taqman_complete.tsv", 72, 8, Scale::Ct},
                           {"andersen2004_colon.tsv", 13, 40, Scale::Linear},
                           {"andersen2004_bladder.tsv", 14, 28, Scale::Linear}};
  for (const Shared& t : tables) {
    GeneTable table;
    if (!test::readSharedTable(t.file, t.genes, t.samples, t.scale, table)) {
      GTEST_SKIP() << "no shared data at " << test::sharedDataPath("");
    }
    SCOPED_TRACE(t.file);
    ASSERT_GT(table.genes, 2);  // the genes kept by the filter
    expectRecomputation(log2Values(table.values.data(), table.values.size(), t.scale), table.genes,
                        table.samples);
  }
}

// A linear 0 is -inf on the log2 scale: every deviation against its gene
// is NaN, so every M is NaN and the genes leave in table order up to and
// including it (a NaN M counts as the largest, the earlier on ties); then
// every sum is finite again, as the recomputation has it.
TEST(GeNormAnalysis, ANonFiniteGeneLeavesAndTheSumsRecover) {
  const test::Seed seed(99u);
  std::mt19937 rng(seed.value());
  const int genes = 23, samples = 9;
  std::vector<double> y = randomCt(rng, genes, samples);
  y[11 * samples + 4] = -std::numeric_limits<double>::infinity();
  const GeNormAnalysis a = genorm::analyseGeNorm(y.data(), genes, samples);
  for (std::uint32_t g = 0; g <= 11; ++g) {
    EXPECT_EQ(a.steps[g].removed, g);
    EXPECT_TRUE(std::isnan(a.steps[g].removedM));
  }
  for (std::size_t i = 12; i + 1 < a.steps.size(); ++i) {
    EXPECT_TRUE(std::isfinite(a.steps[i].meanM));
    EXPECT_TRUE(std::isfinite(a.steps[i].v));
  }
  expectRecomputation(y, genes, samples);
}

// The measure depends on log ratios only: shifting every gene by a constant
// of its own (Ct values may be negative) changes nothing but rounding.
TEST(GeNormAnalysis, ShiftedGenesGiveTheSameAnalysis) {
  const test::Seed seed(77u);
  std::mt19937 rng(seed.value());
  const int genes = 12, samples = 9;
  const std::vector<double> y = randomCt(rng, genes, samples);
  std::vector<double> shifted(y);
  for (int g = 0; g < genes; ++g) {
    for (int s = 0; s < samples; ++s) shifted[g * samples + s] -= 20.0 + 3.0 * g;
  }
  const GeNormAnalysis a = genorm::analyseGeNorm(y.data(), genes, samples);
  const GeNormAnalysis b = genorm::analyseGeNorm(shifted.data(), genes, samples);
  for (std::size_t i = 0; i < a.steps.size(); ++i) {
    EXPECT_EQ(a.steps[i].removed, b.steps[i].removed);
    EXPECT_NEAR(a.steps[i].meanM, b.steps[i].meanM, 1e-12);
    if (i + 1 < a.steps.size()) {
      EXPECT_NEAR(a.steps[i].v, b.steps[i].v, 1e-12);
    }
  }
}

// Without the pairwise table: each row of deviations from the centred data
// (a matrix product), a few rows at a time so that several batches of
// leaving genes run. The same elimination to 1e-10 relative on M and V, and
// the same order, on tables that hold what cancels: a gene a constant
// shift of another (its pair's deviation 0), near copies (a deviation a
// millionth of the genes' spread), a constant gene, a non-finite value.
TEST(GeNormAnalysis, BlocksAgreeWithTheTable) {
  const test::Seed seed(3141u);
  std::mt19937 rng(seed.value());
  struct Case {
    const char* name;
    int genes, samples, block;
    bool copies;  // with a shifted copy, near copies and a constant gene
  };
  const Case cases[] = {{"two genes", 2, 5, 1, false},
                        {"one block", 40, 12, 256, true},
                        {"many batches", 700, 37, 16, true},
                        {"rows of one gene", 90, 6, 1, true},
                        {"many products at once", 3000, 200, 256, false}};
  // Several threads make their blocks' products at the same time, as a
  // run on a big table does (a product library that is not safe to enter
  // from two threads at once shows here).
  const int threads = omp_get_max_threads();
  omp_set_num_threads(8);
  std::normal_distribution<double> tiny(0, 1e-6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> y = randomCt(rng, c.genes, c.samples);
    const std::size_t S = static_cast<std::size_t>(c.samples);
    if (c.copies) {
      for (std::size_t s = 0; s < S; ++s) {
        y[7 * S + s] = y[3 * S + s] + 2.5;               // a shifted copy
        y[11 * S + s] = y[5 * S + s] + 1e3 + tiny(rng);  // a near copy, far off in level
        y[12 * S + s] = y[5 * S + s] - tiny(rng);        // and another
        y[20 * S + s] = 24.0;                            // constant
      }
    }
    const GeNormAnalysis table = genorm::analyseGeNorm(y.data(), c.genes, c.samples);
    const GeNormAnalysis blocks =
        genorm::analyseGeNormInBlocks(y.data(), c.genes, c.samples, c.block);
    ASSERT_EQ(blocks.initialM.size(), table.initialM.size());
    for (std::size_t g = 0; g < table.initialM.size(); ++g) {
      EXPECT_NEAR(blocks.initialM[g], table.initialM[g], 1e-10 * table.initialM[g]) << g;
    }
    ASSERT_EQ(blocks.steps.size(), table.steps.size());
    for (std::size_t i = 0; i < table.steps.size(); ++i) {
      const GeNormStep& a = table.steps[i];
      const GeNormStep& b = blocks.steps[i];
      ASSERT_EQ(b.removed, a.removed) << "step " << i;
      EXPECT_EQ(b.alsoRemoved, a.alsoRemoved);
      EXPECT_NEAR(b.meanM, a.meanM, 1e-10 * a.meanM);
      EXPECT_NEAR(b.removedM, a.removedM, 1e-10 * a.removedM);
      if (i + 1 < table.steps.size()) {
        EXPECT_NEAR(b.v, a.v, 1e-10 * a.v);
      }
    }
    if (c.copies) {
      // The shifted pair's deviation is exactly 0 on both paths.
      EXPECT_EQ(blocks.steps.back().meanM, table.steps.back().meanM);
    }
  }
  // A NaN deviation (a -inf value) takes the direct sum: its gene leaves
  // first, the other sums recover.
  std::vector<double> y = randomCt(rng, 30, 8);
  y[9 * 8 + 2] = -std::numeric_limits<double>::infinity();
  const GeNormAnalysis table = genorm::analyseGeNorm(y.data(), 30, 8);
  const GeNormAnalysis blocks = genorm::analyseGeNormInBlocks(y.data(), 30, 8, 4);
  ASSERT_EQ(blocks.steps.size(), table.steps.size());
  for (std::size_t i = 0; i < table.steps.size(); ++i) {
    ASSERT_EQ(blocks.steps[i].removed, table.steps[i].removed);
    if (std::isnan(table.steps[i].meanM)) {
      EXPECT_TRUE(std::isnan(blocks.steps[i].meanM));
    } else {
      EXPECT_NEAR(blocks.steps[i].meanM, table.steps[i].meanM, 1e-10 * table.steps[i].meanM);
    }
  }
  omp_set_num_threads(threads);
}

// On the 200-gene synthetic table every V is finite: the factors are taken
// in log space, where a product of 200 quantities cannot overflow.
TEST(GeNormAnalysis, TwoHundredGenesKeepEveryVFinite) {
  GeneTable table;
  if (!test::readSharedTable("synthetic_200x50.tsv", 200, 50, Scale::Ct, table)) {
    GTEST_SKIP() << "no shared data at " << test::sharedDataPath("");
  }
  ASSERT_EQ(table.genes, 200);
  const std::vector<double> y = log2Values(table.values.data(), table.values.size(), Scale::Ct);
  const GeNormAnalysis a = genorm::analyseGeNorm(y.data(), table.genes, table.samples);
  ASSERT_EQ(a.steps.size(), 199u);
  for (std::size_t i = 0; i + 1 < a.steps.size(); ++i) {
    EXPECT_TRUE(std::isfinite(a.steps[i].v)) << "genes left " << a.steps[i].genesLeft;
    EXPECT_GE(a.steps[i].v, 0.0);
  }
  // The same table as linear quantities 2^(-Ct): products of 200 of them
  // underflow, their logarithms do not.
  std::vector<float> linear(table.values.size());
  for (std::size_t i = 0; i < linear.size(); ++i) linear[i] = std::exp2(-table.values[i]);
  const std::vector<double> logs = log2Values(linear.data(), linear.size(), Scale::Linear);
  const GeNormAnalysis b = genorm::analyseGeNorm(logs.data(), table.genes, table.samples);
  for (std::size_t i = 0; i + 1 < b.steps.size(); ++i) {
    EXPECT_TRUE(std::isfinite(b.steps[i].v));
    EXPECT_NEAR(b.steps[i].v, a.steps[i].v, 1e-9);
  }
}

}  // namespace
}  // namespace normscan

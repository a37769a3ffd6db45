// AVX2 + FMA loops of geNorm --fast scoring (see simd.hpp). Every function
// that uses the vector instructions carries NORMSCAN_AVX2_TARGET; the file
// itself is built with the flags of any other.
//
// Combinations run across the lanes, 4 doubles to a vector, each lane doing
// the double operations of fast.hpp in their order, so every lane gives the
// bits of the portable loop:
//   - Ct values walk the list run by run: the combinations of a run share
//     all members but the last, which goes through consecutive genes, so
//     per gene one row of the pairwise variances, read at the run's last
//     members, is added to the shared members' sum. Those sums are kept
//     per prefix of the members as the walk advances, so a new run forms
//     only the levels of the members it changed.
//     Blocks of 8 lanes; the last block of a run has fewer (the padded rows
//     keep its spare lanes in bounds, and their results are dropped);
//   - linear values take 8 combinations at a time: their log-profile deviations
//     sample by sample, then the dot products with the genes' centred rows
//     as a matrix product of 6 genes x 8 combinations in registers, up to
//     kGroup blocks per panel of 6 genes so that a panel is read from cache
//     once for all of them.
// Both take the genes from the last step of the trajectory back to the
// first, each lane adding its variations and keeping, in registers, the
// first step at which its sum exceeds the threshold (fastEliminate).
#include "genorm/fast_range.hpp"

#if NORMSCAN_X86_SIMD

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/combinations.hpp"
#include "genorm/fast.hpp"

namespace normscan::avx2 {

using namespace genorm;

namespace {

constexpr int kWidth = 4;       // doubles per vector
constexpr int kLogVectors = 2;  // vectors per Ct block
constexpr int kLogLanes = kLogVectors * kWidth;
constexpr int kPanel = kFastGeNormPanel;  // genes per linear panel
constexpr int kLinearLanes = 8;           // combinations per linear block
constexpr int kGroup = 4;                 // linear blocks per panel pass
static_assert(kLogLanes <= static_cast<int>(kFastGeNormRowPad), "a block reads past n");

NORMSCAN_AVX2_TARGET inline __m256d nonNegative(__m256d variance) {
  // max(0, x) keeps a NaN (the second operand) as fastRoot does.
  return _mm256_max_pd(_mm256_setzero_pd(), variance);
}

// The elimination state of V vectors of lanes, steps taken from the last
// back (fastEliminate): the variation sums, the step at which each lane
// would leave (as a double, -1 for none) with its sum there, and the
// variation against the gene of the last step.
template <int V>
struct Lanes {
  __m256d sum[V];
  __m256d step[V];
  __m256d atStep[V];
  __m256d last[V];

  NORMSCAN_AVX2_TARGET void start() {
    for (int v = 0; v < V; ++v) {
      sum[v] = atStep[v] = last[v] = _mm256_setzero_pd();
      step[v] = _mm256_set1_pd(-1.0);
    }
  }

  // Adds the roots of step a.
  NORMSCAN_AVX2_TARGET void add(const FastGeNormInputs& in, int a, const __m256d (&root)[V]) {
    const __m256d threshold = _mm256_broadcast_sd(in.threshold + a);
    const __m256d here = _mm256_set1_pd(static_cast<double>(a));
    for (int v = 0; v < V; ++v) {
      sum[v] = _mm256_add_pd(sum[v], root[v]);
      const __m256d leaves = _mm256_cmp_pd(sum[v], threshold, _CMP_GT_OQ);
      step[v] = _mm256_blendv_pd(step[v], here, leaves);
      atStep[v] = _mm256_blendv_pd(atStep[v], sum[v], leaves);
    }
    if (a == in.genes - 1) {
      for (int v = 0; v < V; ++v) last[v] = sum[v];
    }
  }

  // The results of the first `used` lanes into rankings[l], stabilities[l],
  // or with index into rankings[index[l]], stabilities[index[l]].
  NORMSCAN_AVX2_TARGET void finish(const FastGeNormInputs& in, int used, float* rankings,
                                   float* stabilities, const std::size_t* index = nullptr) const {
    alignas(32) double s[V * kWidth], c[V * kWidth], r[V * kWidth], l[V * kWidth];
    for (int v = 0; v < V; ++v) {
      _mm256_store_pd(s + v * kWidth, sum[v]);
      _mm256_store_pd(c + v * kWidth, step[v]);
      _mm256_store_pd(r + v * kWidth, atStep[v]);
      _mm256_store_pd(l + v * kWidth, last[v]);
    }
    for (int lane = 0; lane < used; ++lane) {
      const FastGeNormScore score =
          fastOutcome(in, s[lane], static_cast<int>(c[lane]), r[lane], l[lane]);
      const std::size_t at = index != nullptr ? index[lane] : static_cast<std::size_t>(lane);
      rankings[at] = score.ranking;
      stabilities[at] = static_cast<float>(score.stability);
    }
  }
};

// fastPastCutoff as a bound on the variance against the last step's gene:
// the stability it gives, (total + sqrt(v) / 2) / 2 rounded to float, never
// falls as v grows, so the combinations past the cutoff are those of a
// variance of at least `least`, found once per cutoff by bisection over the
// doubles, and a block needs no square root to show that all its lanes are.
// Their rows then get the best ranking and `stability`, the value of
// `least`: strictly above the cutoff, and at most their own.
struct VarianceCut {
  bool cuts = false;  // false: no variance is past the cutoff
  double least = 0.0;
  float stability = 0.0f;
};

VarianceCut varianceCut(const FastGeNormInputs& in, float cutoff) {
  const double total = in.total[in.genes - 1];
  const auto stabilityOf = [total](double variance) {
    return static_cast<float>((total + std::sqrt(variance) * 0.5) * 0.5);
  };
  const auto past = [&](double variance) { return stabilityOf(variance) > cutoff; };
  VarianceCut cut;
  if (!past(HUGE_VAL)) return cut;
  cut.cuts = true;
  if (!past(0.0)) {
    // Non-negative doubles are ordered as their bits: not past at low, past
    // at high.
    std::uint64_t low = std::bit_cast<std::uint64_t>(0.0);
    std::uint64_t high = std::bit_cast<std::uint64_t>(HUGE_VAL);
    while (high - low > 1) {
      const std::uint64_t mid = low + (high - low) / 2;
      if (past(std::bit_cast<double>(mid))) {
        high = mid;
      } else {
        low = mid;
      }
    }
    cut.least = std::bit_cast<double>(high);
  }
  cut.stability = stabilityOf(cut.least);
  return cut;
}

// The cut of the first `used` lanes of V vectors of variances (already
// taken to at least 0) against the last step's gene: when every one of them
// is past, their rows into rankings[l], stabilities[l] and true.
template <int V>
NORMSCAN_AVX2_TARGET bool allPastCutoff(const FastGeNormInputs& in, const __m256d (&variance)[V],
                                        const VarianceCut& cut, int used, float* rankings,
                                        float* stabilities) {
  if (!cut.cuts) return false;
  const __m256d least = _mm256_set1_pd(cut.least);
  int past = 0;
  for (int v = 0; v < V; ++v) {
    past |= _mm256_movemask_pd(_mm256_cmp_pd(variance[v], least, _CMP_GE_OQ)) << (v * kWidth);
  }
  const int wanted = (1 << used) - 1;
  if ((past & wanted) != wanted) return false;
  const float ranking = geNormRanking(0, in.genes);
  for (int lane = 0; lane < used; ++lane) {
    rankings[lane] = ranking;
    stabilities[lane] = cut.stability;
  }
  return true;
}

// Ct: the combinations' variances against the gene of one step before
// their roots, from the gene's row at the lanes' last members and the
// shared members' sum for the gene.
template <int V>
NORMSCAN_AVX2_TARGET inline void logVariances(const double* row, double shared, __m256d inverseK,
                                              const __m256d (&spread)[V], __m256d (&out)[V]) {
  const __m256d members = _mm256_set1_pd(shared);
  for (int v = 0; v < V; ++v) {
    out[v] = nonNegative(_mm256_sub_pd(
        _mm256_mul_pd(_mm256_add_pd(members, _mm256_loadu_pd(row + v * kWidth)), inverseK),
        spread[v]));
  }
}

// Per-thread scratch.
struct Scratch {
  // Ct: levels[(j - 1) * n + g], j = 1 .. k - 1, the sum over the first j
  // members of their variances against gene g; level k - 1 is the run's
  // shared members' sum per gene.
  std::vector<double> levels;
  std::vector<double> deviation;  // kGroup x S x 8 (linear values)
  std::vector<double> squares;    // kGroup x 8
  std::vector<double> single;     // S: one combination's deviation
  std::vector<std::uint32_t> members;
};

// Ct: one block of up to 8 combinations of a run, whose last members
// are last, last + 1, ...; the shared members' sums are in prefix, by gene
// (the gene of step a is leaving[a]), and their pairs' sum in prefixPairs.
NORMSCAN_AVX2_TARGET void logBlock(const FastGeNormInputs& in, const std::uint32_t* leaving,
                                   const double* prefix, const std::uint32_t* shared,
                                   double prefixPairs, std::uint32_t last, int used,
                                   const VarianceCut& cut, float* rankings, float* stabilities) {
  constexpr int V = kLogVectors;
  const int k = in.k;
  const int n = in.genes;
  const std::size_t stride = in.stride;
  // Each lane's spread: the shared members' pairs plus their pairs with the
  // lane's last member, over k^2.
  const __m256d squareK = _mm256_set1_pd(static_cast<double>(k * k));
  __m256d spread[V];
  for (int v = 0; v < V; ++v) {
    __m256d acc = _mm256_setzero_pd();
    for (int q = 0; q + 1 < k; ++q) {
      const double* row = in.variance + static_cast<std::size_t>(in.position[shared[q]]) * stride;
      acc = _mm256_add_pd(acc, _mm256_loadu_pd(row + last + v * kWidth));
    }
    spread[v] = _mm256_div_pd(_mm256_add_pd(_mm256_set1_pd(prefixPairs), acc), squareK);
  }
  const __m256d inverseK = _mm256_set1_pd(1.0 / static_cast<double>(k));
  const double* rows = in.variance + last;
  Lanes<V> lanes;
  lanes.start();
  // The last step first: a block whose lanes are all past the cutoff ends
  // there.
  {
    __m256d root[V];
    logVariances<V>(rows + static_cast<std::size_t>(n - 1) * stride, prefix[leaving[n - 1]],
                    inverseK, spread, root);
    if (allPastCutoff<V>(in, root, cut, used, rankings, stabilities)) return;
    for (int v = 0; v < V; ++v) root[v] = _mm256_sqrt_pd(root[v]);
    lanes.add(in, n - 1, root);
  }
  int a = n - 2;
  for (; a >= 1; a -= 2) {
    // Two steps' variances and roots, then the sums in step order.
    __m256d upper[V], lower[V];
    logVariances<V>(rows + static_cast<std::size_t>(a) * stride, prefix[leaving[a]], inverseK,
                    spread, upper);
    logVariances<V>(rows + static_cast<std::size_t>(a - 1) * stride, prefix[leaving[a - 1]],
                    inverseK, spread, lower);
    for (int v = 0; v < V; ++v) upper[v] = _mm256_sqrt_pd(upper[v]);
    for (int v = 0; v < V; ++v) lower[v] = _mm256_sqrt_pd(lower[v]);
    lanes.add(in, a, upper);
    lanes.add(in, a - 1, lower);
  }
  if (a == 0) {
    __m256d root[V];
    logVariances<V>(rows, prefix[leaving[0]], inverseK, spread, root);
    for (int v = 0; v < V; ++v) root[v] = _mm256_sqrt_pd(root[v]);
    lanes.add(in, 0, root);
  }
  lanes.finish(in, used, rankings, stabilities);
}

// One level of the shared members' sums: to[g] = from[g] + W[member][g]
// for every gene g, from 0 for the first member (from null), so that level
// j holds, per gene, the first j members' variances against it added in
// member order as fastLogVariation adds them. W is symmetric, so a level
// is the sum of the members' own rows (in gene order, one load for 4
// genes), where the rows of the steps would each be read at the members.
NORMSCAN_AVX2_TARGET void addLevel(const FastGeNormInputs& in, std::uint32_t member,
                                   const double* from, double* to) {
  const std::size_t genes = static_cast<std::size_t>(in.genes);
  const double* row = in.variance + static_cast<std::size_t>(in.position[member]) * in.stride;
  std::size_t g = 0;
  const __m256d zero = _mm256_setzero_pd();
  for (; g + kWidth <= genes; g += kWidth) {
    const __m256d sum = from != nullptr ? _mm256_loadu_pd(from + g) : zero;
    _mm256_storeu_pd(to + g, _mm256_add_pd(sum, _mm256_loadu_pd(row + g)));
  }
  for (; g < genes; ++g) to[g] = (from != nullptr ? from[g] : 0.0) + row[g];
}

// Ct: the list run by run (as forEachRun walks it), the shared members'
// sums kept level by level: the next run changes members from some index
// on, and only the levels from there are formed anew (mostly the last one).
NORMSCAN_AVX2_TARGET void scoreLog(const FastGeNormRange& range, Scratch& scratch,
                                   std::uint64_t first, std::size_t count, float cutoff,
                                   float* rankings, float* stabilities) {
  const FastGeNormInputs& in = range.score;
  const int n = in.genes;
  const int k = in.k;
  const std::size_t genes = static_cast<std::size_t>(n);
  scratch.levels.resize(static_cast<std::size_t>(k - 1) * genes);
  // The cut of the last cutoff asked on this thread (a selection's worst
  // row changes seldom once it is full).
  thread_local float lastCutoff = HUGE_VALF;
  thread_local double lastTotal = 0.0;
  thread_local VarianceCut cut;
  const double total = in.total[n - 1];
  if (std::bit_cast<std::uint32_t>(cutoff) != std::bit_cast<std::uint32_t>(lastCutoff) ||
      std::bit_cast<std::uint64_t>(total) != std::bit_cast<std::uint64_t>(lastTotal)) {
    cut = varianceCut(in, cutoff);
    lastCutoff = cutoff;
    lastTotal = total;
  }
  double* levels = scratch.levels.data();
  const std::uint32_t* leaving = range.trajectory.leaving.data();
  std::uint32_t* c = scratch.members.data();
  unrankCombination(n, k, first, c);
  int changed = 0;  // the first member whose levels are out of date
  std::size_t at = 0;
  for (;;) {
    for (int j = changed; j + 1 < k; ++j) {
      addLevel(in, c[j], j == 0 ? nullptr : levels + static_cast<std::size_t>(j - 1) * genes,
               levels + static_cast<std::size_t>(j) * genes);
    }
    const double* prefix = levels + static_cast<std::size_t>(k - 2) * genes;
    const std::size_t run = std::min<std::size_t>(genes - c[k - 1], count - at);
    const double prefixPairs = fastPrefixPairs(in, c, k);
    for (std::size_t offset = 0; offset < run; offset += kLogLanes) {
      const int used = static_cast<int>(std::min<std::size_t>(kLogLanes, run - offset));
      logBlock(in, leaving, prefix, c, prefixPairs, c[k - 1] + static_cast<std::uint32_t>(offset),
               used, cut, rankings + at + offset, stabilities + at + offset);
    }
    at += run;
    if (at == count) return;
    // The next run: the last member past its end, the next combination
    // grows the highest member that can grow (one below the last).
    c[k - 1] = static_cast<std::uint32_t>(n - 1);
    changed = k - 2;
    while (c[changed] == static_cast<std::uint32_t>(n - k + changed)) --changed;
    nextCombination(n, k, c);
  }
}

// Linear: the dot products of one panel of 6 genes with one block of 8
// combinations (deviation[s * 8 + lane]), sample by sample: 12 accumulators
// kept in registers, each a chain of fused multiply-adds in sample order.
NORMSCAN_AVX2_TARGET inline void panelProduct(const double* panel, const double* deviation,
                                              int samples, __m256d (&dot)[kPanel][2]) {
  static_assert(kPanel == 6, "the kernel below holds 6 genes");
  __m256d a0 = _mm256_setzero_pd(), b0 = a0, a1 = a0, b1 = a0, a2 = a0, b2 = a0;
  __m256d a3 = a0, b3 = a0, a4 = a0, b4 = a0, a5 = a0, b5 = a0;
  for (int s = 0; s < samples; ++s) {
    const __m256d z0 = _mm256_loadu_pd(deviation + s * kLinearLanes);
    const __m256d z1 = _mm256_loadu_pd(deviation + s * kLinearLanes + kWidth);
    const double* l = panel + s * kPanel;
    __m256d x = _mm256_broadcast_sd(l);
    a0 = _mm256_fmadd_pd(x, z0, a0);
    b0 = _mm256_fmadd_pd(x, z1, b0);
    x = _mm256_broadcast_sd(l + 1);
    a1 = _mm256_fmadd_pd(x, z0, a1);
    b1 = _mm256_fmadd_pd(x, z1, b1);
    x = _mm256_broadcast_sd(l + 2);
    a2 = _mm256_fmadd_pd(x, z0, a2);
    b2 = _mm256_fmadd_pd(x, z1, b2);
    x = _mm256_broadcast_sd(l + 3);
    a3 = _mm256_fmadd_pd(x, z0, a3);
    b3 = _mm256_fmadd_pd(x, z1, b3);
    x = _mm256_broadcast_sd(l + 4);
    a4 = _mm256_fmadd_pd(x, z0, a4);
    b4 = _mm256_fmadd_pd(x, z1, b4);
    x = _mm256_broadcast_sd(l + 5);
    a5 = _mm256_fmadd_pd(x, z0, a5);
    b5 = _mm256_fmadd_pd(x, z1, b5);
  }
  dot[0][0] = a0, dot[0][1] = b0, dot[1][0] = a1, dot[1][1] = b1, dot[2][0] = a2, dot[2][1] = b2;
  dot[3][0] = a3, dot[3][1] = b3, dot[4][0] = a4, dot[4][1] = b4, dot[5][0] = a5, dot[5][1] = b5;
}

// fastLog2 of 4 lanes, operation for operation.
NORMSCAN_AVX2_TARGET inline __m256d log2Lanes(__m256d x) {
  const __m256d inRange =
      _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(2.2250738585072014e-308), _CMP_GE_OQ),
                    _mm256_cmp_pd(x, _mm256_set1_pd(1.7976931348623157e308), _CMP_LE_OQ));
  const __m256i bits = _mm256_castpd_si256(x);
  // The biased exponent as a double: its bits under those of 2^52, less 2^52.
  const __m256d biased =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(bits, 52),
                                                        _mm256_set1_epi64x(0x4330000000000000ll))),
                    _mm256_set1_pd(4503599627370496.0));
  __m256d exponent = _mm256_sub_pd(biased, _mm256_set1_pd(1023.0));
  __m256d m = _mm256_castsi256_pd(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000FFFFFFFFFFFFFll)),
                      _mm256_set1_epi64x(0x3FF0000000000000ll)));
  const __m256d high = _mm256_cmp_pd(m, _mm256_set1_pd(kSqrtTwo), _CMP_GT_OQ);
  m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), high);
  exponent = _mm256_blendv_pd(exponent, _mm256_add_pd(exponent, _mm256_set1_pd(1.0)), high);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d t = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
  const __m256d t2 = _mm256_mul_pd(t, t);
  __m256d series = _mm256_set1_pd(fastLog2Coefficient(0));
  for (int i = 1; i < kLog2Terms; ++i) {
    series = _mm256_fmadd_pd(series, t2, _mm256_set1_pd(fastLog2Coefficient(i)));
  }
  __m256d result = _mm256_fmadd_pd(_mm256_mul_pd(t, _mm256_set1_pd(kTwoOverLn2)), series, exponent);
  if (_mm256_movemask_pd(inRange) != 0xF) {
    alignas(32) double in[4], out[4];
    _mm256_store_pd(in, x);
    _mm256_store_pd(out, result);
    for (int l = 0; l < 4; ++l) out[l] = fastLog2(in[l]);
    result = _mm256_load_pd(out);
  }
  return result;
}

// fastLinearDeviation with the samples 4 to a vector (lane i of a vector of
// partial sums is the sum of samples s mod 4 = i; the last S mod 4 samples
// are added one by one, in sample order).
NORMSCAN_AVX2_TARGET inline double linearDeviation(const FastGeNormInputs& in,
                                                   const std::uint32_t* members,
                                                   double* deviation) {
  const int S = in.samples;
  const int k = in.k;
  const std::size_t stride = static_cast<std::size_t>(S);
  const __m256d count = _mm256_set1_pd(static_cast<double>(k));
  __m256d part = _mm256_setzero_pd();
  int s = 0;
  for (; s + kWidth <= S; s += kWidth) {
    __m256d acc = _mm256_setzero_pd();
    for (int q = 0; q < k; ++q) {
      acc = _mm256_add_pd(acc, _mm256_cvtps_pd(_mm_loadu_ps(in.values + members[q] * stride + s)));
    }
    const __m256d z =
        _mm256_sub_pd(log2Lanes(_mm256_div_pd(acc, count)), _mm256_loadu_pd(in.reference + s));
    _mm256_storeu_pd(deviation + s, z);
    part = _mm256_add_pd(part, z);
  }
  alignas(32) double sums[4];
  _mm256_store_pd(sums, part);
  for (; s < S; ++s) {
    double acc = 0.0;
    for (int q = 0; q < k; ++q) acc += static_cast<double>(in.values[members[q] * stride + s]);
    const double z = fastLog2(acc / static_cast<double>(k)) - in.reference[s];
    deviation[s] = z;
    sums[s % 4] += z;
  }
  const double mean = fastQuarterSum(sums) / static_cast<double>(S);
  const __m256d centre = _mm256_set1_pd(mean);
  __m256d squares = _mm256_setzero_pd();
  s = 0;
  for (; s + kWidth <= S; s += kWidth) {
    const __m256d d = _mm256_sub_pd(_mm256_loadu_pd(deviation + s), centre);
    _mm256_storeu_pd(deviation + s, d);
    squares = _mm256_add_pd(squares, _mm256_mul_pd(d, d));
  }
  _mm256_store_pd(sums, squares);
  for (; s < S; ++s) {
    const double d = deviation[s] - mean;
    deviation[s] = d;
    sums[s % 4] += d * d;
  }
  return fastQuarterSum(sums);
}

NORMSCAN_AVX2_TARGET void scoreLinear(const FastGeNormRange& range, Scratch& scratch,
                                      std::uint64_t first, std::size_t count, float cutoff,
                                      float* rankings, float* stabilities) {
  const FastGeNormInputs& in = range.score;
  const int n = in.genes;
  const int S = in.samples;
  const std::size_t samples = static_cast<std::size_t>(S);
  const std::size_t blockSpan = samples * kLinearLanes;  // one block's deviations
  scratch.deviation.resize(kGroup * blockSpan);
  scratch.squares.resize(kGroup * kLinearLanes);
  const int panels = (n + kPanel - 1) / kPanel;
  const __m256d factor = _mm256_set1_pd(in.sampleFactor);
  const __m256d two = _mm256_set1_pd(2.0);

  std::uint32_t* members = scratch.members.data();
  unrankCombination(n, in.k, first, members);
  const std::size_t last = static_cast<std::size_t>(n - 1);
  std::size_t index[kGroup * kLinearLanes];  // each lane's place in the range
  std::size_t done = 0;
  while (done < count) {
    // Up to kGroup blocks of 8 combinations, each combination past the
    // cutoff scored on its own and left out; lanes past the last combination
    // get a zero deviation and are never written out.
    std::fill(scratch.deviation.begin(), scratch.deviation.end(), 0.0);
    std::fill(scratch.squares.begin(), scratch.squares.end(), 0.0);
    std::size_t taken = 0;
    for (; taken < kGroup * kLinearLanes && done < count; ++done) {
      if (done > 0) nextCombination(n, in.k, members);
      double* single = scratch.single.data();
      const double squares = linearDeviation(in, members, single);
      FastGeNormScore past;
      if (cutoff < HUGE_VALF &&
          fastPastCutoff(in, fastLinearFromDot(in, last, squares, fastLinearDot(in, last, single)),
                         cutoff, past)) {
        rankings[done] = past.ranking;
        stabilities[done] = static_cast<float>(past.stability);
        continue;
      }
      const std::size_t b = taken / kLinearLanes;
      const std::size_t lane = taken % kLinearLanes;
      scratch.squares[b * kLinearLanes + lane] = squares;
      double* block = scratch.deviation.data() + b * blockSpan;
      for (std::size_t s = 0; s < samples; ++s) block[s * kLinearLanes + lane] = single[s];
      index[taken++] = done;
    }
    const int blocks = static_cast<int>((taken + kLinearLanes - 1) / kLinearLanes);

    Lanes<2> lanes[kGroup];
    __m256d squares[kGroup][2];
    for (int b = 0; b < blocks; ++b) {
      lanes[b].start();
      for (int v = 0; v < 2; ++v) {
        squares[b][v] = _mm256_loadu_pd(scratch.squares.data() + b * kLinearLanes + v * kWidth);
      }
    }
    // The panels from the last step back, each block's steps in that order.
    for (int p = panels - 1; p >= 0; --p) {
      const double* panel = range.panels.data() + static_cast<std::size_t>(p) * samples * kPanel;
      const int steps = std::min(kPanel, n - p * kPanel);
      for (int b = 0; b < blocks; ++b) {
        __m256d dot[kPanel][2];
        panelProduct(panel, scratch.deviation.data() + b * blockSpan, S, dot);
        for (int i = steps - 1; i >= 0; --i) {
          const int a = p * kPanel + i;
          const __m256d gene = _mm256_broadcast_sd(in.centredSquares + a);
          __m256d root[2];
          for (int v = 0; v < 2; ++v) {
            root[v] = _mm256_sqrt_pd(nonNegative(_mm256_mul_pd(
                _mm256_sub_pd(_mm256_add_pd(gene, squares[b][v]), _mm256_mul_pd(two, dot[i][v])),
                factor)));
          }
          lanes[b].add(in, a, root);
        }
      }
    }
    for (int b = 0; b < blocks; ++b) {
      const std::size_t at = static_cast<std::size_t>(b) * kLinearLanes;
      const int used = static_cast<int>(std::min<std::size_t>(kLinearLanes, taken - at));
      lanes[b].finish(in, used, rankings, stabilities, index + at);
    }
  }
}

}  // namespace

NORMSCAN_AVX2_TARGET void fastGeNormProducts(const FastGeNormRange& range, const double* deviation,
                                             int blocks, double* out) {
  const int n = range.score.genes;
  const int S = range.score.samples;
  const std::size_t blockSpan = static_cast<std::size_t>(S) * kLinearLanes;
  const std::size_t width = static_cast<std::size_t>(blocks) * kLinearLanes;
  const int panels = (n + kPanel - 1) / kPanel;
  for (int first = 0; first < blocks; first += kGroup) {
    const int last = std::min(blocks, first + kGroup);
    for (int p = panels - 1; p >= 0; --p) {
      const double* panel =
          range.panels.data() + static_cast<std::size_t>(p) * static_cast<std::size_t>(S) * kPanel;
      const int steps = std::min(kPanel, n - p * kPanel);
      for (int b = first; b < last; ++b) {
        __m256d dot[kPanel][2];
        panelProduct(panel, deviation + static_cast<std::size_t>(b) * blockSpan, S, dot);
        for (int i = steps - 1; i >= 0; --i) {
          double* row = out + static_cast<std::size_t>(p * kPanel + i) * width +
                        static_cast<std::size_t>(b) * kLinearLanes;
          _mm256_storeu_pd(row, dot[i][0]);
          _mm256_storeu_pd(row + kWidth, dot[i][1]);
        }
      }
    }
  }
}

NORMSCAN_AVX2_TARGET void scoreFastGeNormRangeWithin(const FastGeNormRange& range,
                                                     std::uint64_t first, std::size_t count,
                                                     float* rankings, float* stabilities,
                                                     float cutoff) {
  if (count == 0) return;
  const FastGeNormInputs& in = range.score;
  thread_local Scratch scratch;
  scratch.single.resize(static_cast<std::size_t>(in.samples));
  scratch.members.resize(static_cast<std::size_t>(in.k));
  if (in.scale == Scale::Ct) {
    scoreLog(range, scratch, first, count, cutoff, rankings, stabilities);
  } else {
    scoreLinear(range, scratch, first, count, cutoff, rankings, stabilities);
  }
}

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

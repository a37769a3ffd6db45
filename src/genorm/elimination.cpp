#include "genorm/elimination.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "numeric/deviations.hpp"

namespace normscan::genorm {

namespace {

// A sum that values enter and leave, kept as an unevaluated pair of
// doubles (hi + lo, |lo| at most half a unit in the last place of hi) so
// that taking a value out again leaves the sum as the members' own to
// about 2^-100 of the largest total it has held: the double it gives is
// the exact sum of the members, rounded, but for that, where a sum formed
// afresh would carry a rounding error of its own at every addition.
// Infinities and NaNs are counted apart, so that one leaving restores the
// finite sum: the value is NaN while a NaN, or both infinities, are in.
class RunningSum {
 public:
  void add(double x) {
    if (std::isfinite(x)) {
      addFinite(x);
    } else {
      ++(std::isnan(x) ? nans_ : x > 0 ? positive_ : negative_);
    }
  }
  void remove(double x) {
    if (std::isfinite(x)) {
      addFinite(-x);
    } else {
      --(std::isnan(x) ? nans_ : x > 0 ? positive_ : negative_);
    }
  }
  void add(const RunningSum& o) {
    addFinite(o.hi_);
    addFinite(o.lo_);
    nans_ += o.nans_;
    positive_ += o.positive_;
    negative_ += o.negative_;
  }
  double value() const {
    if (nans_ > 0 || (positive_ > 0 && negative_ > 0)) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (positive_ > 0) return std::numeric_limits<double>::infinity();
    if (negative_ > 0) return -std::numeric_limits<double>::infinity();
    return hi_;
  }

 private:
  // Knuth's two-sum of hi and x, its error added to lo, then renormalised.
  void addFinite(double x) {
    const double s = hi_ + x;
    const double back = s - x;
    const double error = (hi_ - back) + (x - (s - back));
    const double lo = lo_ + error;
    hi_ = s + lo;
    lo_ = lo - (hi_ - s);
  }
  double hi_ = 0.0;
  double lo_ = 0.0;
  std::uint32_t nans_ = 0;
  std::uint32_t positive_ = 0;
  std::uint32_t negative_ = 0;
};

// Every gene's sum of its deviations against all the others: row i of the
// triangle gives gene i its entries and each j > i the entry (i, j). Rows
// are summed on their own and columns in fixed chunks of genes, each chunk
// down the rows in order, so the sums do not depend on the threads.
std::vector<RunningSum> deviationSums(const PairDeviations& deviation) {
  const std::size_t n = deviation.genes();
  std::vector<RunningSum> rows(n), columns(n);
  constexpr std::size_t kChunk = 256;
  const std::int64_t chunks = static_cast<std::int64_t>((n + kChunk - 1) / kChunk);
  const bool parallel = n >= 512;
#pragma omp parallel if (parallel)
  {
#pragma omp for schedule(dynamic, 8) nowait
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(n); ++i) {
      const std::size_t g = static_cast<std::size_t>(i);
      const double* row = deviation.row(g);
      for (std::size_t j = g + 1; j < n; ++j) rows[g].add(row[j - g - 1]);
    }
#pragma omp for schedule(dynamic, 1)
    for (std::int64_t c = 0; c < chunks; ++c) {
      const std::size_t from = static_cast<std::size_t>(c) * kChunk;
      const std::size_t to = std::min(n, from + kChunk);
      for (std::size_t i = 0; i + 1 < to; ++i) {
        const double* row = deviation.row(i);
        for (std::size_t j = std::max(from, i + 1); j < to; ++j) columns[j].add(row[j - i - 1]);
      }
    }
  }
  for (std::size_t g = 0; g < n; ++g) rows[g].add(columns[g]);
  return rows;
}

}  // namespace

GeNormAnalysis analyseGeNorm(const double* log2Values, int genes, int samples) {
  if (genes < 2) return {};
  return analyseGeNorm(PairDeviations(log2Values, genes, samples), log2Values, genes, samples);
}

GeNormAnalysis analyseGeNorm(const PairDeviations& deviation, const double* log2Values, int genes,
                             int samples) {
  GeNormAnalysis out;
  if (genes < 2) return out;
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  // Each gene's sum of deviations over the set and each sample's sum of
  // log2 values over it: a leaving gene's entries are taken out, so a step
  // costs genes + samples instead of a sum over the whole set.
  std::vector<RunningSum> sums = deviationSums(deviation);
  std::vector<RunningSum> values(S);
  for (std::size_t g = 0; g < n; ++g) {
    const double* row = log2Values + g * S;
    for (std::size_t s = 0; s < S; ++s) values[s].add(row[s]);
  }
  std::vector<std::uint32_t> members(n);
  for (std::uint32_t j = 0; j < n; ++j) members[j] = j;
  std::vector<double> m(n, 0.0);
  std::vector<double> nfBefore(S);
  std::vector<double> ratio(S);
  for (std::size_t s = 0; s < S; ++s) nfBefore[s] = values[s].value() / static_cast<double>(genes);
  for (int left = genes; left >= 2; --left) {
    // M_j: the mean of gene j's deviations against the other genes of the set.
    // One pass: every M, their sum in index order and the largest (the
    // earlier on ties; NaN beats every number).
    const double others = static_cast<double>(left - 1);
    GeNormStep step;
    step.genesLeft = left;
    double sum = 0.0;
    std::uint32_t pick = members[0];
    for (const std::uint32_t j : members) {
      const double mj = sums[j].value() / others;
      m[j] = mj;
      sum += mj;
      if (!std::isnan(m[pick]) && (std::isnan(mj) || mj > m[pick])) pick = j;
    }
    if (left == genes) out.initialM = m;
    step.meanM = sum / static_cast<double>(left);
    step.removed = pick;
    step.removedM = m[step.removed];
    if (left == 2) {
      // Both genes leave: in table order.
      step.alsoRemoved = members[0] == step.removed ? members[1] : members[0];
      if (step.alsoRemoved < step.removed) std::swap(step.removed, step.alsoRemoved);
      out.steps.push_back(step);
      break;
    }
    const std::size_t r = step.removed;
    const auto at = std::find(members.begin(), members.end(), step.removed);
    // The genes before r read column r of the triangle, one row each (the
    // next rows' entries are fetched ahead), the genes after it row r.
    const std::size_t before = static_cast<std::size_t>(at - members.begin());
    for (std::size_t k = 0; k < before; ++k) {
      if (k + 16 < before) __builtin_prefetch(&deviation(members[k + 16], r));
      sums[members[k]].remove(deviation(members[k], r));
    }
    const double* own = deviation.row(r);
    for (std::size_t k = before + 1; k < members.size(); ++k) {
      sums[members[k]].remove(own[members[k] - r - 1]);
    }
    members.erase(at);
    const double* row = log2Values + r * S;
    for (std::size_t s = 0; s < S; ++s) values[s].remove(row[s]);
    // log2 NF of the set left: the mean of its genes' log2 values.
    for (std::size_t s = 0; s < S; ++s) {
      const double nfAfter = values[s].value() / static_cast<double>(left - 1);
      ratio[s] = nfAfter - nfBefore[s];
      nfBefore[s] = nfAfter;
    }
    step.v = sampleDeviation(ratio.data(), S);
    out.steps.push_back(step);
  }
  return out;
}

int geNormOptimalNumber(const std::vector<GeNormStep>& steps, double vCutoff) {
  int best = 0;
  for (const GeNormStep& step : steps) {
    // This step's v is V(n/n+1) for n = genesLeft - 1.
    const int n = step.genesLeft - 1;
    if (n >= 2 && step.v < vCutoff && (best == 0 || n < best)) best = n;
  }
  return best;
}

std::vector<double> geNormEliminationValues(const GeNormAnalysis& analysis, int genes) {
  std::vector<double> out(static_cast<std::size_t>(genes), 0.0);
  for (const GeNormStep& step : analysis.steps) {
    out[step.removed] = step.genesLeft;
    if (step.alsoRemoved != kNoGene) out[step.alsoRemoved] = step.genesLeft;
  }
  return out;
}

}  // namespace normscan::genorm

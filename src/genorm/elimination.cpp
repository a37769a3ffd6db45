#include "genorm/elimination.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "numeric/deviations.hpp"
#include "numeric/pair_blocks.hpp"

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

namespace {

// The elimination from each gene's sum of deviations over the whole set:
// removeLeaving(r, members, at) takes gene r's deviations out of the sums
// of the other members (members[at] == r, still in the list).
template <class RemoveLeaving>
GeNormAnalysis eliminate(std::vector<RunningSum> sums, const double* log2Values, int genes,
                         int samples, RemoveLeaving&& removeLeaving) {
  GeNormAnalysis out;
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  // Each sample's sum of log2 values over the set: a leaving gene's
  // entries are taken out, so a step costs genes + samples instead of a
  // sum over the whole set.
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
    removeLeaving(r, members, static_cast<std::size_t>(at - members.begin()), m, sums);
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

}  // namespace

GeNormAnalysis analyseGeNorm(const PairDeviations& deviation, const double* log2Values, int genes,
                             int samples) {
  if (genes < 2) return {};
  const auto removeLeaving = [&deviation](std::size_t r, const std::vector<std::uint32_t>& members,
                                          std::size_t before, const std::vector<double>&,
                                          std::vector<RunningSum>& sums) {
    // The genes before r read column r of the triangle, one row each (the
    // next rows' entries are fetched ahead), the genes after it row r.
    for (std::size_t k = 0; k < before; ++k) {
      if (k + 16 < before) __builtin_prefetch(&deviation(members[k + 16], r));
      sums[members[k]].remove(deviation(members[k], r));
    }
    const double* own = deviation.row(r);
    for (std::size_t k = before + 1; k < members.size(); ++k) {
      sums[members[k]].remove(own[members[k] - r - 1]);
    }
  };
  return eliminate(deviationSums(deviation), log2Values, genes, samples, removeLeaving);
}

GeNormAnalysis analyseGeNormInBlocks(const double* log2Values, int genes, int samples,
                                     int blockGenes) {
  if (genes < 2) return {};
  PairBlocks blocks(log2Values, genes, samples);
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t block = static_cast<std::size_t>(std::max(1, blockGenes));
  const bool parallel = n >= 512;
  // Every gene's sum over its row, the triangle a block of rows at a time:
  // row g's entries k > g go to g's sum, then each column's entries of the
  // block to that column's gene, so that each sum is formed on one thread
  // in a fixed order.
  std::vector<RunningSum> sums(n);
  std::vector<double> rows;
  std::vector<std::uint32_t> chosen;
  for (std::size_t from = 0; from < n; from += block) {
    const std::size_t to = std::min(n, from + block);
    chosen.clear();
    for (std::size_t g = from; g < to; ++g) chosen.push_back(static_cast<std::uint32_t>(g));
    blocks.deviations(chosen, rows, from);
#pragma omp parallel if (parallel)
    {
#pragma omp for schedule(static)
      for (std::int64_t i = 0; i < static_cast<std::int64_t>(to - from); ++i) {
        const std::size_t g = from + static_cast<std::size_t>(i);
        const double* row = rows.data() + static_cast<std::size_t>(i) * n;
        for (std::size_t k = g + 1; k < n; ++k) sums[g].add(row[k]);
      }
#pragma omp for schedule(static)
      for (std::int64_t c = static_cast<std::int64_t>(from) + 1; c < static_cast<std::int64_t>(n);
           ++c) {
        const std::size_t k = static_cast<std::size_t>(c);
        for (std::size_t g = from; g < std::min(to, k); ++g) sums[k].add(rows[(g - from) * n + k]);
      }
    }
  }
  // A leaving gene's row is made again from the data. The genes of the
  // largest M are the likely next to leave, so the rows of the `block`
  // largest are made at once (one matrix product) and kept until a gene
  // outside them leaves; the columns shrink to the genes left from time to
  // time.
  // Where the M lie close and trade places the rows made ahead go unused:
  // each batch takes twice as many rows as the last one served steps (at
  // least one, at most `block`), so a step costs at most about two rows.
  std::vector<std::size_t> slot(n, SIZE_MAX);
  std::size_t served = block;
  const auto removeLeaving = [&](std::size_t r, const std::vector<std::uint32_t>& members,
                                 std::size_t at, const std::vector<double>& m,
                                 std::vector<RunningSum>& out) {
    if (slot[r] == SIZE_MAX) {
      for (const std::uint32_t g : chosen) slot[g] = SIZE_MAX;
      if (members.size() * 4 < blocks.columns().size() * 3) blocks.keepColumns(members);
      chosen.assign(members.begin(), members.end());
      const std::size_t take =
          std::min({block, chosen.size(), std::max<std::size_t>(1, 2 * served)});
      served = 0;
      // In the order of the pick: NaN first, then the largest, the
      // earlier gene on ties, so that r is the first.
      const auto larger = [&m](std::uint32_t a, std::uint32_t b) {
        const bool nanA = std::isnan(m[a]), nanB = std::isnan(m[b]);
        if (nanA != nanB) return nanA;
        if (!nanA && m[a] != m[b]) return m[a] > m[b];
        return a < b;
      };
      std::partial_sort(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(take),
                        chosen.end(), larger);
      chosen.resize(take);
      for (std::size_t i = 0; i < chosen.size(); ++i) slot[chosen[i]] = i;
      blocks.deviations(chosen, rows);
    }
    ++served;
    const double* row = rows.data() + slot[r] * blocks.columns().size();
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (k != at) out[members[k]].remove(row[blocks.position(members[k])]);
    }
  };
  return eliminate(std::move(sums), log2Values, genes, samples, removeLeaving);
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

/*
 * Turns several measures' values for the same items into ranks, one combined rank per item and a
 * matrix of rank correlations. combineRankings ranks each measure, takes combinedRank over an
 * item's row and spearman over pairs of measures. RankCorrelation gathers the sums behind rho and
 * can also be fed item by item.
 */
#include "combined/ranks.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace normscan::combined {

double combinedRank(const double* ranks, int measures) {
  double logs = 0.0;
  int counted = 0;
  for (int m = 0; m < measures; ++m) {
    // A NaN rank leaves both the sum and the divisor: ranks 1, 4 and NaN give exp((0 + ln 4) / 2)
    // = 2. With nothing counted, 0 / 0 makes the result NaN.
    if (std::isnan(ranks[m])) continue;
    logs += std::log(ranks[m]);
    ++counted;
  }
  return std::exp(logs / static_cast<double>(counted));
}

void RankCorrelation::Sum::add(double x) {
  // Neumaier's compensated sum.
  const double t = value + x;
  // The smaller operand loses its low digits in t, so the branch recovers them from the larger:
  // 1e16 + 1 stays 1e16 and carry takes the 1.
  if (std::fabs(value) >= std::fabs(x)) {
    carry += (value - t) + x;
  } else {
    carry += (x - t) + value;
  }
  value = t;
}

// The count is that of the whole list, even for an accumulator fed only a part, because merge adds
// sums that must share one centre.
RankCorrelation::RankCorrelation(std::uint64_t count)
    : center_((static_cast<double>(count) + 1.0) / 2.0) {}

void RankCorrelation::add(double rankA, double rankB) {
  const double a = rankA - center_;
  const double b = rankB - center_;
  aa_.add(a * a);
  bb_.add(b * b);
  ab_.add(a * b);
}

void RankCorrelation::merge(const RankCorrelation& other) {
  // Value and carry go in separately, so the other part's compensation isn't rounded away.
  aa_.add(other.aa_.value);
  aa_.add(other.aa_.carry);
  bb_.add(other.bb_.value);
  bb_.add(other.bb_.carry);
  ab_.add(other.ab_.value);
  ab_.add(other.ab_.carry);
}

double RankCorrelation::rho() const {
  const double spread = std::sqrt(aa_.total() * bb_.total());
  // The negated test catches a NaN spread as well as zero.
  if (!(spread > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  return ab_.total() / spread;
}

double spearman(const std::vector<double>& ranksA, const std::vector<double>& ranksB) {
  RankCorrelation sums(ranksA.size());
  for (std::size_t i = 0; i < ranksA.size(); ++i) sums.add(ranksA[i], ranksB[i]);
  return sums.rho();
}

CombinedRanking combineRankings(const std::vector<RankedMeasure>& measures, std::size_t items) {
  CombinedRanking out;
  const std::size_t M = measures.size();
  out.items = items;
  out.measures = M;
  out.ranks.resize(items * M);
  out.flagged.assign(items, 0);
  std::vector<std::vector<double>> perMeasure(M);
  for (std::size_t m = 0; m < M; ++m) {
    if (measures[m].values == nullptr) {
      perMeasure[m].assign(items, std::numeric_limits<double>::quiet_NaN());
      for (std::size_t i = 0; i < items; ++i) out.ranks[i * M + m] = perMeasure[m][i];
      continue;
    }
    perMeasure[m] = averageRanks(measures[m].values, items, measures[m].better);
    for (std::size_t i = 0; i < items; ++i) {
      out.ranks[i * M + m] = perMeasure[m][i];
      if (std::isnan(measures[m].values[i])) out.flagged[i] = 1;
    }
  }
  out.combined.resize(items);
  for (std::size_t i = 0; i < items; ++i) {
    out.combined[i] = combinedRank(out.ranks.data() + i * M, static_cast<int>(M));
  }
  out.order.resize(items);
  std::iota(out.order.begin(), out.order.end(), 0u);
  // Ranks are NaN only for left-out measures, so the combined values are NaN for all items or none
  // and the comparison stays a valid order. Ties keep item order.
  std::stable_sort(out.order.begin(), out.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return out.combined[a] < out.combined[b];
  });
  out.agreement.assign(M * M, 1.0);
  for (std::size_t a = 0; a < M; ++a) {
    if (measures[a].values == nullptr) out.agreement[a * M + a] = NAN;
    for (std::size_t b = a + 1; b < M; ++b) {
      const double rho = measures[a].values == nullptr || measures[b].values == nullptr
                             ? std::numeric_limits<double>::quiet_NaN()
                             : spearman(perMeasure[a], perMeasure[b]);
      out.agreement[a * M + b] = rho;
      out.agreement[b * M + a] = rho;
    }
  }
  return out;
}

}  // namespace normscan::combined

// What needs several measures: each measure's ranks, the combined rank and
// the agreement between the measures' rankings. Generic over lists of
// per-item values (genes, or combinations) with an order per measure.
//
// Ranks run from 1 (the best); tied values share the mean of their places;
// a NaN value ranks after every number (NaNs tie among themselves), and
// the item is flagged. The combined rank of an item is the geometric mean
// of its ranks over the measures; the agreement of two measures is
// Spearman's rho, the Pearson correlation of their ranks.
//
// Lists too long to hold twice (every combination of a large table) are
// ranked from one sorted copy per measure: sortValues sorts the values in
// place, rankOf gives any value's rank among them by bisection, and
// RankCorrelation sums the rank products as the items stream past.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <normscan/analyses.hpp>
#include <vector>

namespace normscan::combined {

enum class Better { Lower, Higher };

// Two keys ranked together: first, then second among equal firsts (geNorm's
// combinations: their Ranking, then their Stability). Missing when first
// is NaN; a NaN second sorts after every number.
struct KeyPair {
  float first = 0.0f;
  float second = 0.0f;
};

inline bool isMissing(float v) { return std::isnan(v); }
inline bool isMissing(double v) { return std::isnan(v); }
inline bool isMissing(const KeyPair& v) { return std::isnan(v.first); }

// Ascending order of values that are not missing.
inline bool ascending(float a, float b) { return a < b; }
inline bool ascending(double a, double b) { return a < b; }
inline bool ascending(const KeyPair& a, const KeyPair& b) {
  if (a.first < b.first) return true;
  if (b.first < a.first) return false;
  if (std::isnan(a.second)) return false;
  return std::isnan(b.second) || a.second < b.second;
}

// Sorts [first, first + count) ascending with `less`, in place, on all
// threads for long ranges (quicksort with the parts as tasks). Equal
// values may end in any order.
template <class T, class Less>
void sortTask(T* lo, T* hi, Less less, int depth) {
  constexpr std::ptrdiff_t kSerial = std::ptrdiff_t{1} << 16;
  while (hi - lo > kSerial && depth > 0) {
    // The median of three as pivot; the middle part (equal to it) is done.
    T a = lo[0], b = lo[(hi - lo) / 2], c = hi[-1];
    if (less(b, a)) std::swap(a, b);
    if (less(c, b)) std::swap(b, c);
    if (less(b, a)) std::swap(a, b);
    const T pivot = b;
    T* below = std::partition(lo, hi, [&](const T& x) { return less(x, pivot); });
    T* above = std::partition(below, hi, [&](const T& x) { return !less(pivot, x); });
    --depth;
#pragma omp task firstprivate(lo, below, depth, less)
    sortTask(lo, below, less, depth);
    lo = above;
  }
  std::sort(lo, hi, less);
}

template <class T, class Less>
void parallelSort(T* first, std::size_t count, Less less) {
  constexpr std::size_t kParallel = std::size_t{1} << 20;
  if (count < kParallel || omp_get_max_threads() < 2) {
    std::sort(first, first + count, less);
    return;
  }
#pragma omp parallel
#pragma omp single nowait
  sortTask(first, first + count, less, 48);
}

// One measure's values in ascending order, the missing ones taken out.
template <class T>
struct SortedValues {
  std::vector<T> values;      // ascending, no missing value
  std::uint64_t missing = 0;  // how many were missing
  Better better = Better::Lower;
  std::uint64_t count() const { return values.size() + missing; }
};

// Sorts the values (taking them over; no copy is made).
template <class T>
SortedValues<T> sortValues(std::vector<T> values, Better better) {
  SortedValues<T> out;
  out.better = better;
  const auto kept =
      std::partition(values.begin(), values.end(), [](const T& v) { return !isMissing(v); });
  out.missing = static_cast<std::uint64_t>(values.end() - kept);
  values.erase(kept, values.end());
  parallelSort(values.data(), values.size(),
               [](const T& a, const T& b) { return ascending(a, b); });
  out.values = std::move(values);
  return out;
}

// The rank `value` has among the sorted values (it need not be one of them;
// when it is, its own place counts among the ties).
template <class T>
double rankOf(const SortedValues<T>& sorted, const T& value) {
  const double valid = static_cast<double>(sorted.values.size());
  if (isMissing(value)) return valid + (static_cast<double>(sorted.missing) + 1.0) / 2.0;
  const auto less = [](const T& a, const T& b) { return ascending(a, b); };
  const auto lower = std::lower_bound(sorted.values.begin(), sorted.values.end(), value, less);
  // Ties are few: a short scan past them, a bisection only for long runs.
  auto upper = lower;
  const auto end = sorted.values.end();
  for (int step = 0; step < 8 && upper != end && !less(value, *upper); ++step) ++upper;
  if (upper != end && !less(value, *upper)) upper = std::upper_bound(upper, end, value, less);
  const double ties = static_cast<double>(upper - lower);
  const double before = sorted.better == Better::Lower
                            ? static_cast<double>(lower - sorted.values.begin())
                            : static_cast<double>(sorted.values.end() - upper);
  // When the value is not among them it takes the place after the better ones.
  return before + (ties > 0.0 ? (ties + 1.0) / 2.0 : 1.0);
}

// The average ranks of a list held in memory.
template <class T>
std::vector<double> averageRanks(const T* values, std::size_t count, Better better) {
  const SortedValues<T> sorted = sortValues(std::vector<T>(values, values + count), better);
  std::vector<double> ranks(count);
  for (std::size_t i = 0; i < count; ++i) ranks[i] = rankOf(sorted, values[i]);
  return ranks;
}

// The geometric mean of an item's ranks over `measures` measures; a NaN
// rank (a measure left out) takes no part.
double combinedRank(const double* ranks, int measures);

// Spearman's rho of two rankings of the same `count` items, from their
// ranks as they come: sums of the ranks' deviations from the mean rank
// (count + 1) / 2, compensated, so that billions of items keep their
// digits. Accumulators of parts of the list can be merged.
class RankCorrelation {
 public:
  explicit RankCorrelation(std::uint64_t count);
  void add(double rankA, double rankB);
  void merge(const RankCorrelation& other);
  double rho() const;  // NaN when a ranking has no spread

 private:
  struct Sum {
    double value = 0.0;
    double carry = 0.0;
    void add(double x);
    double total() const { return value + carry; }
  };
  double center_;
  Sum aa_, bb_, ab_;
};

double spearman(const std::vector<double>& ranksA, const std::vector<double>& ranksB);

// One measure of a list held in memory.
struct RankedMeasure {
  const double* values = nullptr;  // one per item; none: the measure is left out (NaN ranks)
  Better better = Better::Lower;
};

using CombinedRanking = normscan::CombinedRanking;

CombinedRanking combineRankings(const std::vector<RankedMeasure>& measures, std::size_t items);

}  // namespace normscan::combined

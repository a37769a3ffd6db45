// BestKeeper's descriptive statistics as the method publishes them, in
// double precision on the Ct (log2) scale: per gene its count, geometric
// and arithmetic mean, minimum and maximum, SD (the mean absolute deviation
// from the arithmetic mean), CV = 100 SD / arithmetic mean, the minimum and
// maximum as x-fold changes from the geometric mean (-2^(gm - min) and
// 2^(max - gm)), SD as an x-fold change (2^SD), and its Pearson correlation
// with the BestKeeper index (per sample, the geometric mean of the index
// genes' values) with r^2, the regression line gene = intercept + slope *
// index and the two-sided p-value of r (Student's t, n - 2 degrees of
// freedom). A gene whose SD exceeds the limit (1 by default) is
// inconsistent; the method advises leaving such genes out of the index.
#pragma once

#include <cstdint>
#include <vector>

namespace normscan::bestkeeper {

inline constexpr double kDefaultSdLimit = 1.0;

struct Descriptive {
  int n = 0;        // values
  double gm = 0.0;  // geometric mean (NaN when a value is negative)
  double am = 0.0;  // arithmetic mean
  double min = 0.0;
  double max = 0.0;
  double sd = 0.0;       // mean absolute deviation from am
  double cv = 0.0;       // 100 sd / am, in percent
  double minFold = 0.0;  // -2^(gm - min)
  double maxFold = 0.0;  // 2^(max - gm)
  double sdFold = 0.0;   // 2^sd
};

struct GeneStatistics {
  Descriptive values;
  double r = 0.0;  // Pearson correlation with the index
  double r2 = 0.0;
  double slope = 0.0;  // gene = intercept + slope * index
  double intercept = 0.0;
  double p = 0.0;             // two-sided p-value of r
  bool inconsistent = false;  // sd > the limit
};

struct Statistics {
  double sdLimit = kDefaultSdLimit;
  bool excludeInconsistent = false;
  std::vector<GeneStatistics> genes;      // table order
  std::vector<std::uint32_t> indexGenes;  // the genes the index is made of
  std::vector<double> index;              // per sample; NaN when no gene is in it
  Descriptive indexValues;                // the index's own statistics
};

// The statistics of log2 values (row-major, gene g, sample s at
// g * samples + s; Ct values as they are, linear quantities through log2).
// The index is made of every gene, or with excludeInconsistent of the genes
// with sd <= sdLimit only (the correlations are then with that index, for
// every gene).
Statistics bestKeeperStatistics(const double* log2Values, int genes, int samples,
                                double sdLimit = kDefaultSdLimit, bool excludeInconsistent = false);

// The descriptive statistics of count values.
Descriptive describe(const double* x, int count);

}  // namespace normscan::bestkeeper

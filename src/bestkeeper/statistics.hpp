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
#include <normscan/analyses.hpp>
#include <vector>

#include "bestkeeper/model.hpp"

namespace normscan::bestkeeper {

inline constexpr double kDefaultSdLimit = 1.0;

using Descriptive = BestKeeperDescriptive;
using GeneStatistics = BestKeeperGene;
using Statistics = BestKeeperStatistics;

// The statistics of log2 values (row-major, gene g, sample s at
// g * samples + s; Ct values as they are, linear quantities through log2).
// The index is made of every gene, or with excludeInconsistent of the genes
// with sd <= sdLimit only (the correlations are then with that index, for
// every gene); per sample the geometric mean of their values, or with
// IndexMean::Arithmetic (the log2 of linear quantities) the mean.
Statistics bestKeeperStatistics(const double* log2Values, int genes, int samples,
                                double sdLimit = kDefaultSdLimit, bool excludeInconsistent = false,
                                IndexMean indexMean = IndexMean::Geometric);

// The descriptive statistics of count values.
Descriptive describe(const double* x, int count);

}  // namespace normscan::bestkeeper

// geNorm as it is published, in double precision on the log2 scale: the
// stepwise elimination with each step's mean M, the pairwise variation
// V(n-1/n) of the normalisation factors of consecutive steps, and the
// optimal number of genes for a cut-off on V.
//
// M_j over a set of n genes is the mean, over the n - 1 other genes of the
// set, of the sample standard deviation of the log2 ratios of j and that
// gene. The positional path's single-gene Stability column is the same
// elimination in single precision with the zero self-pair counted in each
// mean: its value at a step with n genes is this mean M times (n - 1) / n.
#pragma once

#include <cstdint>
#include <normscan/analyses.hpp>
#include <vector>

#include "numeric/deviations.hpp"

namespace normscan::genorm {

inline constexpr int kDefaultBlockGenes = 256;

// The elimination of a table of log2 values, row-major: gene g, sample s at
// g * samples + s (Ct values as they are; linear quantities taken to log2,
// numeric/scale.hpp). Fewer than two genes give no steps. A NaN M counts as
// the largest, so such a gene leaves first.
GeNormAnalysis analyseGeNorm(const double* log2Values, int genes, int samples);

// The same from the table's pairwise deviations, built once where delta-Ct
// reads them too. Each step takes the leaving gene's deviations out of the
// other genes' sums (kept to about 2^-100, see elimination.cpp), so the
// elimination costs genes^2 after the table, and every M is the exact mean
// of the set's deviations, rounded.
GeNormAnalysis analyseGeNorm(const PairDeviations& deviation, const double* log2Values, int genes,
                             int samples);

// The optimal number of genes: the smallest n >= 2 with V(n/n+1) below the
// cut-off (V(n/n+1) is the v of the step with n + 1 genes left); 0 when no
// V is below it.
// The same without the pairwise table, for tables too large for it: every
// row of deviations made from the data (numeric/pair_blocks.hpp) when its
// gene's sum is formed and again when the gene leaves, `blockGenes` rows at
// a time. Memory grows as genes x (samples + blockGenes), time as genes^2 x
// samples. A different arithmetic from the table's: M and V agree with it
// to about 1e-12 relative, and the order of the elimination is the same
// but where two M are that close.
GeNormAnalysis analyseGeNormInBlocks(const double* log2Values, int genes, int samples,
                                     int blockGenes = kDefaultBlockGenes);

int geNormOptimalNumber(const std::vector<GeNormStep>& steps, double vCutoff);

inline constexpr double kDefaultVCutoff = 0.15;

// Each gene's place in the elimination for a ranking (lower is more
// stable): the number of genes left when it was removed, so the two genes
// of the last step share the value 2.
std::vector<double> geNormEliminationValues(const GeNormAnalysis& analysis, int genes);

}  // namespace normscan::genorm

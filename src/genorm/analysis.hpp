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
#include <limits>
#include <vector>

namespace normscan {

// Marks "no gene" in a step's second removed gene.
inline constexpr std::uint32_t kNoGene = std::numeric_limits<std::uint32_t>::max();

// One step of the elimination, the set holding genesLeft genes.
struct GeNormStep {
  int genesLeft = 0;
  double meanM = 0.0;                   // the mean of M_j over the genes of the set
  double removedM = 0.0;                // M of the gene removed (the largest)
  std::uint32_t removed = 0;            // the gene removed: the largest M, the earlier on ties
  std::uint32_t alsoRemoved = kNoGene;  // the last step (two genes): the other gene
  // V(n-1/n): the sample standard deviation over the samples of
  // log2(NF_{n-1} / NF_n), NF_n the geometric mean of the set's linear
  // quantities (the mean of their log2 values); NaN on the last step.
  double v = std::numeric_limits<double>::quiet_NaN();
};

struct GeNormAnalysis {
  // Every gene's M over the whole table (the first step's set).
  std::vector<double> initialM;
  // From all genes down to two: genes - 1 steps in elimination order. On
  // the last step both genes leave, in table order (removed, alsoRemoved).
  std::vector<GeNormStep> steps;
};

// The elimination of a table of log2 values, row-major: gene g, sample s at
// g * samples + s (Ct values as they are; linear quantities taken to log2,
// numeric/scale.hpp). Fewer than two genes give no steps. A NaN M counts as
// the largest, so such a gene leaves first.
GeNormAnalysis analyseGeNorm(const double* log2Values, int genes, int samples);

// The optimal number of genes: the smallest n >= 2 with V(n/n+1) below the
// cut-off (V(n/n+1) is the v of the step with n + 1 genes left); 0 when no
// V is below it.
int geNormOptimalNumber(const std::vector<GeNormStep>& steps, double vCutoff);

inline constexpr double kDefaultVCutoff = 0.15;

// Each gene's place in the elimination for a ranking (lower is more
// stable): the number of genes left when it was removed, so the two genes
// of the last step share the value 2.
std::vector<double> geNormEliminationValues(const GeNormAnalysis& analysis, int genes);

}  // namespace normscan

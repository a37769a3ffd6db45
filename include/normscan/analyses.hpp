// Public header of libnormscan (installed as <normscan/analyses.hpp>).
//
// The single-gene analyses of the published measures, as a study returns
// them: geNorm's elimination and V, NormFinder's components, BestKeeper's
// descriptive statistics, and the combined ranking of the four measures.
// Gene numbers index the genes kept in the table, in file order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace normscan {

// Marks "no gene" in a step's second removed gene.
inline constexpr std::uint32_t kNoGene = std::numeric_limits<std::uint32_t>::max();

// One step of geNorm's elimination, the set holding genesLeft genes.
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

// NormFinder's components per gene, under either estimator.
struct NormFinderDetails {
  int genes = 0;
  int groupCount = 0;
  std::vector<double> stability;   // per gene
  std::vector<double> intragroup;  // per gene: sqrt(mean over the groups of the variance)
  std::vector<double> intergroup;  // genes x groups: the shift of the gene in the group
};

struct BestKeeperDescriptive {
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

struct BestKeeperGene {
  BestKeeperDescriptive values;
  double r = 0.0;  // Pearson correlation with the index
  double r2 = 0.0;
  double slope = 0.0;  // gene = intercept + slope * index
  double intercept = 0.0;
  double p = 0.0;             // two-sided p-value of r
  bool inconsistent = false;  // sd > the limit
};

struct BestKeeperStatistics {
  double sdLimit = 1.0;
  bool excludeInconsistent = false;
  std::vector<BestKeeperGene> genes;      // table order
  std::vector<std::uint32_t> indexGenes;  // the genes the index is made of
  std::vector<double> index;              // per sample; NaN when no gene is in it
  BestKeeperDescriptive indexValues;      // the index's own statistics
};

// The rankings of several measures over the same items (genes or
// combinations), combined: each item's rank under each measure (ties
// averaged), their geometric mean, and Spearman's rho of every two
// measures.
struct CombinedRanking {
  std::size_t items = 0;
  std::size_t measures = 0;
  std::vector<double> ranks;         // items x measures: item i, measure m at i * measures + m
  std::vector<double> combined;      // per item
  std::vector<char> flagged;         // per item: a measure's value was NaN (ranked last there)
  std::vector<std::uint32_t> order;  // the items by combined rank, ties in item order
  std::vector<double> agreement;     // measures x measures: Spearman's rho (1 on the diagonal)
};

}  // namespace normscan

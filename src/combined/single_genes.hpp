// Every analysis of the single genes of one table, and their combined
// ranking: geNorm's elimination and V, NormFinder's parts (either
// estimator), BestKeeper's statistics and the delta-Ct mean deviations,
// ranked under each measure, combined and compared.
#pragma once

#include <cstddef>
#include <vector>

#include "bestkeeper/statistics.hpp"
#include "combined/ranks.hpp"
#include "genorm/elimination.hpp"
#include "normfinder/published.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan::combined {

using NormFinderEstimator = Estimator;

struct SingleGeneOptions {
  double vCutoff = genorm::kDefaultVCutoff;
  NormFinderEstimator estimator = NormFinderEstimator::Published;
  double sdLimit = bestkeeper::kDefaultSdLimit;
  bool excludeInconsistent = false;
  bool withoutBestKeeper = false;  // left out: no statistics, NaN ranks
};

// The measures of the combined ranking, in this order.
enum MeasureIndex : std::size_t { kGeNorm = 0, kNormFinder = 1, kBestKeeper = 2, kDeltaCt = 3 };
inline constexpr std::size_t kMeasures = 4;

struct SingleGeneAnalyses {
  GeNormAnalysis genorm;
  int genormOptimal = 0;  // 0: no V below the cut-off
  normfinder::Details normfinder;
  bestkeeper::Statistics bestkeeper;
  std::vector<double> deltact;  // mean delta-Ct deviation per gene
  // The value each measure ranks by, per gene: geNorm the number of genes
  // left when the gene was removed (the last two share 2), NormFinder the
  // stability, BestKeeper r (higher is better), delta-Ct the mean deviation;
  // all lower is better but r.
  std::vector<double> values[kMeasures];
  CombinedRanking combined;  // measures in the order of MeasureIndex
};

// BestKeeper's index in the analyses of a table: the geometric mean of Ct
// values as published; of linear quantities, their geometric mean, the mean
// of their log2 values (as a combination of them is).
inline bestkeeper::IndexMean bestKeeperIndexMean(Scale scale) {
  return scale == Scale::Linear ? bestkeeper::IndexMean::Arithmetic
                                : bestkeeper::IndexMean::Geometric;
}

// groups: one raw group number per sample (NormFinder; all equal for one
// group).
SingleGeneAnalyses analyseSingleGenes(const GeneTable& table, Scale scale,
                                      const std::vector<int>& groups,
                                      const SingleGeneOptions& options = {});

}  // namespace normscan::combined

// The NormFinder job: the model fitted to the filtered table with its
// sample groups, the single-gene stability values and, for k > 1, the
// scoring job of the combinations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/scoring_job.hpp"
#include "normfinder/model.hpp"
#include "normfinder/range.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan {

// Everything a combination score reads, owned together so that the scoring
// job (and a device) can hold on to it.
struct NormFinderScoring {
  normfinder::Model model;
  std::vector<float> sorted;  // the single-gene values in Ranking order
  normfinder::RangeInputs inputs;
};

struct NormFinderJob {
  int groupCount = 0;                                // G, after renumbering
  std::vector<SingleRow> singles;                    // table order
  std::shared_ptr<const NormFinderScoring> scoring;  // k > 1 only
  ScoringJob combinations;                           // k > 1 only
};

}  // namespace normscan

namespace normscan::normfinder {

// Ct values are taken as they are, linear values to log2.
// groups holds one raw group number per sample, renumbered here in
// ascending order. combinations is C(genes, k).
NormFinderJob buildJob(const GeneTable& table, Scale scale, const std::vector<int>& groups, int k,
                       std::uint64_t combinations);

}  // namespace normscan::normfinder

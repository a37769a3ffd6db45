// The BestKeeper job: the index and statistics of the filtered table, the
// single-gene stability values and, for k > 1, the scoring job of the
// combinations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bestkeeper/model.hpp"
#include "bestkeeper/range.hpp"
#include "engine/scoring_job.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan {

// Everything a combination score reads, owned together so that the scoring
// job (and a device) can hold on to it.
struct BestKeeperScoring {
  bestkeeper::Model model;
  std::vector<float> sorted;  // the single-gene values in Ranking order
  bestkeeper::RangeInputs inputs;
};

struct BestKeeperJob {
  std::vector<SingleRow> singles;                    // table order, 1 - r
  std::shared_ptr<const BestKeeperScoring> scoring;  // k > 1 only
  ScoringJob combinations;                           // k > 1 only
};

}  // namespace normscan

namespace normscan::bestkeeper {

// Ct values are taken as they are, linear values to log2.
// combinations is C(genes, k).
BestKeeperJob buildJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations,
                       IndexMean indexMean = IndexMean::Geometric);

}  // namespace normscan::bestkeeper

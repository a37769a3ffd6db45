// The scoring job of any measure from one plain description: what the
// commands for people and every rank of a cluster run build alike, so that
// each rank scores every combination to the same bits.
#pragma once

#include <cstdint>
#include <memory>
#include <normscan/types.hpp>
#include <vector>

#include "engine/scoring_job.hpp"
#include "results/top_rows.hpp"
#include "table/genetable.hpp"

namespace normscan {

struct JobSpec {
  Measure measure = Measure::GeNorm;
  Scale scale = Scale::Ct;
  int k = 1;                // combination length
  std::vector<int> groups;  // NormFinder: one group number per sample
  std::uint64_t combinations = 0;
  bool fast = false;            // scores from moments in double precision
  bool publishedPairs = false;  // NormFinder, k = 2: the published estimator's pairs
  // Linear values: a combination is the geometric mean of its members'
  // quantities, and BestKeeper's index that of every gene's; geNorm's
  // combinations and BestKeeper then score the values' log2 as log-scale
  // values (NormFinder and delta-Ct take the mean of the log2 values either
  // way). false: the service interface's arithmetic means of the
  // quantities (geNorm's combinations) and its index (BestKeeper).
  bool geometricMeans = false;
};

struct BuiltJob {
  JobSpec spec;                      // what it was built from
  std::vector<SingleRow> singles;    // the measure's single genes, its own order
  ScoringJob combinations;           // k > 1
  std::shared_ptr<const void> keep;  // the job's scoring data
  RowOrder order = RowOrder::ByStability;
  int groupCount = 0;  // NormFinder: the groups of its model
};

// With the device path attached where there is one.
BuiltJob buildScoringJob(const JobSpec& spec, const GeneTable& table);

}  // namespace normscan

// The delta-Ct job: the model of the table, the single genes' mean
// deviations and, for k > 1, the scoring job of the combinations (Stability
// the combination's mean deviation against the genes not in it, Ranking
// the share of single genes with a lower one). Host only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "deltact/model.hpp"
#include "deltact/range.hpp"
#include "engine/scoring_job.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan {

struct DeltaCtScoring {
  deltact::Model model;
  std::vector<float> sorted;  // the single genes' values in Ranking order
  deltact::RangeInputs inputs;
};

struct DeltaCtJob {
  std::vector<double> meanSd;                     // per gene, table order
  std::vector<SingleRow> singles;                 // the same, table order, single precision
  std::shared_ptr<const DeltaCtScoring> scoring;  // k > 1 only
  ScoringJob combinations;                        // k > 1 only
};

}  // namespace normscan

namespace normscan::deltact {

// From log2 values, row-major (gene g, sample s at g * samples + s);
// combinations is C(genes, k).
DeltaCtJob buildJob(const double* log2Values, int genes, int samples, int k,
                    std::uint64_t combinations);

// From a table of Ct values or linear quantities.
DeltaCtJob buildJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations);

}  // namespace normscan::deltact

// The geNorm job: the model built from the filtered table, its single-gene
// ranking and, for k > 1, the scoring job of the combinations.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory.hpp"
#include "engine/scoring_job.hpp"
#include "genorm/model.hpp"
#include "genorm/range.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan {

// Everything a combination score reads, owned together so that the scoring
// job (and a device) can hold on to it.
struct GeNormScoring {
  genorm::Model model;
  genorm::GeNormTrajectory trajectory;
  std::vector<float> values;  // the table's values, row-major
  genorm::GeNormScoringInputs inputs;
};

struct GeNormJob {
  // The stepwise elimination: least stable first, each row the mean M of
  // the genes in the set when the gene left.
  std::vector<SingleRow> singles;
  std::shared_ptr<const GeNormScoring> scoring;  // k > 1 only
  ScoringJob combinations;                       // k > 1 only
};

}  // namespace normscan

namespace normscan::genorm {

// The pairwise-variation table of the model, n x n floats for n genes at
// every k, is by far its largest part: the bytes it needs and whether they
// fit in the memory available, to be asked before the job is built.
struct GeNormTableFit {
  std::uint64_t bytes = 0;
  bool fits = true;
};
GeNormTableFit geNormTableFit(int genes, std::uint64_t availableBytes = availableMemoryBytes());

// Ct values or linear values (Scale); combinations is C(genes, k).
GeNormJob buildJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations);

}  // namespace normscan::genorm

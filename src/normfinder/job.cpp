/*
 * Fits the model once, lists each gene's stability and, for k above 1, wraps the fitted model in a
 * callback that scores ranges of combinations.
 */
#include "normfinder/job.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace normscan::normfinder {

NormFinderJob buildJob(const GeneTable& table, Scale scale, const std::vector<int>& groups, int k,
                       std::uint64_t combinations) {
  const int M = table.genes;
  const int S = table.samples;
  std::vector<int> renumbered;
  std::vector<int> sizes;
  NormFinderJob job;
  // Raw groups 5, 2, 5 become 1, 0, 1 with sizes 1, 2.
  job.groupCount = renumberGroups(groups, renumbered, sizes);
  Model model = fitModel(convertExpression(table.values, scale), M, S, std::move(renumbered),
                         std::move(sizes));
  for (int i = 0; i < M; ++i) {
    job.singles.push_back({static_cast<std::uint32_t>(i), model.stabilities[i]});
  }
  if (k <= 1) return job;

  auto scoring = std::make_shared<NormFinderScoring>();
  // Must precede the move of model below, which takes the stabilities with it.
  scoring->sorted = sortStabilities(model.stabilities);
  scoring->model = std::move(model);
  // The inputs hold raw pointers into scoring's vectors, so model and sorted must be in place
  // first and not reallocate later.
  scoring->inputs = makeRangeInputs(scoreInputs(scoring->model, scoring->sorted), k);
  job.scoring = scoring;

  ScoringJob& combos = job.combinations;
  combos.genes = M;
  combos.k = k;
  combos.combinations = combinations;
  combos.potentialBytes = potentialBytes(M, S, job.groupCount, k, combinations);
  combos.megabyteUnit = true;
  // Capturing the shared_ptr by value keeps those vectors alive as long as the callback.
  combos.scoreRange = [scoring](std::uint64_t first, std::size_t count, float* rankings,
                                float* stabilities) {
    scoreRange(scoring->inputs, first, count, rankings, stabilities);
  };
  return job;
}

}  // namespace normscan::normfinder

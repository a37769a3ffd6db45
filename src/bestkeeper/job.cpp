/*
 * Runs the exact single-precision path up to the point of scoring: it builds the model, correlates
 * each gene, and for k > 1 bundles model, sorted values and range inputs into one shared object
 * that the scoring function reads.
 */
#include "bestkeeper/job.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace normscan::bestkeeper {

BestKeeperJob buildJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations,
                       IndexMean indexMean) {
  Model model = buildModel(table, scale, indexMean);
  const int genes = model.genes;
  BestKeeperJob job;
  std::vector<float> stabilities(static_cast<std::size_t>(genes));
  for (int g = 0; g < genes; ++g) {
    stabilities[static_cast<std::size_t>(g)] = correlateGene(model, g).stability;
    job.singles.push_back(
        {static_cast<std::uint32_t>(g), stabilities[static_cast<std::size_t>(g)]});
  }
  if (k <= 1) return job;

  auto scoring = std::make_shared<BestKeeperScoring>();
  scoring->sorted = sortStabilities(stabilities);
  scoring->model = std::move(model);
  // The inputs keep raw pointers into the model and sorted list, so both must already sit in the
  // shared object.
  scoring->inputs = makeRangeInputs(scoring->model, scoring->sorted, k);
  job.scoring = scoring;

  ScoringJob& combos = job.combinations;
  combos.genes = genes;
  combos.k = k;
  combos.combinations = combinations;
  combos.potentialBytes = potentialBytes(genes, scoring->model.samples, k, combinations);
  combos.megabyteUnit = false;
  // Capturing the shared pointer by value keeps those arrays alive for as long as the function
  // exists.
  combos.scoreRange = [scoring](std::uint64_t first, std::size_t count, float* rankings,
                                float* stabilityOut) {
    scoreRange(scoring->inputs, first, count, rankings, stabilityOut);
  };
  return job;
}

}  // namespace normscan::bestkeeper

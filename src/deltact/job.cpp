/*
 * Prepares delta-Ct scoring: the single genes' values at once, and for k above 1 a callback that
 * scores any range of combinations on demand. The model, sorted values and range inputs live in
 * one shared object, which both the job and the callback hold.
 */
#include "deltact/job.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "numeric/ranking.hpp"

namespace normscan::deltact {

DeltaCtJob buildJob(const double* log2Values, int genes, int samples, int k,
                    std::uint64_t combinations) {
  deltact::Model model = deltact::buildModel(log2Values, genes, samples);
  DeltaCtJob job;
  // Taken before the model is moved into the scoring object below.
  job.meanSd = model.singles;
  std::vector<float> values(job.meanSd.begin(), job.meanSd.end());
  for (int g = 0; g < genes; ++g) {
    job.singles.push_back({static_cast<std::uint32_t>(g), values[static_cast<std::size_t>(g)]});
  }
  // For single genes the job ends here, with no scoring object or callback set.
  if (k <= 1) return job;

  auto scoring = std::make_shared<DeltaCtScoring>();
  scoring->sorted = sortStabilities(values);
  scoring->model = std::move(model);
  scoring->inputs = deltact::makeRangeInputs(scoring->model, scoring->sorted, k);
  job.scoring = scoring;

  ScoringJob& combos = job.combinations;
  combos.genes = genes;
  combos.k = k;
  combos.combinations = combinations;
  // Host memory of one batch of every combination: its two results.
  constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();
  // Two floats make 8 bytes per combination, so 1000 need 8000; a product that would overflow is
  // capped at the maximum.
  combos.potentialBytes = combinations > kMaxBytes / 8 ? kMaxBytes : 8 * combinations;
  combos.megabyteUnit = false;
  // Capturing the shared pointer by value keeps the inputs alive after this function returns.
  combos.scoreRange = [scoring](std::uint64_t first, std::size_t count, float* rankings,
                                float* stabilities) {
    deltact::scoreRange(scoring->inputs, first, count, rankings, stabilities);
  };
  return job;
}

DeltaCtJob buildJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations) {
  const std::vector<double> y = log2Values(doubleValues(table), scale);
  return buildJob(y.data(), table.genes, table.samples, k, combinations);
}

}  // namespace normscan::deltact

#include "genorm/job.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace normscan::genorm {

namespace {

// Device-memory estimate of one batch holding every combination, in bytes:
// expression values, variation and stability, the 16-bit combinations, the
// two results, and per combination its profile, ratios, working stabilities
// and variations.
std::uint64_t geNormPotentialBytes(int genes, int samples, int k, std::uint64_t combinations) {
  const std::uint64_t n = static_cast<std::uint64_t>(genes);
  const std::uint64_t S = static_cast<std::uint64_t>(samples);
  const std::uint64_t K = static_cast<std::uint64_t>(k);
  return 4 * (n * S + n * n + (n + 1)) + 2 * K * combinations +
         4 * combinations * (2 + 2 * S + 2 * (n + 1));
}

}  // namespace

GeNormTableFit geNormTableFit(int genes, std::uint64_t availableBytes) {
  const std::uint64_t n = genes > 0 ? static_cast<std::uint64_t>(genes) : 0;
  GeNormTableFit fit;
  fit.bytes = n * n * sizeof(float);
  fit.fits = fit.bytes <= availableBytes;
  return fit;
}

GeNormJob buildJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations) {
  const int n = table.genes;
  const int S = table.samples;
  Model model = buildModel(table.values.data(), n, S, scale);
  GeNormJob job;
  for (const GeNormRow& row : eliminateSingleGenes(model)) {
    job.singles.push_back({row.gene, row.average});
  }
  if (k <= 1) return job;

  auto scoring = std::make_shared<GeNormScoring>();
  scoring->trajectory = buildGeNormTrajectory(model);
  scoring->model = std::move(model);
  scoring->values = table.values;
  scoring->inputs =
      geNormScoringInputs(scoring->model, scoring->trajectory, scoring->values.data(), k);
  job.scoring = scoring;

  ScoringJob& combos = job.combinations;
  combos.genes = n;
  combos.k = k;
  combos.combinations = combinations;
  combos.potentialBytes = geNormPotentialBytes(n, S, k, combinations);
  combos.megabyteUnit = false;
  // One call per slice of a few thousand combinations: the scratch is the
  // call's own, and the loop inside runs on the level of this process.
  combos.scoreRange = [scoring](std::uint64_t first, std::size_t count, float* rankings,
                                float* stabilities) {
    scoreGeNormRange(scoring->inputs, first, count, rankings, stabilities);
  };
  return job;
}

}  // namespace normscan::genorm

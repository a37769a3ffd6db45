#include "genorm/fast_job.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "genorm/fast_model.hpp"
#include "genorm/fast_range.hpp"

namespace normscan::genorm {

namespace {

// Host memory of the scoring job if one batch held every combination: the
// n x n variances (Ct) or the centred n x S rows, twice, with the
// panels (linear), and the two results of each combination.
std::uint64_t fastGeNormBytes(int genes, int samples, Scale scale, std::uint64_t combinations) {
  const std::uint64_t n = static_cast<std::uint64_t>(genes);
  const std::uint64_t S = static_cast<std::uint64_t>(samples);
  const std::uint64_t model = scale == Scale::Ct ? 8 * n * n : 16 * n * S + 4 * n * S;
  return model + 8 * combinations;
}

}  // namespace

GeNormJob buildFastJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations) {
  const int n = table.genes;
  const int S = table.samples;
  const FastModel model = buildFastModel(doubleValues(table).data(), n, S, scale);
  GeNormJob job;
  for (const FastGeNormRow& row : eliminateSingleGenesFast(model)) {
    job.singles.push_back({row.gene, static_cast<float>(row.average)});
  }
  if (k <= 1) return job;

  std::shared_ptr<const FastGeNormRange> range =
      makeFastRange(model, buildFastGeNormTrajectory(model), table.values.data(), k);
  ScoringJob& combos = job.combinations;
  combos.genes = n;
  combos.k = k;
  combos.combinations = combinations;
  combos.potentialBytes = fastGeNormBytes(n, S, scale, combinations);
  combos.megabyteUnit = false;
  combos.scoreRange = [range](std::uint64_t first, std::size_t count, float* rankings,
                              float* stabilities) {
    scoreFastGeNormRange(*range, first, count, rankings, stabilities);
  };
  // A selection full of rows of the best ranking bounds their stability.
  const float best = geNormRanking(0, n);
  combos.scoreRangeBounded = [range, best](std::uint64_t first, std::size_t count, float* rankings,
                                           float* stabilities, const RowBound& bound) {
    const bool cuts =
        bound.active && bound.order == RowOrder::ByRankingThenStability && bound.ranking == best;
    scoreFastGeNormRangeWithin(*range, first, count, rankings, stabilities,
                               cuts ? bound.stability : HUGE_VALF);
  };
  return job;
}

}  // namespace normscan::genorm

#include "bestkeeper/fast_job.hpp"

#include <cstdint>
#include <utility>

#include "bestkeeper/fast_model.hpp"
#include "bestkeeper/fast_range.hpp"
#include "engine/fast_job.hpp"
#include "numeric/triangle.hpp"

namespace normscan::bestkeeper {

BestKeeperJob buildFastJob(const GeneTable& table, Scale scale, int k, std::uint64_t combinations,
                           IndexMean indexMean) {
  FastModel model = buildFastModel(table, scale, indexMean, k > 1);
  const std::uint64_t M = static_cast<std::uint64_t>(model.genes);
  BestKeeperJob job;
  job.singles = fastSingles(model.stability);
  if (k <= 1) return job;

  job.combinations = fastScoringJob(makeFastRange(std::move(model), k), combinations);
  // Host memory if one batch held every combination: the covariance
  // triangle, diagonal and index covariances, and the two results of each
  // combination.
  job.combinations.potentialBytes =
      8 * (triangleSize(M) + 2 * (M + kTrianglePad)) + 8 * combinations;
  job.combinations.megabyteUnit = false;
  return job;
}

}  // namespace normscan::bestkeeper

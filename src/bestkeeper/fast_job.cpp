#include "bestkeeper/fast_job.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "bestkeeper/fast_model.hpp"
#include "bestkeeper/fast_range.hpp"
#include "numeric/triangle.hpp"

namespace normscan {

BestKeeperJob buildFastBestKeeperJob(const GeneTable& table, int method, int k,
                                     std::uint64_t combinations) {
  using namespace bestkeeper;
  FastModel model = buildFastModel(table, method);
  const int genes = model.genes;
  BestKeeperJob job;
  for (int g = 0; g < genes; ++g) {
    job.singles.push_back({static_cast<std::uint32_t>(g),
                           static_cast<float>(model.stability[static_cast<std::size_t>(g)])});
  }
  if (k <= 1) return job;

  std::shared_ptr<const FastRange> range = makeFastRange(std::move(model), k);
  ScoringJob& combos = job.combinations;
  combos.genes = genes;
  combos.k = k;
  combos.combinations = combinations;
  // Host memory if one batch held every combination: the covariance
  // triangle, diagonal and index covariances, and the two results of each
  // combination.
  const std::uint64_t M = static_cast<std::uint64_t>(genes);
  combos.potentialBytes = 8 * (triangleSize(M) + 2 * (M + kTrianglePad)) + 8 * combinations;
  combos.megabyteUnit = false;
  combos.scoreRange = [range](std::uint64_t first, std::size_t count, float* rankings,
                              float* stabilities) {
    scoreFastRange(*range, first, count, rankings, stabilities);
  };
  // A full selection ordered by Stability needs no Ranking of the rows it
  // cannot take.
  combos.scoreRangeBounded = [range](std::uint64_t first, std::size_t count, float* rankings,
                                     float* stabilities, const RowBound& bound) {
    const bool cuts = bound.active && bound.order == RowOrder::ByStability;
    scoreFastRangeWithin(*range, first, count, rankings, stabilities,
                         cuts ? bound.stability : HUGE_VALF);
  };
  return job;
}

}  // namespace normscan

#include "normfinder/fast_job.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "normfinder/fast_model.hpp"
#include "normfinder/fast_range.hpp"
#include "normfinder/model.hpp"
#include "numeric/triangle.hpp"

namespace normscan {

namespace {

// Host memory of the scoring job if one batch held every combination: the
// group's covariance triangles, diagonals and differences, and the two
// results of each combination.
std::uint64_t fastNormFinderBytes(int genes, int groupCount, std::uint64_t combinations) {
  const std::uint64_t M = static_cast<std::uint64_t>(genes);
  const std::uint64_t G = static_cast<std::uint64_t>(groupCount);
  return 8 * G * (triangleSize(M) + 2 * (M + normfinder::kFastPad)) + 8 * combinations;
}

}  // namespace

NormFinderJob buildFastNormFinderJob(const GeneTable& table, int method,
                                     const std::vector<int>& groups, int k,
                                     std::uint64_t combinations) {
  using namespace normfinder;
  const int M = table.genes;
  std::vector<int> renumbered;
  std::vector<int> sizes;
  NormFinderJob job;
  job.groupCount = renumberGroups(groups, renumbered, sizes);
  FastModel model =
      fitFastModel(table.values, method, M, table.samples, std::move(renumbered), std::move(sizes));
  for (int i = 0; i < M; ++i) {
    job.singles.push_back({static_cast<std::uint32_t>(i),
                           static_cast<float>(model.stability[static_cast<std::size_t>(i)])});
  }
  if (k <= 1) return job;

  std::shared_ptr<const FastRange> range = makeFastRange(std::move(model), k);
  ScoringJob& combos = job.combinations;
  combos.genes = M;
  combos.k = k;
  combos.combinations = combinations;
  combos.potentialBytes = fastNormFinderBytes(M, job.groupCount, combinations);
  combos.megabyteUnit = true;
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

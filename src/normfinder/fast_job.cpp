#include "normfinder/fast_job.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/fast_job.hpp"
#include "normfinder/fast_model.hpp"
#include "normfinder/fast_range.hpp"
#include "normfinder/model.hpp"
#include "numeric/triangle.hpp"

namespace normscan::normfinder {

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

NormFinderJob buildFastJob(const GeneTable& table, Scale scale, const std::vector<int>& groups,
                           int k, std::uint64_t combinations) {
  std::vector<int> renumbered;
  std::vector<int> sizes;
  NormFinderJob job;
  job.groupCount = renumberGroups(groups, renumbered, sizes);
  // The values in double precision: the table's own where it keeps them.
  const std::vector<double> widened =
      table.precise.empty() ? doubleValues(table) : std::vector<double>{};
  FastModel model =
      fitFastModel(table.precise.empty() ? widened : table.precise, scale, table.genes,
                   table.samples, std::move(renumbered), std::move(sizes), k > 1);
  job.singles = fastSingles(model.stability);
  if (k <= 1) return job;

  job.combinations = fastScoringJob(makeFastRange(std::move(model), k), combinations);
  job.combinations.potentialBytes = fastNormFinderBytes(table.genes, job.groupCount, combinations);
  job.combinations.megabyteUnit = true;
  return job;
}

}  // namespace normscan::normfinder

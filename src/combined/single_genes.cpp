/*
 * Runs the four single-gene measures on one table and hands their per-gene values to
 * combineRankings. geNorm and delta-Ct share one set of pairwise deviations, while geNorm,
 * BestKeeper and the published NormFinder also read the log2 values directly. Each measure leaves
 * its details and a row of values in the result, and the ranking comes last because it reads those
 * rows.
 */
#include "combined/single_genes.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "deltact/model.hpp"
#include "normfinder/model.hpp"
#include "numeric/deviations.hpp"

namespace normscan::combined {

SingleGeneAnalyses analyseSingleGenes(const GeneTable& table, Scale scale,
                                      const std::vector<int>& groups,
                                      const SingleGeneOptions& options) {
  SingleGeneAnalyses out;
  const int genes = table.genes;
  const int samples = table.samples;
  const std::vector<double> y = log2Values(doubleValues(table), scale);

  // geNorm and delta-Ct read the same pairwise deviations.
  const PairDeviations deviations(y.data(), genes, samples);
  out.genorm = genorm::analyseGeNorm(deviations, y.data(), genes, samples);
  out.genormOptimal = genorm::geNormOptimalNumber(out.genorm.steps, options.vCutoff);
  out.values[kGeNorm] = genorm::geNormEliminationValues(out.genorm, genes);

  if (options.estimator == NormFinderEstimator::Published) {
    out.normfinder =
        normfinder::publishedDetails(normfinder::fitPublished(y.data(), genes, samples, groups));
  } else {
    // The default estimator converts the table's own values instead of taking y, and needs the
    // groups renumbered first; both vectors are then handed over to the fit.
    std::vector<int> renumbered, sizes;
    normfinder::renumberGroups(groups, renumbered, sizes);
    out.normfinder = normfinder::defaultDetails(
        normfinder::fitModel(normfinder::convertExpression(table.values, scale), genes, samples,
                             std::move(renumbered), std::move(sizes)));
  }
  out.values[kNormFinder] = out.normfinder.stability;

  // When left out, this row of values stays empty, so the ranking below must get a null pointer
  // for it rather than read it.
  if (!options.withoutBestKeeper) {
    out.bestkeeper =
        bestkeeper::bestKeeperStatistics(y.data(), genes, samples, options.sdLimit,
                                         options.excludeInconsistent, bestKeeperIndexMean(scale));
    out.values[kBestKeeper].resize(static_cast<std::size_t>(genes));
    for (std::size_t g = 0; g < out.bestkeeper.genes.size(); ++g) {
      out.values[kBestKeeper][g] = out.bestkeeper.genes[g].r;
    }
  }

  out.deltact = deltact::meanDeviations(deviations);
  out.values[kDeltaCt] = out.deltact;

  // The order must follow MeasureIndex, since it fixes the columns of the ranks and the agreement
  // matrix. The pointers refer to out.values, so those vectors may not be resized before
  // combineRankings returns.
  const std::vector<RankedMeasure> measures = {
      {out.values[kGeNorm].data(), Better::Lower},
      {out.values[kNormFinder].data(), Better::Lower},
      {options.withoutBestKeeper ? nullptr : out.values[kBestKeeper].data(), Better::Higher},
      {out.values[kDeltaCt].data(), Better::Lower}};
  out.combined = combineRankings(measures, static_cast<std::size_t>(genes));
  return out;
}

}  // namespace normscan::combined

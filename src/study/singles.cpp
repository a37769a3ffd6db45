/*
 * Analyses single genes and ranks them. analyseSingles fills the part of the result that belongs
 * to the requested measure, or the combined set for all measures, and rankSingleGenes then reads
 * that same part, so the analysis has to come first. Some rankings take their values from a k = 1
 * scoring job instead of the analysis, which gives them single-precision scores. The request and
 * the plan steer both functions and must be the same for both.
 */
#include <utility>

#include "combined/single_genes.hpp"
#include "deltact/model.hpp"
#include "genorm/elimination.hpp"
#include "normfinder/model.hpp"
#include "normfinder/published.hpp"
#include "numeric/scale.hpp"
#include "study/run.hpp"

namespace normscan {

void analyseSingles(const StudyRun& run, StudyResult& out) {
  const StudyRequest& o = run.request;
  const GeneTable& table = run.genes();
  const int genes = table.genes;
  const int samples = table.samples;
  if (o.allMeasures) {
    combined::SingleGeneOptions options;
    options.vCutoff = o.vCutoff;
    options.estimator = run.plan.singlesEstimator;
    options.sdLimit = o.sdLimit;
    options.excludeInconsistent = o.excludeInconsistent;
    // The plan's decision is used twice: it is passed to the analysis here, and below it keeps
    // out.bestkeeper untouched when the measure was left out.
    options.withoutBestKeeper = run.plan.leftOutMeasure(Measure::BestKeeper);
    combined::SingleGeneAnalyses all =
        combined::analyseSingleGenes(table, o.scale, run.groups.group, options);
    out.genorm = std::move(all.genorm);
    out.genormOptimal = all.genormOptimal;
    out.normfinder = std::move(all.normfinder);
    if (!options.withoutBestKeeper) out.bestkeeper = std::move(all.bestkeeper);
    out.deltact = std::move(all.deltact);
    out.combined = std::move(all.combined);
    return;
  }
  // Double-precision log2 values shared by the branches below, except the service estimator's,
  // which converts the table's own values itself.
  const std::vector<double> y = log2Values(doubleValues(table), o.scale);
  switch (o.measure) {
    case Measure::GeNorm:
      out.genorm = run.plan.geNormSinglesInBlocks
                       ? genorm::analyseGeNormInBlocks(y.data(), genes, samples)
                       : genorm::analyseGeNorm(y.data(), genes, samples);
      // Works from the steps just stored, so it has to follow the assignment of out.genorm.
      out.genormOptimal = genorm::geNormOptimalNumber(out.genorm->steps, o.vCutoff);
      break;
    case Measure::NormFinder:
      if (run.plan.singlesEstimator == Estimator::Published) {
        out.normfinder = normfinder::publishedDetails(
            normfinder::fitPublished(y.data(), genes, samples, run.groups.group));
      } else {
        std::vector<int> renumbered, sizes;
        // Fills renumbered and sizes, which the fit then takes over by move.
        normfinder::renumberGroups(run.groups.group, renumbered, sizes);
        out.normfinder = normfinder::defaultDetails(
            normfinder::fitModel(normfinder::convertExpression(table.values, o.scale), genes,
                                 samples, std::move(renumbered), std::move(sizes)));
      }
      break;
    case Measure::BestKeeper:
      out.bestkeeper = bestkeeper::bestKeeperStatistics(y.data(), genes, samples, o.sdLimit,
                                                        o.excludeInconsistent,
                                                        combined::bestKeeperIndexMean(o.scale));
      break;
    case Measure::DeltaCt:
      out.deltact = deltact::meanDeviations(y.data(), genes, samples);
      break;
  }
}

std::vector<RankedRow> rankSingleGenes(const StudyRun& run, const StudyResult& a, std::size_t top) {
  const StudyRequest& o = run.request;
  const std::uint64_t genes = static_cast<std::uint64_t>(run.genes().genes);
  if (o.allMeasures) {
    const CombinedRanking& c = *a.combined;
    std::vector<RankedRow> rows;
    // c.order lists genes by place, while combined, flagged and ranks are indexed by gene; g leads
    // from one to the other.
    for (std::size_t i = 0; i < c.order.size() && i < top; ++i) {
      const std::uint32_t g = c.order[i];
      RankedRow row;
      row.rank = i + 1;
      row.genes = {g};
      row.combined = c.combined[g];
      row.stability = c.combined[g];
      row.noScore = c.flagged[g] != 0;
      // The ranks lie gene after gene, c.measures entries each: with four measures, gene 2 owns
      // entries 8 to 11.
      row.ranks.assign(c.ranks.begin() + static_cast<std::ptrdiff_t>(g * c.measures),
                       c.ranks.begin() + static_cast<std::ptrdiff_t>((g + 1) * c.measures));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  switch (o.measure) {
    case Measure::GeNorm:
      return rankPublishedElimination(*a.genorm, top);
    case Measure::NormFinder:
      // The fast path ranks by the values of a k = 1 job, not by the stability held in the
      // analysis. rankValues takes a value's position as its gene number, so the values must
      // arrive in table order.
      if (o.fast && run.plan.singlesEstimator == Estimator::Service) {
        std::vector<double> values;
        for (const SingleRow& row : buildMeasureJob(run, Measure::NormFinder, 1, genes).singles) {
          values.push_back(row.value);
        }
        return rankValues(values, top, true);
      }
      // The service interface's estimator gives single-precision values.
      return rankValues(a.normfinder->stability, top,
                        run.plan.singlesEstimator == Estimator::Service);
    case Measure::BestKeeper: {
      std::vector<double> values;
      const bool single = !o.excludeInconsistent;
      if (o.excludeInconsistent) {
        // Lower ranks better, so the correlation is turned round: r = 0.98 becomes 0.02 and beats
        // r = 0.90 at 0.10. A NaN r stays NaN and goes last.
        for (const BestKeeperGene& gene : a.bestkeeper->genes) values.push_back(1.0 - gene.r);
      } else {
        for (const SingleRow& row : buildMeasureJob(run, Measure::BestKeeper, 1, genes).singles) {
          values.push_back(row.value);
        }
      }
      return rankValues(values, top, single);
    }
    default: {
      // The mean deviations rounded once to single precision, as the job
      // rounds the same analysis: the values every row of `--all` and the
      // service interface print and every combination's ranking takes, so
      // that a gene has one value wherever it is printed.
      std::vector<double> values;
      // Two deviations that differ only beyond float precision become equal here, and the stable
      // sort in rankValues then leaves them in table order.
      for (const double sd : a.deltact) values.push_back(static_cast<float>(sd));
      return rankValues(values, top, true);
    }
  }
}

}  // namespace normscan

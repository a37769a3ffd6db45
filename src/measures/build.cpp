/*
 * Turns a job description and a table into a scoring job by handing both to the builder of the
 * chosen measure. buildScoringJob calls buildJob, which first decides whether the measure sees the
 * table or its log2 values, then picks the exact, fast or published builder. geNorm, BestKeeper
 * and the ordinary NormFinder jobs pass through prepare, which attaches the device path and moves
 * the parts into a BuiltJob; published pairs and the default case fill it by hand.
 */
#include "measures/build.hpp"

#include <utility>

#include "bestkeeper/fast_job.hpp"
#include "bestkeeper/job.hpp"
#include "deltact/job.hpp"
#include "device/attach.hpp"
#include "genorm/fast_job.hpp"
#include "genorm/job.hpp"
#include "normfinder/fast_job.hpp"
#include "normfinder/job.hpp"
#include "normfinder/published_job.hpp"
#include "numeric/scale.hpp"

namespace normscan {

namespace {

// The log2 of linear values (from the values in double precision), as a
// table of log-scale values.
GeneTable log2Table(const GeneTable& table) {
  GeneTable logs;
  logs.genes = table.genes;
  logs.samples = table.samples;
  logs.names = table.names;
  // The float values are rounded from these double logs, not computed apart, so both forms hold
  // the same numbers; a quantity of 8 gives 3 in each.
  logs.precise = log2Values(doubleValues(table), Scale::Linear);
  logs.values.reserve(logs.precise.size());
  for (const double v : logs.precise) logs.values.push_back(static_cast<float>(v));
  return logs;
}

template <class Job>
BuiltJob prepare(Job job, RowOrder order) {
  attachDevice(job);
  BuiltJob built;
  built.singles = std::move(job.singles);
  built.combinations = std::move(job.combinations);
  // Shares ownership of the scoring data, so it lives at least as long as the BuiltJob that holds
  // the combinations.
  built.keep = job.scoring;
  built.order = order;
  return built;
}

BuiltJob buildJob(const JobSpec& s, const GeneTable& table) {
  // geNorm's single genes have no mean to take: they keep the service
  // interface's arithmetic (the log2 of each ratio) and its numbers.
  const bool logs = s.geometricMeans && s.scale == Scale::Linear &&
                    ((s.measure == Measure::GeNorm && s.k > 1) || s.measure == Measure::BestKeeper);
  const GeneTable logTable = logs ? log2Table(table) : GeneTable{};
  const GeneTable& values = logs ? logTable : table;
  // Logged values are passed on as Ct, so that the builders do not take their log2 a second time.
  const Scale scale = logs ? Scale::Ct : s.scale;
  switch (s.measure) {
    case Measure::GeNorm: {
      const RowOrder order = s.k > 1 ? RowOrder::ByRankingThenStability : RowOrder::ByStability;
      if (s.fast) return prepare(genorm::buildFastJob(values, scale, s.k, s.combinations), order);
      return prepare(genorm::buildJob(values, scale, s.k, s.combinations), order);
    }
    case Measure::NormFinder: {
      // Tested before fast, so the published pairs win when both are set; singles stay empty on
      // this path.
      if (s.publishedPairs && s.k == 2) {
        const std::vector<double> y = log2Values(doubleValues(table), s.scale);
        normfinder::PublishedPairJob pairs = normfinder::buildPublishedPairJob(
            normfinder::fitPublished(y.data(), table.genes, table.samples, s.groups));
        BuiltJob built;
        built.combinations = std::move(pairs.combinations);
        built.keep = pairs.scoring;
        return built;
      }
      if (s.fast) {
        return prepare(normfinder::buildFastJob(table, s.scale, s.groups, s.k, s.combinations),
                       RowOrder::ByStability);
      }
      NormFinderJob job = normfinder::buildJob(table, s.scale, s.groups, s.k, s.combinations);
      // Read before the move below gives the job away.
      const int groupCount = job.groupCount;
      BuiltJob built = prepare(std::move(job), RowOrder::ByStability);
      built.groupCount = groupCount;
      return built;
    }
    case Measure::BestKeeper: {
      // The arithmetic mean of logs is the log of the geometric mean: quantities 2 and 8 become 1
      // and 3, whose mean 2 is the log2 of 4.
      const bestkeeper::IndexMean index =
          logs ? bestkeeper::IndexMean::Arithmetic : bestkeeper::IndexMean::Geometric;
      if (s.fast) {
        return prepare(bestkeeper::buildFastJob(values, scale, s.k, s.combinations, index),
                       RowOrder::ByStability);
      }
      return prepare(bestkeeper::buildJob(values, scale, s.k, s.combinations, index),
                     RowOrder::ByStability);
    }
    default: {
      DeltaCtJob job = deltact::buildJob(table, s.scale, s.k, s.combinations);
      BuiltJob built;
      built.singles = std::move(job.singles);
      built.combinations = std::move(job.combinations);
      built.keep = job.scoring;
      return built;
    }
  }
}

}  // namespace

BuiltJob buildScoringJob(const JobSpec& spec, const GeneTable& table) {
  BuiltJob built = buildJob(spec, table);
  built.spec = spec;
  return built;
}

}  // namespace normscan

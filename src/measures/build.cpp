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

template <class Job>
BuiltJob prepare(Job job, RowOrder order) {
  attachDevice(job);
  BuiltJob built;
  built.singles = std::move(job.singles);
  built.combinations = std::move(job.combinations);
  built.keep = job.scoring;
  built.order = order;
  return built;
}

BuiltJob buildJob(const JobSpec& s, const GeneTable& table) {
  switch (s.measure) {
    case Measure::GeNorm: {
      const RowOrder order = s.k > 1 ? RowOrder::ByRankingThenStability : RowOrder::ByStability;
      if (s.fast) return prepare(genorm::buildFastJob(table, s.scale, s.k, s.combinations), order);
      return prepare(genorm::buildJob(table, s.scale, s.k, s.combinations), order);
    }
    case Measure::NormFinder: {
      if (s.publishedPairs && s.k == 2) {
        const std::vector<double> y = log2Values(table.values.data(), table.values.size(), s.scale);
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
      const int groupCount = job.groupCount;
      BuiltJob built = prepare(std::move(job), RowOrder::ByStability);
      built.groupCount = groupCount;
      return built;
    }
    case Measure::BestKeeper:
      if (s.fast) {
        return prepare(bestkeeper::buildFastJob(table, s.scale, s.k, s.combinations),
                       RowOrder::ByStability);
      }
      return prepare(bestkeeper::buildJob(table, s.scale, s.k, s.combinations),
                     RowOrder::ByStability);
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

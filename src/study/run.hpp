// What one run of a study has decided before it scores, and the scoring
// steps its parts share: each measure's job, a pass over every combination
// of a size into a sink, the N best of a pass, the single genes ranked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <normscan/study.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "measures/build.hpp"
#include "results/top_rows.hpp"
#include "study/table.hpp"

namespace normscan {

// The observer's cancel question, asked at most every few tens of
// milliseconds, on the thread that runs the study; once it said yes, yes.
class CancelWatch {
 public:
  explicit CancelWatch(const std::function<bool()>& asked) : asked_(asked) {}
  bool operator()();
  bool cancelled() const { return cancelled_; }

 private:
  const std::function<bool()>& asked_;
  std::chrono::steady_clock::time_point next_{};
  bool cancelled_ = false;
};

struct StudyRun {
  const Table& table;
  const SampleGroups& groups;  // NormFinder's (one group when none was given)
  const StudyRequest& request;
  const StudyPlan& plan;
  const StudyObserver& observer;
  CancelWatch& cancel;
  const GeneTable& genes() const { return geneTable(table); }
};

// The NormFinder estimator that scores size k (the single-gene analyses'
// for k = 1), as the plan decided.
Estimator normFinderEstimator(const StudyRun& run, int k);

// The run was cancelled between two steps.
struct StudyCancelled {};

// Another rank of a cluster run failed; what() is the message to show.
struct ClusterFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A resample of the study could not run; what() says which and why.
struct ResamplingFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The draws of the resamples: xoshiro256** seeded through SplitMix64.
class ResamplingRng {
 public:
  explicit ResamplingRng(std::uint64_t seed);
  std::uint64_t next();
  std::uint64_t below(std::uint64_t n);  // uniform in 0 .. n - 1, n > 0

 private:
  std::uint64_t s_[4];
};

// The sample columns of every resample the request asks for, in order:
// the bootstrap's drawn from its seed (each position from its own sample's
// group when groups are given), the jackknife's each leaving one out.
std::vector<std::vector<int>> resampleColumns(const SampleGroups& groups, int samples,
                                              const StudyRequest& request);

// Every resample of the request scored as `original` was, and how each
// gene and combination ranks over them. Throws StudyCancelled and
// ResamplingFailure.
Resampling resampleStudy(const Table& table, const SampleGroups& groups,
                         const StudyRequest& request, const StudyResult& original,
                         const StudyObserver& observer);

// The scoring job of one measure for size k: the exact path of the service
// interface or --fast, for the published NormFinder estimator its pairs.
BuiltJob buildMeasureJob(const StudyRun& run, Measure measure, int k, std::uint64_t combinations);

// Scores every combination of the job into sink, over every rank of a
// cluster run: every row comes to sink in list order or, when sink is that
// of `selection` (the run's --top best), each rank selects its own and they
// are merged into it. Returns false when the sink stopped the run; throws
// StudyCancelled and ClusterFailure.
bool scorePass(const StudyRun& run, const BuiltJob& job, Measure measure, int k, RowSink& sink,
               TopRows* selection = nullptr);

// The N best combinations of a job of size k > 1.
std::vector<RankedRow> bestCombinations(const StudyRun& run, const BuiltJob& job, Measure measure,
                                        int k);

// The single genes best first from values in table order (lower better;
// NaN last), at most `top` of them.
// singlePrecision: the values are single-precision scores, widened.
std::vector<RankedRow> rankValues(const std::vector<double>& values, std::size_t top,
                                  bool singlePrecision);

// geNorm's single genes as published: in the reverse of the elimination
// of the analysis (the final pair sharing rank 1, in table order), each
// with the mean M of the set it left, genes without a score last.
std::vector<RankedRow> rankPublishedElimination(const GeNormAnalysis& analysis, std::size_t top);

// The single-gene analyses of the run's measure (of all four for every
// measure) into result.
void analyseSingles(const StudyRun& run, StudyResult& result);

// Every single gene, best first, as the study reports them (at most
// `top`): geNorm in the reverse of its published elimination; NormFinder by its
// stability (the published estimator's rho where the plan says so);
// BestKeeper by 1 - r (the index without the inconsistent genes with
// excludeInconsistent); delta-Ct by the mean deviation; every measure by
// the combined rank.
std::vector<RankedRow> rankSingleGenes(const StudyRun& run, const StudyResult& analyses,
                                       std::size_t top);

// The bytes the combined ranking of `combinations` combinations needs: the
// four measures' values of every combination and one sorted copy of each.
std::uint64_t combinedRankingBytes(std::uint64_t combinations);

// Every measure for k > 1: every combination scored by the four measures,
// ranked under each over every combination, the N best by their combined
// rank, and the agreement of the rankings.
SizeResult combineCombinations(const StudyRun& run, int k, std::uint64_t combinations);

}  // namespace normscan

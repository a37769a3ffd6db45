/*
 * Runs one scoring pass at a time and turns scores into ranked rows. scorePass feeds a built job's
 * combinations through the batch loop into a sink, on this process alone or over a cluster, while
 * observer callbacks and the cancel watch travel along as batch events. bestCombinations wraps
 * such a pass with a selection and converts its winners. The two remaining rankers need no pass:
 * one sorts plain values, the other walks a finished elimination backwards.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include "cluster/spread.hpp"
#include "cluster/transport.hpp"
#include "cluster/work.hpp"
#include "combinations/combinations.hpp"
#include "engine/batch_loop.hpp"
#include "measures/measures.hpp"
#include "study/run.hpp"

namespace normscan {

namespace {

// How often the observer is asked whether to cancel.
constexpr auto kCancelInterval = std::chrono::milliseconds(50);

// The batch loop's events as the observer sees them.
BatchEvents observedEvents(const StudyRun& run) {
  // The callbacks below capture this reference or run itself, so the events must not outlive the
  // run they were made from.
  const StudyObserver& o = run.observer;
  BatchEvents events;
  if (o.allocated) events.allocated = o.allocated;
  if (o.batchStarted) {
    events.started = [&o](int batch, std::uint64_t, const LaunchGeometry&, bool onDevice) {
      o.batchStarted(batch, onDevice);
    };
  }
  if (o.batchFinished) {
    events.finished = [&o](int batch, const RangeTimes& times, double batchMs) {
      BatchReport report;
      report.batch = batch;
      report.onDevice = times.onDevice;
      report.scoringMs = times.scoringMs;
      report.writingMs = times.writingMs;
      report.uploadMs = times.device.upload;
      report.kernelMs = times.device.kernel;
      report.downloadMs = times.device.download;
      report.batchMs = batchMs;
      o.batchFinished(report);
    };
  }
  if (o.cancelled) events.cancelled = [&run] { return run.cancel(); };
  return events;
}

}  // namespace

bool CancelWatch::operator()() {
  // A yes is latched: once cancelled_ is set, the observer is not asked again. Without a question
  // to ask, the answer stays false.
  if (cancelled_ || !asked_) return cancelled_;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_) return false;
  next_ = now + kCancelInterval;
  cancelled_ = asked_();
  return cancelled_;
}

Estimator normFinderEstimator(const StudyRun& run, int k) {
  const StudyPlan& plan = run.plan;
  const int first = run.request.kMin;
  // The plan's list starts at kMin, so with kMin 2 size 3 reads entry 1. Sizes outside the list
  // fall through to the defaults below.
  if (k >= first && k - first < static_cast<int>(plan.estimators.size())) {
    return plan.estimators[static_cast<std::size_t>(k - first)];
  }
  return k == 1 ? plan.singlesEstimator : Estimator::Service;
}

BuiltJob buildMeasureJob(const StudyRun& run, Measure measure, int k, std::uint64_t combinations) {
  JobSpec spec;
  spec.measure = measure;
  spec.scale = run.request.scale;
  spec.k = k;
  if (measure == Measure::NormFinder) spec.groups = run.groups.group;
  spec.combinations = combinations;
  spec.fast = run.request.fast && describe(measure).hasFast;
  spec.publishedPairs = k == 2 && normFinderEstimator(run, 2) == Estimator::Published;
  spec.geometricMeans = true;
  return buildScoringJob(spec, run.genes());
}

bool scorePass(const StudyRun& run, const BuiltJob& job, Measure measure, int k, RowSink& sink,
               TopRows* selection) {
  // Asked before passStarted, so a pass cancelled here reports neither a start nor a finish.
  if (run.cancel()) throw StudyCancelled{};
  BatchEvents events = observedEvents(run);
  std::atomic<std::uint64_t> scored{0};
  events.scored = &scored;
  const ScoringPass pass{measure, k, job.combinations.combinations, &scored};
  struct Finish {
    const StudyObserver& observer;
    const ScoringPass& pass;
    ~Finish() {
      if (observer.passFinished) observer.passFinished(pass);
    }
  };
  if (run.observer.passStarted) run.observer.passStarted(pass);
  // Built after passStarted returns, so passFinished follows a reported start on every way out,
  // exceptions included. It is declared after scored and pass and thus destroyed before them,
  // which keeps the count readable in the callback.
  const Finish finish{run.observer, pass};
  const float freeMb = static_cast<float>(run.plan.batchMb);
  if (clusterSize() == 1) {
    const bool completed = runBatches(job.combinations, freeMb, sink, events);
    // An incomplete run can also mean that the sink stopped it. cancelled() reads the latched
    // answer without asking again, so only a cancellation already seen during the batches throws.
    if (!completed && run.cancel.cancelled()) throw StudyCancelled{};
    return completed;
  }

  // Every rank builds the job from its description; a selection stays on
  // each rank until rank 0 merges the others' best rows into its own.
  // A selection too large for one message comes to rank 0 row by row.
  if (selection != nullptr && run.request.top > kMaxMessageBytes / sizeof(ScoredRow)) {
    // Clearing the pointer turns off both the top count and the exchange below. The caller's sink
    // is unchanged, so a selection behind it still receives the rows one by one.
    selection = nullptr;
  }
  const ClusterWork work{job.spec, selection != nullptr ? run.request.top : 0, &run.genes()};
  SelectionExchange exchange;
  // selection may be null here; the exchange is handed over only when it is not.
  exchange.mergeRows = [selection](const std::vector<ScoredRow>& rows) { selection->merge(rows); };
  const ClusterOutcome outcome =
      runClusterBatches(job.combinations, freeMb, sink, events,
                        {.work = &work, .selection = selection != nullptr ? &exchange : nullptr});
  if (!outcome.failure.empty()) throw ClusterFailure(outcome.failure);
  return outcome.completed;
}

std::vector<RankedRow> bestCombinations(const StudyRun& run, const BuiltJob& job, Measure measure,
                                        int k) {
  TopRows selection(run.request.top, job.order, run.plan.threads);
  RowSink sink = selection.sink();
  scorePass(run, job, measure, k, sink, &selection);
  std::vector<RankedRow> rows;
  std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
  for (const ScoredRow& best : selection.best()) {
    RankedRow row;
    row.rank = rows.size() + 1;
    // best.rank is the combination's number in the list, not its place among the winners; that
    // place is row.rank. The members buffer is overwritten on each turn, and the row takes a copy.
    unrankCombination(run.genes().genes, k, best.rank, members.data());
    row.genes = members;
    row.stability = best.stability;
    row.ranking = best.ranking;
    row.singlePrecision = true;
    row.noScore = hasNoScore(best, job.order);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<RankedRow> rankValues(const std::vector<double>& values, std::size_t top,
                                  bool singlePrecision) {
  std::vector<std::uint32_t> order(values.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  // NaN compares false with everything, which would break the ordering the sort requires, so it is
  // handled first: a scored gene precedes an unscored one, and two unscored ones count as equal.
  // Values 0.3, NaN, 0.1 give the order 2, 0, 1. Equal values stay in table order but still get
  // successive ranks.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const bool aNone = std::isnan(values[a]), bNone = std::isnan(values[b]);
    if (aNone != bNone) return bNone;
    return !aNone && values[a] < values[b];
  });
  std::vector<RankedRow> rows;
  for (std::size_t i = 0; i < order.size() && i < top; ++i) {
    RankedRow row;
    row.rank = i + 1;
    row.genes = {order[i]};
    row.stability = values[order[i]];
    row.singlePrecision = singlePrecision;
    row.noScore = std::isnan(row.stability);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<RankedRow> rankPublishedElimination(const GeNormAnalysis& analysis, std::size_t top) {
  std::vector<RankedRow> scored, unscored;
  const auto add = [&](std::uint32_t gene, double meanM) {
    RankedRow row;
    row.genes = {gene};
    row.stability = meanM;
    row.noScore = std::isnan(meanM);
    (row.noScore ? unscored : scored).push_back(row);
  };
  // The last genes standing are the most stable, so the steps are read from the end. A step that
  // removed two genes adds both with the same mean M.
  for (auto step = analysis.steps.rbegin(); step != analysis.steps.rend(); ++step) {
    add(step->removed, step->meanM);
    if (step->alsoRemoved != kNoGene) add(step->alsoRemoved, step->meanM);
  }
  // The first two scored genes share rank 1 and the next takes its position: four scored genes get
  // 1, 1, 3, 4. Unscored genes are held apart until now so that they cannot take a place in that
  // pair.
  for (std::size_t i = 0; i < scored.size(); ++i) scored[i].rank = i < 2 ? 1 : i + 1;
  std::vector<RankedRow> rows = std::move(scored);
  for (RankedRow& row : unscored) {
    row.rank = rows.size() + 1;
    rows.push_back(row);
  }
  // Cutting comes last, so the ranks are those of the full list whatever top is.
  if (rows.size() > top) rows.resize(top);
  return rows;
}

}  // namespace normscan

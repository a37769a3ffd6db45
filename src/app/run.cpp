/*
 * Turns a measure and a size k into a scoring job, runs it in this process or over a cluster, and
 * shapes the outcome into ranked rows. The job keeps its own description, from which the other
 * ranks of a cluster rebuild it. bestCombinations feeds scoreAll a sink that selects the best
 * rows, then turns their list positions back into genes. The two single-gene rankings need no job
 * and order values already computed.
 */
#include "app/run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <utility>

#include "app/progress.hpp"
#include "app/service_report.hpp"
#include "cluster/spread.hpp"
#include "cluster/transport.hpp"
#include "cluster/work.hpp"
#include "combinations/combinations.hpp"
#include "engine/batch_loop.hpp"

namespace normscan {

JobSpec jobSpec(const Run& run, Measure measure, int k, std::uint64_t combinations) {
  JobSpec spec;
  switch (measure) {
    case Measure::GeNorm:
      spec.measure = JobMeasure::GeNorm;
      break;
    case Measure::NormFinder:
      spec.measure = JobMeasure::NormFinder;
      break;
    case Measure::BestKeeper:
      spec.measure = JobMeasure::BestKeeper;
      break;
    default:
      spec.measure = JobMeasure::DeltaCt;
      break;
  }
  spec.method = run.method;
  spec.k = k;
  if (measure == Measure::NormFinder) spec.groups = run.groups.group;
  spec.combinations = combinations;
  // Delta-Ct drops the fast flag, so its description is the same with or without --fast.
  spec.fast = run.o.fast && measure != Measure::DeltaCt;
  spec.publishedPairs = run.o.estimator == Estimator::Published;
  return spec;
}

PreparedJob buildJob(const Run& run, Measure measure, int k, std::uint64_t combinations) {
  return buildScoringJob(jobSpec(run, measure, k, combinations), run.input.table);
}

bool scoreAll(const Run& run, const PreparedJob& job, int k, RowSink& sink, TopRows* selection) {
  BatchEvents events = run.o.timings.empty() ? BatchEvents{} : timingBatchEvents();
  // Declared before the progress line, which is handed this counter, so that it is destroyed after
  // it, also when an exception leaves the function.
  std::atomic<std::uint64_t> scored{0};
  events.scored = &scored;
  std::optional<ProgressLine> progress;
  if (run.progress) {
    progress.emplace(std::string(commandName(run.o.measure)) + " k = " + std::to_string(k),
                     job.combinations.combinations, scored);
  }
  if (clusterSize() == 1) return runBatches(job.combinations, run.freeMb, sink, events);

  // Every rank builds the job from its description; a selection stays on
  // each rank until rank 0 merges the others' best rows into its own.
  // A selection too large for one message comes to rank 0 row by row.
  if (selection != nullptr && run.o.top > kMaxMessageBytes / sizeof(SelectedRow)) {
    // Must happen before the work, the lambda and the exchange pointer below read it: null gives a
    // top of 0 and no exchange, and the lambda, which would dereference it, is not passed on.
    selection = nullptr;
  }
  const ClusterWork work{job.spec, selection != nullptr ? run.o.top : 0, &run.input.table};
  SelectionExchange exchange;
  exchange.mergeRows = [selection](const std::vector<SelectedRow>& rows) {
    std::vector<ScoredRow> theirs;
    theirs.reserve(rows.size());
    for (const SelectedRow& row : rows) theirs.push_back({row.rank, row.ranking, row.stability});
    selection->merge(theirs);
  };
  const ClusterOutcome outcome =
      runClusterBatches(job.combinations, run.freeMb, sink, events,
                        {.work = &work, .selection = selection != nullptr ? &exchange : nullptr});
  // Checked before completed is returned, so a failed rank is not mistaken for a sink that stopped
  // the run.
  if (!outcome.failure.empty()) throw ClusterFailure(outcome.failure);
  return outcome.completed;
}

std::vector<ReportedRow> bestCombinations(const Run& run, const PreparedJob& job, int k) {
  TopRows selection(run.o.top, job.order, run.threads);
  RowSink sink = selection.sink();
  scoreAll(run, job, k, sink, &selection);
  std::vector<ReportedRow> rows;
  std::vector<std::uint32_t> members(static_cast<std::size_t>(k));
  for (const ScoredRow& best : selection.best()) {
    ReportedRow row;
    row.rank = rows.size() + 1;
    // Writes k gene indices into the shared buffer, which the next line copies into the row before
    // the next pass overwrites it.
    unrankCombination(run.input.table.genes, k, best.rank, members.data());
    row.genes = members;
    row.stability = best.stability;
    row.ranking = best.ranking;
    row.noScore = hasNoScore(best, job.order);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ReportedRow> rankValues(const std::vector<double>& values, std::size_t top) {
  std::vector<std::uint32_t> order(values.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  // Compares NaN explicitly, since a plain < on NaN would break the strict weak ordering the sort
  // requires. Ties keep table order: 0.5, NaN, 0.2, 0.5 gives genes 2, 0, 3, 1.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const bool aNone = std::isnan(values[a]), bNone = std::isnan(values[b]);
    if (aNone != bNone) return bNone;
    return !aNone && values[a] < values[b];
  });
  std::vector<ReportedRow> rows;
  for (std::size_t i = 0; i < order.size() && i < top; ++i) {
    ReportedRow row;
    row.rank = i + 1;
    row.genes = {order[i]};
    row.stability = values[order[i]];
    row.noScore = std::isnan(row.stability);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<ReportedRow> rankElimination(const std::vector<SingleRow>& elimination,
                                         std::size_t top) {
  std::vector<ReportedRow> scored, unscored;
  // Walks backwards because the genes eliminated last are the best.
  for (auto it = elimination.rbegin(); it != elimination.rend(); ++it) {
    ReportedRow row;
    row.genes = {it->gene};
    row.stability = it->value;
    row.noScore = std::isnan(it->value);
    (row.noScore ? unscored : scored).push_back(row);
  }
  // With four scored genes the ranks are 1, 1, 3, 4: the final pair shares 1 and rank 2 is
  // skipped. A first unscored gene would then get 5.
  for (std::size_t i = 0; i < scored.size(); ++i) scored[i].rank = i < 2 ? 1 : i + 1;
  std::vector<ReportedRow> rows = std::move(scored);
  for (ReportedRow& row : unscored) {
    row.rank = rows.size() + 1;
    rows.push_back(row);
  }
  // Cut only after ranking, so a top of 1 keeps just one gene of the tied pair.
  if (rows.size() > top) rows.resize(top);
  return rows;
}

}  // namespace normscan

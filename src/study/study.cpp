/*
 * Takes one study from its check to a StudyResult. runStudy plans the request and passes one
 * StudyRun to runSizes, which walks the sizes from kMin to kMax and either streams rows to the
 * caller or collects ranked rows in the result. Resampling comes last, and only after a run that
 * was not stopped. Cancellation and the failures caught here travel as exceptions up to runStudy,
 * which turns them into a status and a message.
 */
#include <omp.h>

#include <algorithm>
#include <new>
#include <utility>

#include "base/stopwatch.hpp"
#include "results/sink.hpp"
#include "study/run.hpp"

namespace normscan {

namespace {

// The threads of the calling thread's parallel regions, for one run, and
// as they were afterwards.
class ThreadCount {
 public:
  // before_ is initialised ahead of the constructor's body, so it holds the count from before the
  // change.
  explicit ThreadCount(int threads) : before_(omp_get_max_threads()) {
    omp_set_num_threads(threads);
  }
  ~ThreadCount() { omp_set_num_threads(before_); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int before_;
};

void stepDone(const StudyRun& run, const char* step, const Stopwatch& watch) {
  if (run.observer.stepDone) run.observer.stepDone(step, watch.elapsedMs());
}

// Every row of one size into the request's stream; false when it refused.
bool streamEveryRow(const StudyRun& run, int k, std::uint64_t count, const Stopwatch& watch) {
  // Dereferenced without a test: the caller must have checked that everyRow is not null, as
  // runSizes does.
  RowStream& stream = *run.request.everyRow;
  const BuiltJob job = buildMeasureJob(run, run.request.measure, k, count);
  stepDone(run, "algorithmSingle", watch);
  // An unset callback counts as consent; the same holds for singles, rows, settle and end below.
  if (stream.begin && !stream.begin(k)) return false;
  if (k == 1) {
    std::vector<std::uint32_t> genes;
    std::vector<float> values;
    const Measure measure = run.request.measure;
    if (measure == Measure::GeNorm ||
        (measure == Measure::NormFinder && run.plan.singlesEstimator == Estimator::Published)) {
      // The published values, in the order of the service interface's
      // rows: geNorm's elimination, the least stable first; NormFinder's
      // table order.
      StudyResult analyses;
      // These analyses go into a local result, so the study's own result gains nothing from a
      // streamed run.
      analyseSingles(run, analyses);
      std::vector<RankedRow> rows =
          rankSingleGenes(run, analyses, static_cast<std::size_t>(run.genes().genes));
      if (measure == Measure::GeNorm) {
        std::reverse(rows.begin(), rows.end());
      } else {
        // Each row here stands for one gene, so comparing the gene lists sorts by gene index.
        std::sort(rows.begin(), rows.end(),
                  [](const RankedRow& a, const RankedRow& b) { return a.genes < b.genes; });
      }
      for (const RankedRow& row : rows) {
        genes.push_back(row.genes.front());
        values.push_back(static_cast<float>(row.stability));
      }
    } else {
      for (const SingleRow& row : job.singles) {
        genes.push_back(row.gene);
        values.push_back(row.value);
      }
    }
    if (stream.singles && !stream.singles(genes, values)) return false;
  } else {
    RowSink sink;
    sink.take = [&stream](std::uint64_t first, std::size_t n, const float* r, const float* s) {
      return !stream.rows || stream.rows(first, n, r, s);
    };
    sink.settle = [&stream] { return !stream.settle || stream.settle(); };
    // A pass that ends early returns here, so the stream's end is called only after all rows were
    // accepted.
    if (!scorePass(run, job, run.request.measure, k, sink)) return false;
  }
  return !stream.end || stream.end();
}

void runSizes(const StudyRun& run, StudyResult& result) {
  const StudyRequest& o = run.request;
  // Both the size 1 rows and the final list of singles read these analyses, so they are made once,
  // before the loop. A streamed run skips them because streamEveryRow makes its own.
  if (o.everyRow == nullptr && (o.kMin == 1 || o.analyseSingles)) {
    const Stopwatch watch;
    analyseSingles(run, result);
    stepDone(run, "analyses", watch);
    if (run.cancel()) throw StudyCancelled{};
  }
  for (int k = o.kMin; k <= o.kMax; ++k) {
    const Stopwatch watch;
    // The counts start at kMin: with kMin 2, size 3 reads counts[1].
    const std::uint64_t count = run.plan.counts[static_cast<std::size_t>(k - o.kMin)];
    if (o.everyRow != nullptr) {
      if (!streamEveryRow(run, k, count, watch)) {
        // A false return has two causes, and the cancel watch tells them apart: a cancelled run
        // throws, a stream that refused leaves the status Stopped.
        if (run.cancel.cancelled()) throw StudyCancelled{};
        result.status = StudyStatus::Stopped;
        return;
      }
      continue;
    }
    SizeResult size;
    size.k = k;
    size.combinations = count;
    if (k == 1) {
      size.rows = rankSingleGenes(run, result, o.top);
      if (result.combined) size.agreement = result.combined->agreement;
    } else if (o.allMeasures) {
      // This replaces the whole SizeResult, including the k and combinations set above.
      size = combineCombinations(run, k, count);
    } else {
      const BuiltJob job = buildMeasureJob(run, o.measure, k, count);
      stepDone(run, "algorithmSingle", watch);
      size.rows = bestCombinations(run, job, o.measure, k);
    }
    result.sizes.push_back(std::move(size));
  }
  if (o.analyseSingles && o.everyRow == nullptr) {
    result.singles = rankSingleGenes(run, result, static_cast<std::size_t>(run.genes().genes));
  }
}

}  // namespace

StudyResult runStudy(const Table& table, const SampleGroups& groups, const StudyRequest& request,
                     const StudyObserver& observer) {
  StudyResult result;
  const StudyCheck check = checkStudy(table, groups, request);
  result.plan = check.plan;
  if (!check.ok()) {
    result.status = StudyStatus::Failed;
    result.message = check.failure;
    return result;
  }
  // A named object, so that the reference chosen for the run below outlives it. Without labels,
  // all samples form one group.
  const SampleGroups single =
      groups.group.empty() ? oneGroup(static_cast<std::size_t>(table.samples())) : SampleGroups{};
  CancelWatch cancel(observer.cancelled);
  const StudyRun run{table, groups.group.empty() ? single : groups, request, result.plan, observer,
                     cancel};
  // Declared outside the try block, so the count also covers resampling and is restored on
  // whichever path the function returns.
  const ThreadCount threads(result.plan.threads);
  try {
    runSizes(run, result);
    if ((request.bootstrap > 0 || request.jackknife) && result.status == StudyStatus::Done) {
      result.resampling = resampleStudy(table, groups, request, result, observer);
    }
  } catch (const StudyCancelled&) {
    // Starts from a fresh result: sizes finished before the cancellation are dropped and only the
    // plan is kept.
    StudyResult cancelled;
    cancelled.status = StudyStatus::Cancelled;
    cancelled.message = "cancelled";
    cancelled.plan = result.plan;
    return cancelled;
  } catch (const ClusterFailure& failure) {
    // Clearing the result also clears its plan, which is why the handlers copy it again from
    // check.
    result = StudyResult{};
    result.status = StudyStatus::Failed;
    result.message = failure.what();
    result.plan = check.plan;
  } catch (const ResamplingFailure& failure) {
    result = StudyResult{};
    result.status = StudyStatus::Failed;
    result.message = failure.what();
    result.plan = check.plan;
  } catch (const std::bad_alloc&) {
    // Partial results are released first, before the message needs memory of its own.
    result = StudyResult{};
    result.status = StudyStatus::Failed;
    result.message =
        "not enough memory for this table and these options (geNorm and --fast hold a gene x "
        "gene matrix; --memory bounds the batches)";
    result.plan = check.plan;
  }
  return result;
}

}  // namespace normscan

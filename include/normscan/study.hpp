// Public header of libnormscan (installed as <normscan/study.hpp>).
//
// One study: a table, its sample groups and a request in, a result out.
// checkStudy tells the first reason a request cannot run on a table;
// runStudy runs it: the single-gene analyses of the measure (or of all
// four), the N best genes and combinations of every size, and for all four
// measures their combined ranking and agreement. An observer sees the
// scoring passes as they go and can cancel the run.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <normscan/analyses.hpp>
#include <normscan/table.hpp>
#include <normscan/types.hpp>
#include <optional>
#include <string>
#include <vector>

namespace normscan {

// Every row of one size in list order, as it is scored, in place of the N
// best (the service interface's rows, for a file of every combination).
// A false from any member stops the run (StudyStatus::Stopped); the stream
// knows why.
struct RowStream {
  // Before the size's rows.
  std::function<bool(int k)> begin;
  // k = 1: the measure's single genes and their values, in its own order.
  std::function<bool(const std::vector<std::uint32_t>& genes, const std::vector<float>& values)>
      singles;
  // k > 1: the scores of combinations first .. first + count - 1 of the
  // lexicographic list; slices arrive in list order.
  std::function<bool(std::uint64_t first, std::size_t count, const float* rankings,
                     const float* stabilities)>
      rows;
  // The end of a batch: everything taken so far must be complete.
  std::function<bool()> settle;
  // After the size's last row.
  std::function<bool()> end;
};

// The seed of the resamples when none is given.
inline constexpr std::uint64_t kDefaultResamplingSeed = 20260101;
// The largest seed (the JSON writes it as a signed 64-bit number).
inline constexpr std::uint64_t kMaxResamplingSeed = 0x7FFF'FFFF'FFFF'FFFFULL;

struct StudyRequest {
  Measure measure = Measure::GeNorm;
  bool allMeasures = false;  // every measure, their combined ranking and agreement
  Scale scale = Scale::Ct;   // must be the scale the table was read for
  int kMin = 1;              // combination sizes kMin .. kMax
  int kMax = 1;
  std::size_t top = 10;  // the N best of each size
  // Every row of the one size kMin == kMax to this stream instead of the N
  // best (not with allMeasures); it must outlive the run.
  RowStream* everyRow = nullptr;
  bool fast = false;  // scores from moments computed once per run, in double precision
  // NormFinder's estimator. The published one defines single genes and
  // pairs: larger sizes are scored with the service interface's, and so is
  // what a table too small for it cannot take (fewer than 3 genes, 4 for
  // pairs in one group), with a warning, unless publishedOnly makes that a
  // failure. StudyPlan says which estimator scores what.
  Estimator estimator = Estimator::Published;
  bool publishedOnly = false;
  double vCutoff = 0.15;             // geNorm: V below it, the number of genes is enough
  double sdLimit = 1.0;              // BestKeeper: a gene with SD above it is inconsistent
  bool excludeInconsistent = false;  // BestKeeper: leave those out of the index
  int threads = 0;                   // 0: every core
  double memoryMb = 0.0;             // the batch budget; 0: the memory available
  // The single genes of every measure analysed (and every gene ranked in
  // StudyResult::singles) even when no size 1 is asked for, as a report
  // needs them.
  bool analyseSingles = false;
  // Resampling of the samples: `bootstrap` resamples drawn with replacement
  // (within each group where groups are given) from `seed`, or with
  // jackknife one resample per sample, leaving it out. Each is scored as the
  // run itself; StudyResult::resampling tells how often each gene and each
  // combination of the N best is first and among the N best, and the spread
  // of its rank. Not with everyRow.
  int bootstrap = 0;
  bool jackknife = false;
  std::uint64_t seed = kDefaultResamplingSeed;
  // Internal (tests lower it): geNorm's single genes of tables of more
  // genes than this, or whose table of pairwise deviations would not fit in
  // the memory, are eliminated without that table, each gene's row of
  // deviations recomputed from the data (the same M to about 1e-12).
  int pairTableGenes = 25000;
};

// A measure of allMeasures that cannot take the table's values, and why
// (BestKeeper's geometric means on values of 0 or below on the log scale).
// It is not scored; its ranks and agreement are NaN, and the combined
// ranking and agreement are made from the other measures.
struct LeftOutMeasure {
  Measure measure = Measure::BestKeeper;
  std::string reason;
};

// What a request asks of a table, once it is known to run.
struct StudyPlan {
  std::vector<std::uint64_t> counts;  // per size kMin .. kMax: C(genes, k)
  int threads = 1;
  double batchMb = 0.0;  // the memory the batches may take
  // Warnings about the values (a scale that looks wrong), in order.
  std::vector<std::string> warnings;
  std::vector<LeftOutMeasure> leftOut;  // allMeasures: the measures left out
  bool leftOutMeasure(Measure m) const {
    for (const LeftOutMeasure& l : leftOut) {
      if (l.measure == m) return true;
    }
    return false;
  }
  // NormFinder: the estimator of the single-gene analyses, and of each
  // size kMin .. kMax.
  Estimator singlesEstimator = Estimator::Published;
  std::vector<Estimator> estimators;
  // geNorm's single genes are eliminated without the table of pairwise
  // deviations (see StudyRequest::pairTableGenes).
  bool geNormSinglesInBlocks = false;
};

struct StudyCheck {
  std::string failure;  // the first reason the request cannot run; empty when it can
  // The failure is about what the table holds (a front end names its file
  // before the message).
  bool aboutTable = false;
  StudyPlan plan;
  bool ok() const { return failure.empty(); }
};

// One gene or combination as ranked.
struct RankedRow {
  std::size_t rank = 0;
  std::vector<std::uint32_t> genes;  // table order
  double stability = 0.0;
  double ranking = 0.0;  // geNorm's Ranking of a combination (and the others' second value)
  bool noScore = false;  // the score is not a number: ranked last
  // stability and ranking are single-precision scores (the scorers' own,
  // widened to double): a program reads them back as the floats they are.
  bool singlePrecision = false;
  // With allMeasures: each measure's rank (geNorm, NormFinder, BestKeeper,
  // delta-Ct) and their geometric mean.
  std::vector<double> ranks;
  double combined = 0.0;
};

struct SizeResult {
  int k = 1;
  std::uint64_t combinations = 0;
  std::vector<RankedRow> rows;  // best first
  // With allMeasures: Spearman's rho of every two measures' rankings over
  // every gene or combination (4 x 4, row-major).
  std::vector<double> agreement;
};

// How one gene or combination ranks over the resamples. A rank beyond the
// N best of a resample is not known: it counts as N + 1 ("beyond the N
// best") in the median and the interval.
struct ResampledRow {
  std::vector<std::uint32_t> genes;  // table order
  std::size_t rank = 0;              // in the run itself; 0: beyond its N best
  double firstShare = 0.0;           // resamples in which it is first
  double topShare = 0.0;             // resamples in which it is among the N best
  std::size_t medianRank = 0;
  std::size_t lowRank = 0;   // the 2.5 % percentile of its rank
  std::size_t highRank = 0;  // the 97.5 % percentile of its rank
};

struct ResampledSize {
  int k = 1;
  // k = 1: every gene; k > 1: every combination among the N best of the
  // run or of a resample. In the order of the run's ranking, then by top
  // share, median rank and list order.
  std::vector<ResampledRow> rows;
};

struct Resampling {
  bool jackknife = false;
  int resamples = 0;
  std::uint64_t seed = 0;            // bootstrap
  std::size_t top = 0;               // N: a rank beyond it is N + 1
  bool stratified = false;           // drawn within each sample group
  std::vector<ResampledSize> sizes;  // kMin .. kMax
  // geNorm: the resamples whose optimal number of genes is the run's (both
  // 0 when no V is below the cut-off); NaN without a geNorm analysis.
  double genormOptimalShare = 0.0;
};

enum class StudyStatus {
  Done,
  Failed,     // message says why
  Cancelled,  // the observer asked; nothing of the run is in the result
  Stopped,    // the every-row stream refused a slice (its own failure)
};

struct StudyResult {
  StudyStatus status = StudyStatus::Done;
  std::string message;
  StudyPlan plan;

  // The single-gene analyses of the measure (of all four with allMeasures).
  std::optional<GeNormAnalysis> genorm;
  int genormOptimal = 0;  // 0: no V below the cut-off
  std::optional<NormFinderDetails> normfinder;
  std::optional<BestKeeperStatistics> bestkeeper;
  std::vector<double> deltact;  // mean delta-Ct deviation per gene, when analysed
  std::optional<CombinedRanking> combined;

  // Every gene, best first, as the measure ranks them (with analyseSingles).
  std::vector<RankedRow> singles;
  std::vector<SizeResult> sizes;         // kMin .. kMax (none with everyRow)
  std::optional<Resampling> resampling;  // with bootstrap or jackknife
};

// A scoring pass of one measure over the combinations of one size.
struct ScoringPass {
  Measure measure = Measure::GeNorm;
  int k = 1;
  std::uint64_t combinations = 0;
  // Combinations scored so far, counted as the threads finish them; read it
  // from any thread while the pass runs.
  const std::atomic<std::uint64_t>* scored = nullptr;
};

// What the batch loop reports of each batch (for timing records).
struct BatchReport {
  int batch = 0;
  std::uint64_t size = 0;
  bool onDevice = false;
  double scoringMs = 0.0;
  double writingMs = 0.0;
  double uploadMs = 0.0;
  double kernelMs = 0.0;
  double downloadMs = 0.0;
  double batchMs = 0.0;
};

// Any member may be empty.
struct StudyObserver {
  std::function<void(const ScoringPass&)> passStarted;
  std::function<void(const ScoringPass&)> passFinished;
  std::function<void(double allocationMs)> allocated;
  std::function<void(int batch, bool onDevice)> batchStarted;
  std::function<void(const BatchReport&)> batchFinished;
  // Asked on the thread that called runStudy, a few times a second while it
  // scores; true cancels the run (within a fraction of a second).
  std::function<bool()> cancelled;
  // Resampling: `done` of `total` resamples are scored, called with 0
  // before the first and after each; the resamples' own passes are not
  // shown to the other members.
  std::function<void(int done, int total)> resampled;
  // A step outside the scoring passes is done ("analyses": the single-gene
  // analyses; "algorithmSingle": a measure's model and single genes).
  std::function<void(const char* step, double ms)> stepDone;
};

// The checks of the table alone, before its groups are known: enough genes
// for the request, and warnings about values that look like the other
// scale and about genes that are shifted copies of each other.
StudyCheck checkTable(const Table& table, const StudyRequest& request);

// The first reason `request` cannot run on `table` with `groups` (one group
// per sample of the table; NormFinder's, empty for one group), or the plan.
StudyCheck checkStudy(const Table& table, const SampleGroups& groups, const StudyRequest& request);

// What scores size k of `measure` in a study of this request and plan:
// the definition and the arithmetic, as the summary, JSON and report name
// them ("the published estimator, double precision").
std::string scoreDefinition(const StudyRequest& request, const StudyPlan& plan, Measure measure,
                            int k);

// Runs the study. A failed check gives StudyStatus::Failed with its
// message. Nothing is kept between runs: a cancelled run leaves the library
// as it was.
StudyResult runStudy(const Table& table, const SampleGroups& groups, const StudyRequest& request,
                     const StudyObserver& observer = {});

}  // namespace normscan

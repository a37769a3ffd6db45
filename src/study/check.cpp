#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/memory.hpp"
#include "base/threads.hpp"
#include "bestkeeper/statistics.hpp"
#include "combinations/combinations.hpp"
#include "device/device.hpp"
#include "engine/batch_loop.hpp"
#include "genorm/job.hpp"
#include "measures/measures.hpp"
#include "numeric/format.hpp"
#include "numeric/scale.hpp"
#include "results/top_rows.hpp"
#include "study/run.hpp"
#include "table/quote.hpp"

namespace normscan {

namespace {

bool uses(const StudyRequest& request, Measure measure) {
  return request.allMeasures || request.measure == measure;
}

// Values that look like the other scale: a warning, never an error.
void scaleWarnings(const GeneTable& table, Scale scale, std::vector<std::string>& warnings) {
  const std::vector<float>& values = table.values;
  if (values.empty()) return;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  if (scale == Scale::Ct) {
    if (*low >= 0.0f && *high <= 1.0f) {
      warnings.push_back("every value is between 0 and 1: relative quantities? use --scale linear");
    } else if (*high > 50.0f) {
      warnings.push_back("values above 50 (up to " + numberText(*high) +
                         ") are unusual for Ct: linear quantities? use --scale linear");
    }
  } else if (*low >= 5.0f && *high <= 45.0f) {
    warnings.push_back(
        "every value is between 5 and 45, as Ct values are: use --scale ct if they are");
  }
}

// BestKeeper's index is a geometric mean of the values on the log scale.
std::string bestKeeperValueProblem(const Table& t, Scale scale) {
  const GeneTable& table = geneTable(t);
  for (int g = 0; g < table.genes; ++g) {
    for (int s = 0; s < table.samples; ++s) {
      const float v = table.row(g)[s];
      const bool positive = scale == Scale::Ct ? v > 0.0f : v > 1.0f;
      if (!positive) {
        return "BestKeeper's index is the geometric mean of the values on the log scale, so "
               "they must be above 0" +
               std::string(scale == Scale::Ct ? "" : " (linear quantities above 1)") + "; gene " +
               oneLine(table.names[static_cast<std::size_t>(g)]) + " has " + numberText(v) +
               " in sample " + oneLine(t.sampleNames()[static_cast<std::size_t>(s)]);
      }
    }
  }
  return "";
}

// With --exclude-inconsistent, the index is made of the genes whose SD is
// within the limit: none of them leaves no index to correlate with.
std::string emptyIndexProblem(const GeneTable& table, const StudyRequest& o) {
  const std::vector<double> y = log2Values(table.values.data(), table.values.size(), o.scale);
  double least = std::numeric_limits<double>::infinity();
  int leastGene = 0;
  for (int g = 0; g < table.genes; ++g) {
    const double sd =
        bestkeeper::describe(y.data() + static_cast<std::size_t>(g) * table.samples, table.samples)
            .sd;
    if (!(sd > o.sdLimit)) return "";
    if (sd < least) {
      least = sd;
      leastGene = g;
    }
  }
  return "--exclude-inconsistent: every gene's SD is above --sd-limit " + numberText(o.sdLimit) +
         " (the smallest, " + numberText(least) + ", is " +
         oneLine(table.names[static_cast<std::size_t>(leastGene)]) +
         "'s), so BestKeeper's index would have no gene; raise --sd-limit or leave the option out";
}

// The rows dropped, for a message that stands alone (the summary, which
// names them, may not be printed): each one with its reason when there are
// a few, " (dropped: B with a missing value, C repeating the values of A)",
// else counted by reason, " (dropped: 7 with a missing value, 1 repeating
// an earlier gene)".
constexpr std::size_t kDroppedNamed = 5;

std::string droppedCounts(const Table& table, Scale scale) {
  std::string text;
  const std::vector<DroppedGene>& dropped = table.dropped();
  if (dropped.size() <= kDroppedNamed) {
    for (const DroppedGene& drop : dropped) {
      text += (text.empty() ? "" : ", ") + oneLine(drop.name) + " " +
              (drop.reason == DropReason::MissingValue ? std::string("with a missing value")
               : drop.reason == DropReason::NotPositive
                   ? std::string("with a value of 0 or below")
                   : "repeating the values of " + oneLine(drop.detail));
    }
  } else {
    int missing = 0, notPositive = 0, repeats = 0;
    for (const DroppedGene& drop : dropped) {
      missing += drop.reason == DropReason::MissingValue;
      notPositive += drop.reason == DropReason::NotPositive;
      repeats += drop.reason == DropReason::Duplicate;
    }
    const auto add = [&](int count, const char* what) {
      if (count > 0) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    add(missing, "with a missing value");
    add(notPositive, "with a value of 0 or below");
    add(repeats, repeats == 1 ? "repeating an earlier gene" : "repeating earlier genes");
  }
  if (!text.empty()) text = "dropped: " + text;
  if (scale == Scale::Linear) {
    text += std::string(text.empty() ? "" : "; ") + "--scale linear takes values above 0";
  }
  return text.empty() ? "" : " (" + text + ")";
}

// The threads a request runs on: OMP_NUM_THREADS beyond the cap is taken
// as the cap, as --threads is refused beyond it.
int plannedThreads(const StudyRequest& o) {
  return o.threads > 0 ? o.threads : std::clamp(omp_get_max_threads(), 1, kMaxThreads);
}

// Rough costs of scoring one combination of k genes on one thread, in
// nanoseconds, for the measures that have --fast: the exact arithmetic's
// grows with the values it reads (k x samples; geNorm's with every pair of
// the k genes), --fast's with the k x k moments only. Measured on a
// 200 x 50 table, k = 3 and 4, three threads, of an x86-64 desktop core
// with AVX2; a machine of its own may be a few times faster or slower.
double nanosecondsPerCombination(Measure measure, bool fast, int k, int samples) {
  const double kk = static_cast<double>(k);
  const double s = static_cast<double>(samples);
  switch (measure) {
    case Measure::GeNorm:
      return fast ? 1.7 * kk * kk : 5.5 * kk * kk * s;
    case Measure::NormFinder:
      return fast ? 0.73 * kk * kk : 0.44 * kk * s;
    case Measure::BestKeeper:
      return fast ? 0.65 * kk * kk : 0.25 * kk * s;
    case Measure::DeltaCt:
      break;
  }
  return 0.0;
}

std::string durationText(double seconds) {
  const auto rounded = [](double value, const char* unit) {
    const long long n = std::max(1LL, std::llround(value));
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  if (seconds < 90.0) return rounded(seconds, "second");
  if (seconds < 90.0 * 60.0) return rounded(seconds / 60.0, "minute");
  if (seconds < 48.0 * 3600.0) return rounded(seconds / 3600.0, "hour");
  if (seconds < 730.0 * 86400.0) return rounded(seconds / 86400.0, "day");
  return rounded(seconds / (365.0 * 86400.0), "year");
}

// A run without --fast that may take more than a minute: how long, and
// how long --fast would take (for every measure, the three that have it;
// delta-Ct and the combined ranking come on top).
std::string durationWarning(const GeneTable& table, const StudyRequest& o) {
  if (o.fast) return "";
  std::vector<Measure> measures;
  for (const MeasureDescriptor& d : kMeasureTable) {
    if (d.hasFast && (o.allMeasures || o.measure == d.measure)) measures.push_back(d.measure);
  }
  if (measures.empty()) return "";
  double exact = 0.0, fast = 0.0, combinations = 0.0;
  for (int k = std::max(o.kMin, 2); k <= o.kMax; ++k) {
    std::uint64_t count = 0;
    if (!calculateCombinationNumber(table.genes, k, count)) return "";  // refused later
    combinations += static_cast<double>(count);
    for (const Measure m : measures) {
      exact += static_cast<double>(count) * nanosecondsPerCombination(m, false, k, table.samples);
      fast += static_cast<double>(count) * nanosecondsPerCombination(m, true, k, table.samples);
    }
  }
  const int threads = plannedThreads(o);
  const double seconds = exact * 1e-9 / threads;
  if (seconds <= 60.0) return "";
  return "scoring " + groupedNumber(static_cast<std::uint64_t>(combinations)) +
         " combinations may take about " + durationText(seconds) + " on " +
         std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
         ", with --fast about " + durationText(fast * 1e-9 / threads) + " (rough estimates)";
}

// What the request asks that no table can give; the command line's own
// checks say the same before a table is read.
std::string requestProblem(const Table& table, const StudyRequest& o) {
  if (o.kMin < 1 || o.kMax < o.kMin) {
    return "-k " + std::to_string(o.kMin) + "-" + std::to_string(o.kMax) +
           ": sizes from 1 up, the smaller first";
  }
  if (o.top < 1) return "--top: at least 1 row";
  if (o.threads < 0 || o.threads > kMaxThreads) {
    return "--threads: 0 (every core) up to " + std::to_string(kMaxThreads);
  }
  if (o.memoryMb < 0) return "--memory: 0 (the memory available) or more";
  if (o.everyRow != nullptr && o.kMin != o.kMax) {
    return "--all: writes one size at a time; give -k N, not a range";
  }
  if (o.everyRow != nullptr && o.allMeasures) {
    return "--all: the combined ranking needs every combination's ranks; use --top";
  }
  if (o.estimator == Estimator::Published && o.kMax > 2) {
    return "--estimator published: the published method defines single genes and pairs only; "
           "use -k 1, 2 or 1-2";
  }
  if (o.fast && o.estimator == Estimator::Published) {
    return "--fast: scores with the default estimator; --estimator published has its own pairs";
  }
  if (table.scale() != o.scale) {
    return std::string("the table was read for --scale ") +
           (table.scale() == Scale::Ct ? "ct" : "linear") + "; the request asks for --scale " +
           (o.scale == Scale::Ct ? "ct" : "linear");
  }
  return "";
}

}  // namespace

StudyCheck checkTable(const Table& table, const StudyRequest& o) {
  StudyCheck check;
  check.failure = requestProblem(table, o);
  if (!check.ok()) return check;
  const int genes = table.genes();
  if (genes < 2) {
    check.failure = std::to_string(genes) + " of " + std::to_string(table.genesRead()) +
                    " genes left with complete values; the measures need at least 2" +
                    droppedCounts(table, o.scale);
    check.aboutTable = true;
    return check;
  }
  if (o.kMax > genes) {
    check.failure = "-k " + std::to_string(o.kMax) + ": the table has " + std::to_string(genes) +
                    " genes with complete values";
    return check;
  }
  scaleWarnings(geneTable(table), o.scale, check.plan.warnings);
  const std::string duration = durationWarning(geneTable(table), o);
  if (!duration.empty()) check.plan.warnings.push_back(duration);
  return check;
}

StudyCheck checkStudy(const Table& table, const SampleGroups& groups, const StudyRequest& o) {
  StudyCheck check = checkTable(table, o);
  if (!check.ok()) return check;
  const GeneTable& genes = geneTable(table);
  std::string& failure = check.failure;

  if (uses(o, Measure::NormFinder)) {
    const bool one = groups.group.empty();
    if (!one && groups.group.size() != static_cast<std::size_t>(genes.samples)) {
      failure = "groups: " + std::to_string(groups.group.size()) + " given for " +
                std::to_string(genes.samples) + " samples";
      return check;
    }
    const SampleGroups single = one ? oneGroup(static_cast<std::size_t>(genes.samples)) : groups;
    for (std::size_t g = 0; g < single.labels.size(); ++g) {
      if (single.sizes[g] < 2) {
        failure = "group " + quote(single.labels[g]) + " has " + std::to_string(single.sizes[g]) +
                  " sample; NormFinder needs at least 2 samples in every group";
        return check;
      }
    }
  }
  if (uses(o, Measure::BestKeeper)) {
    failure = bestKeeperValueProblem(table, o.scale);
    if (!check.ok()) return check;
    if (o.excludeInconsistent) {
      failure = emptyIndexProblem(genes, o);
      if (!check.ok()) return check;
    }
  }
  {
    // geNorm holds a gene x gene table of pairwise variations, and --fast a
    // gene x gene matrix of covariances in double precision (for geNorm, and
    // for combinations: the single genes of the others take its diagonal
    // alone): refused before they are built when they cannot fit.
    const std::uint64_t available = availableMemoryBytes();
    const bool withGeNorm = uses(o, Measure::GeNorm);
    std::uint64_t need = withGeNorm ? genorm::geNormTableFit(genes.genes, available).bytes : 0;
    if (o.fast && (withGeNorm || o.kMax > 1)) {
      need = std::max(need, 2 * genorm::geNormTableFit(genes.genes, available).bytes);
    }
    if (need > available) {
      failure = std::string(o.fast ? "--fast" : "geNorm") + ": the gene x gene matrix of " +
                groupedNumber(static_cast<std::uint64_t>(genes.genes)) + " genes takes " +
                bytesText(static_cast<double>(need)) + ", and " +
                bytesText(static_cast<double>(available)) + " of memory is available";
      return check;
    }
  }
  if (o.estimator == Estimator::Published && (o.kMin == 1 || o.kMax >= 2)) {
    const std::size_t groupCount = groups.labels.empty() ? 1 : groups.labels.size();
    const int least = o.kMax >= 2 && groupCount == 1 ? 4 : 3;
    if (genes.genes < least) {
      failure = "--estimator published: needs at least " + std::to_string(least) +
                " genes; the table has " + std::to_string(genes.genes);
      return check;
    }
  }
  for (int k = o.kMin; k <= o.kMax; ++k) {
    std::uint64_t count = 0;
    if (!calculateCombinationNumber(genes.genes, k, count)) {
      failure = "-k " + std::to_string(k) + ": C(" + std::to_string(genes.genes) + ", " +
                std::to_string(k) + ") combinations do not fit in 64 bits";
      return check;
    }
    check.plan.counts.push_back(count);
  }
  check.plan.threads = plannedThreads(o);
  const std::string threadsProblem = threadsStartProblem(check.plan.threads);
  if (!threadsProblem.empty()) {
    failure = std::string(o.threads > 0 ? "--threads " : "threads: ") +
              std::to_string(check.plan.threads) + ": " + threadsProblem +
              (o.threads > 0 ? "" : "; --threads N asks for fewer");
    return check;
  }
  check.plan.batchMb = o.memoryMb > 0
                           ? o.memoryMb
                           : static_cast<double>(freeMbOverride(freeMegabytes(deviceSetup())));

  // What the scoring holds whatever the batches: the combined ranking's
  // every score, or the score buffers of a slice and the N best on every
  // thread. Refused here, before any work, when the process cannot have it.
  const MemoryLimit limit = memoryLimit(check.plan.threads);
  const double limitBytes = static_cast<double>(limit.bytes);
  for (std::size_t i = 0; i < check.plan.counts.size(); ++i) {
    const int k = o.kMin + static_cast<int>(i);
    if (k == 1) continue;
    const std::uint64_t count = check.plan.counts[i];
    if (o.allMeasures) {
      // Every combination's four scores and their sorted copies, within
      // --memory (or the memory available) and what the process may take.
      const double need = static_cast<double>(combinedRankingBytes(count));
      double allowed =
          static_cast<double>(static_cast<float>(check.plan.batchMb)) * 1024.0 * 1024.0;
      std::string allowedBy = o.memoryMb > 0 ? "--memory" : memoryLimitName(limit.source);
      if (limitBytes < allowed) {
        allowed = limitBytes;
        allowedBy = memoryLimitName(limit.source);
      }
      if (need > allowed) {
        failure = "all -k " + std::to_string(k) + ": ranking " + groupedNumber(count) +
                  " combinations under four measures needs " + bytesText(need) + " (" +
                  std::to_string(combinedRankingBytes(1)) + " bytes each); the memory allowed is " +
                  bytesText(allowed) + " (" + allowedBy + ")";
        return check;
      }
      // At its peak the ranking also holds a measure's scores as they are
      // collected and the buffer of a sort (8 bytes a combination each),
      // beside a slice's scores and the gene x gene matrix of the job.
      const std::uint64_t matrix = genorm::geNormTableFit(genes.genes, ~std::uint64_t{0}).bytes;
      const double peak = need + 16.0 * static_cast<double>(count) +
                          static_cast<double>(rangeLoopBytes(count)) +
                          static_cast<double>(matrix) * (o.fast ? 2.0 : 1.0);
      if (peak > limitBytes) {
        failure = "all -k " + std::to_string(k) + ": ranking " + groupedNumber(count) +
                  " combinations under four measures needs " + bytesText(need) + " (" +
                  std::to_string(combinedRankingBytes(1)) + " bytes each), " + bytesText(peak) +
                  " at its peak with the scores being collected, sorted and scored and the gene x "
                  "gene matrix; the memory allowed is " +
                  bytesText(limitBytes) + " (" + memoryLimitName(limit.source) + ")";
        return check;
      }
    }
    // The combined ranking keeps every score, and --all keeps no row.
    const std::uint64_t top = o.everyRow != nullptr || o.allMeasures ? 0 : o.top;
    const double need = static_cast<double>(rangeLoopBytes(count)) +
                        static_cast<double>(topRowsBytes(top, count, check.plan.threads));
    if (need > limitBytes) {
      failure = "-k " + std::to_string(k) + ": scoring " + groupedNumber(count) +
                " combinations needs " + bytesText(need) + " (the scores of a slice" +
                (top > 0 ? ", the " + groupedNumber(std::min<std::uint64_t>(top, count)) +
                               " best on each of " + std::to_string(check.plan.threads) + " threads"
                         : std::string()) +
                "); the memory allowed is " + bytesText(limitBytes) + " (" +
                memoryLimitName(limit.source) + ")";
      return check;
    }
  }
  return check;
}

}  // namespace normscan

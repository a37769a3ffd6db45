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
#include "genorm/elimination.hpp"
#include "genorm/job.hpp"
#include "measures/measures.hpp"
#include "numeric/deviations.hpp"
#include "numeric/format.hpp"
#include "numeric/pair_blocks.hpp"
#include "numeric/scale.hpp"
#include "results/top_rows.hpp"
#include "study/run.hpp"
#include "table/quote.hpp"

namespace normscan {

namespace {

bool uses(const StudyRequest& request, Measure measure) {
  return request.allMeasures || request.measure == measure;
}

// Values that look like the other scale: a warning, never an error. Told
// by the share of the values in the other scale's range, at least 90%, so
// that a few outliers (a failed well at Ct 1, a blank at 0.5) do not hide a
// table scored on the wrong scale.
void scaleWarnings(const GeneTable& table, Scale scale, std::vector<std::string>& warnings) {
  const std::vector<float>& values = table.values;
  if (values.empty()) return;
  const auto share = [&values](float low, float high) {
    return static_cast<std::size_t>(std::count_if(values.begin(), values.end(),
                                                  [=](float v) { return v >= low && v <= high; }));
  };
  const auto most = [&values](std::size_t in, const std::string& range) {
    return (in == values.size()
                ? std::string("every value is")
                : groupedNumber(in) + " of the " + groupedNumber(values.size()) + " values are") +
           " between " + range;
  };
  const auto enough = [&values](std::size_t in) { return 10 * in >= 9 * values.size(); };
  if (scale == Scale::Ct) {
    const float high = *std::max_element(values.begin(), values.end());
    if (const std::size_t in = share(0.0f, 1.0f); enough(in)) {
      warnings.push_back(most(in, "0 and 1") + ": relative quantities? use --scale linear");
    } else if (high > 50.0f) {
      warnings.push_back("values above 50 (up to " + numberText(high) +
                         ") are unusual for Ct: linear quantities? use --scale linear");
    }
  } else if (const std::size_t in = share(5.0f, 45.0f); enough(in)) {
    warnings.push_back(most(in, "5 and 45") + ", as Ct values are: use --scale ct if they are");
  }
}

// Two genes whose log-scale values differ by one constant in every sample
// (a repeated assay, a copy with a calibrator offset) have no variation
// against each other, so geNorm and delta-Ct take them for the most stable
// pair. Found by sorting the genes on a projection that a shift leaves
// alone (weights summing to 0) and comparing neighbours within the
// rounding: 10^-5 of the values' size, as for a constant gene.
void shiftedCopyWarnings(const GeneTable& table, Scale scale, std::vector<std::string>& warnings) {
  const std::size_t genes = static_cast<std::size_t>(table.genes);
  const std::size_t samples = static_cast<std::size_t>(table.samples);
  if (genes < 2 || samples < 2) return;
  // On the log scale, value by value (no copy of a large table).
  const auto y = [&table, scale](std::size_t at) {
    const double v = table.values[at];
    return scale == Scale::Ct ? v : std::log2(v);
  };
  std::vector<double> weights(samples);
  std::uint32_t state = 0x9E3779B9u;
  double mean = 0.0;
  for (double& w : weights) {
    state = state * 1664525u + 1013904223u;
    w = static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    mean += w;
  }
  mean /= static_cast<double>(samples);
  double spread = 0.0;
  for (double& w : weights) {
    w -= mean;
    spread += std::fabs(w);
  }
  std::vector<double> size(genes, 1.0), key(genes, 0.0);
  double largest = 1.0;
  for (std::size_t g = 0; g < genes; ++g) {
    for (std::size_t s = 0; s < samples; ++s) {
      const double v = y(g * samples + s);
      size[g] = std::max(size[g], std::fabs(v));
      key[g] += weights[s] * v;
    }
    largest = std::max(largest, size[g]);
  }
  std::vector<std::size_t> order(genes);
  for (std::size_t g = 0; g < genes; ++g) order[g] = g;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return key[a] < key[b] || (key[a] == key[b] && a < b);
  });
  constexpr double kFlat = 1e-5;
  constexpr std::size_t kNamed = 5;
  std::vector<std::pair<std::size_t, std::size_t>> copies;
  for (std::size_t i = 0; i < genes; ++i) {
    for (std::size_t j = i + 1; j < genes; ++j) {
      const std::size_t a = std::min(order[i], order[j]), b = std::max(order[i], order[j]);
      if (key[order[j]] - key[order[i]] > spread * kFlat * largest) break;
      double low = INFINITY, high = -INFINITY;
      for (std::size_t s = 0; s < samples; ++s) {
        const double d = y(a * samples + s) - y(b * samples + s);
        low = std::min(low, d);
        high = std::max(high, d);
      }
      if (high - low <= kFlat * std::max(size[a], size[b])) copies.emplace_back(a, b);
    }
  }
  std::sort(copies.begin(), copies.end());
  for (std::size_t i = 0; i < copies.size() && i < kNamed; ++i) {
    const auto [a, b] = copies[i];
    const double shift = y(b * samples) - y(a * samples);
    warnings.push_back("genes " + quote(table.names[a]) + " and " + quote(table.names[b]) +
                       " are copies of each other shifted by " + numberText(shift) +
                       " on the log scale (a repeated assay?): geNorm and delta-Ct see no "
                       "variation between them; leave one out");
  }
  if (copies.size() > kNamed) {
    warnings.push_back(std::to_string(copies.size() - kNamed) +
                       " more pairs of genes are shifted copies of each other");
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
  const std::vector<double> y = log2Values(doubleValues(table), o.scale);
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
              (drop.reason == DropReason::MissingValue  ? std::string("with a missing value")
               : drop.reason == DropReason::NotPositive ? std::string("with a value of 0 or below")
               : drop.reason == DropReason::Constant    ? std::string("constant")
               : drop.reason == DropReason::NotDetected
                   ? std::string("never detected")
                   : "repeating the values of " + oneLine(drop.detail));
    }
  } else {
    int missing = 0, notPositive = 0, repeats = 0, constant = 0, notDetected = 0;
    for (const DroppedGene& drop : dropped) {
      missing += drop.reason == DropReason::MissingValue;
      notPositive += drop.reason == DropReason::NotPositive;
      repeats += drop.reason == DropReason::Duplicate;
      constant += drop.reason == DropReason::Constant;
      notDetected += drop.reason == DropReason::NotDetected;
    }
    const auto add = [&](int count, const char* what) {
      if (count > 0) text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    };
    add(missing, "with a missing value");
    add(notPositive, "with a value of 0 or below");
    add(repeats, repeats == 1 ? "repeating an earlier gene" : "repeating earlier genes");
    add(constant, "constant");
    add(notDetected, "never detected");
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

// Which estimator scores NormFinder's single genes and each size: the
// published one where it is asked for and defined (single genes from 3
// genes, pairs from 3, or 4 in one group), the service interface's
// elsewhere. Where the table is too small for it, a warning, or with
// publishedOnly the failure.
std::string planEstimators(int genes, const SampleGroups& groups, const StudyRequest& o,
                           StudyPlan& plan) {
  const bool published = o.estimator == Estimator::Published;
  const std::size_t groupCount = groups.labels.empty() ? 1 : groups.labels.size();
  const auto least = [groupCount](int k) { return k == 2 && groupCount == 1 ? 4 : 3; };
  const auto estimator = [&](int k) {
    return published && k <= 2 && genes >= least(k) ? Estimator::Published : Estimator::Service;
  };
  plan.singlesEstimator = estimator(1);
  plan.estimators.clear();
  for (int k = o.kMin; k <= o.kMax; ++k) plan.estimators.push_back(estimator(k));
  if (!published) return "";
  const bool singles = o.kMin == 1 || o.analyseSingles || o.allMeasures;
  for (const int k : {1, 2}) {
    if ((k == 1 ? !singles : o.kMin > 2 || o.kMax < 2) || genes >= least(k)) continue;
    if (o.publishedOnly) {
      return "--estimator published: needs at least " + std::to_string(least(k)) +
             " genes; the table has " + std::to_string(genes);
    }
    plan.warnings.push_back("NormFinder: the published estimator needs at least " +
                            std::to_string(least(k)) + " genes for " +
                            (k == 1            ? "single genes"
                             : groupCount == 1 ? "pairs in one group"
                                               : "pairs") +
                            " and the table has " + std::to_string(genes) +
                            ": the service interface's estimator scores them");
  }
  return "";
}

// Single genes of geNorm or delta-Ct on a large table that may take more
// than a minute: the table of pairwise deviations (and geNorm's own table
// of single-precision variations, then its elimination, on one thread).
// Rough costs on one thread, in nanoseconds per pair of genes and sample
// (geNorm's elimination: per gene squared), measured with AVX2 on 5,000
// and 10,000 genes x 200 samples of a shared 15-core server.
// geNorm's single genes alone go without the triangle where it is large or
// would not fit: their rows are made from the data.
bool geNormWithoutTable(const GeneTable& table, const StudyRequest& o, std::uint64_t available) {
  const bool singles = o.everyRow == nullptr && (o.kMin == 1 || o.analyseSingles);
  return singles && o.measure == Measure::GeNorm && !o.allMeasures &&
         (table.genes > o.pairTableGenes || PairDeviations::bytes(table.genes) > available);
}

std::string singlesWarning(const GeneTable& table, const StudyRequest& o) {
  if (o.everyRow != nullptr || (o.kMin != 1 && !o.analyseSingles) || o.fast) return "";
  const bool genorm = uses(o, Measure::GeNorm);
  if (!genorm && !uses(o, Measure::DeltaCt)) return "";
  const double n = static_cast<double>(table.genes);
  const double pairSamples = n * (n - 1) / 2 * static_cast<double>(table.samples);
  if (geNormWithoutTable(table, o, availableMemoryBytes())) {
    // Without the table: the cross products of about twice the pairs,
    // OpenBLAS's one at a time (its single-threaded library takes one
    // caller at a time), the plain loop's on every thread; the
    // elimination's sums on one thread. Measured on 20,000 x 200 and
    // 58,572 x 1,000 genes x samples on 13 threads of a 15-core server.
    const int threads = plannedThreads(o);
    const double products =
        PairBlocks::matrixProducts() ? pairSamples * 0.15 : pairSamples * 2.2 / threads;
    const double seconds = (products + n * n * 10.0) * 1e-9;
    if (seconds <= 60.0) return "";
    return "single genes: geNorm's elimination of " + groupedNumber(table.genes) + " genes x " +
           groupedNumber(table.samples) + " samples without the pairwise table may take about " +
           durationText(seconds) + " on " + std::to_string(threads) +
           (threads == 1 ? " thread" : " threads") + " and " +
           bytesText(static_cast<double>(
               PairBlocks::bytes(table.genes, table.samples, genorm::kDefaultBlockGenes))) +
           " (a rough estimate)";
  }
  double perThread = pairSamples * 0.3;
  double oneThread = 0.0;
  if (genorm) {
    perThread += o.scale == Scale::Ct ? pairSamples * 0.7 : 2 * pairSamples * 3.3;
    oneThread = 12.0 * n * n;
  }
  const int threads = plannedThreads(o);
  const double seconds = (perThread / threads + oneThread) * 1e-9;
  if (seconds <= 60.0) return "";
  return "single genes: the pairwise tables of " + groupedNumber(table.genes) + " genes x " +
         groupedNumber(table.samples) + " samples may take about " + durationText(seconds) +
         " on " + std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
         " (a rough estimate)";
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
  if (o.bootstrap < 0) return "--bootstrap: 0 (none) or more resamples";
  if (o.seed > kMaxResamplingSeed) {
    return "--seed: 0 to " + std::to_string(kMaxResamplingSeed);
  }
  if (o.bootstrap > 0 && o.jackknife) return "--bootstrap and --jackknife: one or the other";
  if ((o.bootstrap > 0 || o.jackknife) && o.everyRow != nullptr) {
    return "--all: resampling ranks the N best of each resample; use --top";
  }
  if (o.jackknife && table.samples() < 3) return "--jackknife: at least 3 samples";
  if (table.scale() != o.scale) {
    return std::string("the table was read for --scale ") +
           (table.scale() == Scale::Ct ? "ct" : "linear") + "; the request asks for --scale " +
           (o.scale == Scale::Ct ? "ct" : "linear");
  }
  return "";
}

}  // namespace

std::string scoreDefinition(const StudyRequest& o, const StudyPlan& plan, Measure measure, int k) {
  const std::string fast = "from moments in double precision, rounded to single";
  const std::string exact = "the service interface's arithmetic, single precision";
  const std::string scored = o.fast ? fast : exact;
  switch (measure) {
    case Measure::GeNorm:
      if (k == 1) {
        return std::string(
                   "published M (the mean over the other genes of the set of the SD of "
                   "their log2 ratios), the set's mean M when the gene left; double "
                   "precision") +
               (plan.geNormSinglesInBlocks
                    ? "; the pairwise SDs recomputed in blocks from the centred data (no gene x "
                      "gene table), equal to the table's to about 1e-12"
                    : "");
      }
      return "the elimination of the single genes plus the combination, on working values "
             "(not published M; Ranking first, then the mean working value); " +
             scored;
    case Measure::NormFinder: {
      const int first = o.kMin;
      const bool inPlan = k >= first && k - first < static_cast<int>(plan.estimators.size());
      const Estimator estimator = inPlan   ? plan.estimators[static_cast<std::size_t>(k - first)]
                                  : k == 1 ? plan.singlesEstimator
                                           : Estimator::Service;
      if (estimator == Estimator::Published) {
        return k == 1 ? "the published estimator (bias-corrected), double precision"
                      : "the published estimator's pair score, double precision, rounded to "
                        "single";
      }
      return std::string("the service interface's estimator") +
             (o.estimator == Estimator::Published
                  ? k > 2 ? " (the published one defines single genes and pairs only)"
                          : " (the table is too small for the published one)"
                  : "") +
             "; " + (o.fast ? fast : "single precision");
    }
    case Measure::BestKeeper:
      if (k == 1 && (o.excludeInconsistent || o.allMeasures)) {
        // The statistics' r, as the combined ranking takes it too.
        return std::string(o.allMeasures ? "r" : "1 - r") + " against the index of " +
               (o.excludeInconsistent ? "the consistent genes" : "every gene") +
               "; double precision";
      }
      return std::string(k == 1 ? "1 - r against the BestKeeper index of every gene; "
                                : "1 - r of the combination's mean against the BestKeeper "
                                  "index of every gene; ") +
             scored;
    case Measure::DeltaCt:
      break;
  }
  return std::string(k == 1 ? "the mean SD of the gene's delta-Ct against the other genes"
                            : "the mean SD of the combination's delta-Ct against the genes "
                              "outside it") +
         (k == 1 && o.allMeasures ? "; double precision" : "; double precision, rounded to single");
}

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
  shiftedCopyWarnings(geneTable(table), o.scale, check.plan.warnings);
  const std::string duration = durationWarning(geneTable(table), o);
  if (!duration.empty()) check.plan.warnings.push_back(duration);
  const std::string singles = singlesWarning(geneTable(table), o);
  if (!singles.empty()) check.plan.warnings.push_back(singles);
  return check;
}

StudyCheck checkStudy(const Table& table, const SampleGroups& groups, const StudyRequest& o) {
  StudyCheck check = checkTable(table, o);
  if (!check.ok()) return check;
  const GeneTable& genes = geneTable(table);
  std::string& failure = check.failure;

  // Groups are NormFinder's model and, for every measure, the strata of
  // the bootstrap's draws.
  const bool one = groups.group.empty();
  if (!one && groups.group.size() != static_cast<std::size_t>(genes.samples)) {
    failure = "groups: " + std::to_string(groups.group.size()) + " given for " +
              std::to_string(genes.samples) + " samples";
    return check;
  }
  if (uses(o, Measure::NormFinder)) {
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
    if (!check.ok() && o.allMeasures) {
      // Every measure runs what it can: the others rank without it.
      check.plan.leftOut.push_back({Measure::BestKeeper, failure});
      failure.clear();
    }
    if (!check.ok()) return check;
    if (o.excludeInconsistent && !check.plan.leftOutMeasure(Measure::BestKeeper)) {
      failure = emptyIndexProblem(genes, o);
      if (!check.ok()) return check;
    }
  }
  {
    // The single genes' geNorm and delta-Ct hold the pairwise deviations in
    // double precision (a triangle), geNorm's ranking and combinations then
    // a gene x gene table of pairwise variations in single precision, and
    // --fast a gene x gene matrix of covariances in double precision (for
    // geNorm, and for combinations: the single genes of the others take its
    // diagonal alone): refused before they are built when they cannot fit.
    const std::uint64_t available = availableMemoryBytes();
    const bool singles = o.everyRow == nullptr && (o.kMin == 1 || o.analyseSingles);
    const bool deviations = uses(o, Measure::GeNorm) || uses(o, Measure::DeltaCt);
    check.plan.geNormSinglesInBlocks = geNormWithoutTable(genes, o, available);
    std::uint64_t need = singles && deviations ? PairDeviations::bytes(genes.genes) : 0;
    if (check.plan.geNormSinglesInBlocks) {
      need = PairBlocks::bytes(genes.genes, genes.samples, genorm::kDefaultBlockGenes);
    }
    // The single-precision table serves the combinations (and every row of
    // a size).
    if (uses(o, Measure::GeNorm) &&
        (o.kMax > 1 || o.everyRow != nullptr || !check.plan.geNormSinglesInBlocks)) {
      need = std::max(need, genorm::geNormTableFit(genes.genes, available).bytes);
    }
    if (o.fast && (uses(o, Measure::GeNorm) || o.kMax > 1)) {
      need = std::max(need, 2 * genorm::geNormTableFit(genes.genes, available).bytes);
    }
    if (need > available) {
      const char* who = o.fast ? "--fast" : uses(o, Measure::GeNorm) ? "geNorm" : "delta-Ct";
      failure = std::string(who) + ": the gene x gene matrix of " +
                groupedNumber(static_cast<std::uint64_t>(genes.genes)) + " genes takes " +
                bytesText(static_cast<double>(need)) + ", and " +
                bytesText(static_cast<double>(available)) + " of memory is available";
      return check;
    }
  }
  if (uses(o, Measure::NormFinder)) {
    failure = planEstimators(genes.genes, groups, o, check.plan);
    if (!check.ok()) return check;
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

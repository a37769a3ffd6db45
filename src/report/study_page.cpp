/*
 * Turns the view of a finished run into the text of its HTML report. reportHtml makes one Page and
 * hands it to the section functions in a fixed order; each checks the request or the result parts
 * it needs, then appends headings, tables and charts or returns without a trace. The scores come
 * ready from the result, and the work here is choosing, ordering and wording them. Genes are
 * handled as row numbers that index the gene table's names. When all measures were requested, the
 * sections for single genes and combinations step aside for the combined ranking, and the geNorm,
 * NormFinder and delta-Ct sections draw their own chart of every gene.
 */
#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <normscan/render.hpp>
#include <normscan/version.hpp>
#include <string>
#include <vector>

#include "measures/measures.hpp"
#include "numeric/format.hpp"
#include "report/charts.hpp"
#include "report/page.hpp"
#include "results/text_table.hpp"
#include "study/table.hpp"

namespace normscan {

namespace {

const char* measureTitle(const StudyRequest& request) {
  return request.allMeasures ? kAllTitle : describe(request.measure).title;
}

// The unit of the values' spread: Ct, or log2 of a linear table's
// quantities.
std::string unit(const StudyRequest& request) {
  return request.scale == Scale::Ct ? "Ct" : "log2 quantity";
}

// The unit goes into the first three titles because those values are spreads on the scale of the
// data. The default case is a correlation subtracted from 1, which has no unit.
std::string valueAxis(Measure measure, const std::string& unit) {
  switch (measure) {
    case Measure::GeNorm:
      return "geNorm M of the set when the gene leaves (" + unit + "; lower is more stable)";
    case Measure::NormFinder:
      return "NormFinder stability value (" + unit + "; lower is more stable)";
    case Measure::DeltaCt:
      return "mean SD of delta-Ct against the other genes (" + unit + "; lower is more stable)";
    default:
      return "1 - r with the BestKeeper index (lower is more stable)";
  }
}

std::string localDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct instead of a shared static one. The text is 16
  // characters plus the terminator, well within the buffer. Since the time is read here, two
  // reports of the same run differ in this line.
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// What the reading of a long table did: the wells, the replicate groups
// that disagree, the non-detects per target and per sample.
void wellsFacts(report::Page& page, const WellSummary& w) {
  page.subheading("Wells");
  std::string files;
  // files and formats are parallel lists: entry f of one belongs to entry f of the other, as do
  // targets, efficiencies, efficiencySources and targetTypes further down.
  for (std::size_t f = 0; f < w.files.size(); ++f) {
    files += (f > 0 ? ", " : "") + w.files[f] + " (" + w.formats[f] + ")";
  }
  // The per-target counts add up to the number of sample and target pairs without a detection. The
  // same total decides at the end whether the table of counts is written.
  int nonDetects = 0;
  for (const int n : w.nonDetectsPerTarget) nonDetects += n;
  std::string policy =
      w.applied == NonDetectPolicy::DropSample
          ? "drop-sample: " + std::to_string(w.droppedSamples.size()) + " sample(s) dropped"
      : w.applied == NonDetectPolicy::FixedCq ? "read as Cq " + shortestText(w.rules.nonDetectCq)
                                              : "drop-gene: their targets are dropped";
  std::string efficiencies = "Cq as read (E = 2 for every target)";
  // The formula leaves a Cq alone when E = 2, since log2(2) = 1. With E = 1.9 the factor is about
  // 0.926, so a Cq of 20 becomes about 18.5. This is why the uncorrected text can state E = 2 for
  // the targets.
  if (w.corrected) {
    efficiencies = "Cq * log2(E), the efficiency-corrected log2 quantity:";
    for (std::size_t g = 0; g < w.targets.size(); ++g) {
      efficiencies += (g > 0 ? ", " : " ") + w.targets[g] +
                      " E = " + shortestText(w.efficiencies[g]) +
                      (w.efficiencySources[g].empty() ? "" : " (" + w.efficiencySources[g] + ")");
    }
  }
  page.facts({
      {"files", files},
      {"wells", std::to_string(w.wells) + " read, " + std::to_string(w.controls) +
                    " controls and standards left out, " + std::to_string(w.omitted) + " omitted"},
      {"replicates",
       std::string(w.rules.replicates == ReplicateSummary::Median ? "median" : "mean") +
           " of each sample and target's wells; flagged when they spread over " +
           shortestText(w.rules.replicateSpread) + " cycles"},
      {"non-detects", std::to_string(nonDetects) + " sample and target pair(s); " + policy},
      {"values", efficiencies},
  });
  std::string types;
  for (std::size_t g = 0; g < w.targetTypes.size(); ++g) {
    // Targets without a type are skipped, so the separator depends on whether anything has been
    // written yet and not on g. If no target has a type, the fact is left out altogether.
    if (w.targetTypes[g].empty()) continue;
    types += (types.empty() ? "" : ", ") + w.targets[g] + " " + w.targetTypes[g];
  }
  if (!types.empty()) page.facts({{"target types", types + " (as the RDML file gives them)"}});
  if (!w.flagged.empty()) {
    TextTable flagged;
    flagged.header = {"target", "sample", "line", "wells", "non-detects", "spread", "left out"};
    flagged.numeric = {false, false, true, true, true, true, false};
    for (const ReplicateFlag& flag : w.flagged) {
      flagged.rows.push_back(
          {flag.target, flag.sample, std::to_string(flag.line), std::to_string(flag.wells),
           std::to_string(flag.nonDetects), numberText(flag.spread),
           flag.droppedWellLine > 0 ? "the well of line " + std::to_string(flag.droppedWellLine)
                                    : ""});
    }
    page.table(flagged, "Replicate groups whose wells disagree (spread: highest minus lowest Cq).");
  }
  if (nonDetects > 0) {
    TextTable counts;
    counts.header = {"target or sample", "non-detects"};
    counts.numeric = {false, true};
    for (std::size_t i = 0; i < w.targets.size(); ++i) {
      if (w.nonDetectsPerTarget[i] > 0) {
        // Targets and samples share one column, so the prefix tells apart a target and a sample of
        // the same name. Those with a count of 0 are not listed.
        counts.rows.push_back({"target " + w.targets[i], std::to_string(w.nonDetectsPerTarget[i])});
      }
    }
    for (std::size_t i = 0; i < w.samples.size(); ++i) {
      if (w.nonDetectsPerSample[i] > 0) {
        counts.rows.push_back({"sample " + w.samples[i], std::to_string(w.nonDetectsPerSample[i])});
      }
    }
    page.table(counts, "Sample and target pairs whose every well is a non-detect.");
  }
}

void runSection(report::Page& page, const StudyView& r) {
  const StudyRequest& o = r.request;
  page.section("run", "The run");
  std::vector<std::pair<std::string, std::string>> facts = {
      {"file", r.file},
      {"date", localDate()},
      {"normscan", versionText()},
      {"command line", r.commandLine},
      {"measure", measureTitle(o)},
      {"k", o.kMin == o.kMax ? std::to_string(o.kMin)
                             : std::to_string(o.kMin) + " to " + std::to_string(o.kMax)},
      {"scale", o.scale == Scale::Ct ? "ct (log scale)" : "linear quantities (taken to log2)"},
      {"samples", std::to_string(r.table.samples())},
      {"genes", std::to_string(r.table.genesRead()) + " read, " + std::to_string(r.table.genes()) +
                    " kept, " + std::to_string(r.table.dropped().size()) + " dropped"},
      {"threads", std::to_string(r.result.plan.threads)},
  };
  // The groups are listed when NormFinder takes part, alone or among all measures, and also when
  // the samples carry groups that the chosen measure does not call for.
  if (o.allMeasures || o.measure == Measure::NormFinder || !r.groups.group.empty()) {
    std::string groups;
    for (std::size_t g = 0; g < r.groups.labels.size(); ++g) {
      groups += (g > 0 ? ", " : "") + r.groups.labels[g] + " (" +
                std::to_string(r.groups.sizes[g]) + " samples)";
    }
    // Position 7 is right after "scale" and before "samples". Adding or removing a fact ahead of
    // that point means changing this number too.
    facts.insert(facts.begin() + 7, {"groups", groups});
  }
  // What scores each size: the definition and the arithmetic.
  for (int k = o.kMin; k <= o.kMax; ++k) {
    std::string scores;
    for (const Measure m : kEveryMeasure) {
      // A measure is skipped when it was not asked for or when the plan left it out. With one
      // measure requested the line holds just its definition; with all of them each definition is
      // preceded by the measure's title and they are joined by semicolons.
      if ((!o.allMeasures && m != o.measure) || r.result.plan.leftOutMeasure(m)) continue;
      scores += (scores.empty() ? "" : "; ") +
                (o.allMeasures ? describe(m).title + std::string(": ") : std::string()) +
                scoreDefinition(o, r.result.plan, m, k);
    }
    facts.push_back({"scores, k = " + std::to_string(k), scores});
  }
  page.facts(facts);
  if (!r.table.inputs().empty()) {
    TextTable inputs;
    inputs.header = {"file", "read as", "bytes", "SHA-256"};
    inputs.numeric = {false, false, true, false};
    for (const InputFile& input : r.table.inputs()) {
      inputs.rows.push_back({input.name, input.format, std::to_string(input.bytes), input.sha256});
    }
    page.table(inputs, "Files read: the SHA-256 of each identifies the very bytes scored.");
  }
  if (!r.table.dropped().empty()) {
    TextTable dropped;
    dropped.header = {"gene", "line", "dropped for"};
    dropped.numeric = {false, true, false};
    for (const DroppedGene& drop : r.table.dropped()) {
      // The last branch takes whatever reason the earlier ones do not name and words it as a
      // duplicate, with detail giving the gene whose values are the same. A new DropReason needs
      // its own branch here.
      std::string reason = drop.reason == DropReason::MissingValue  ? "a missing value"
                           : drop.reason == DropReason::NotPositive ? "a value of 0 or below"
                           : drop.reason == DropReason::Constant ? "the same value in every sample"
                           : drop.reason == DropReason::NotDetected
                               ? "never detected (one Ct of 35 or above in every sample)"
                               : "the same values as " + drop.detail;
      dropped.rows.push_back({drop.name, std::to_string(drop.line), reason});
    }
    page.table(dropped, "Genes left out: the measures need a complete row of values that vary.");
  }
  // wells() yields a null pointer when there is no well summary, and the part about wells is then
  // left out.
  if (const WellSummary* w = r.table.wells()) wellsFacts(page, *w);
}

void singlesSection(report::Page& page, const StudyView& r) {
  // With all measures requested there is no one stability value per gene; combinedSection shows
  // the ranks instead.
  if (r.request.allMeasures) return;
  const GeneTable& table = geneTable(r.table);
  page.section("single-genes", std::string(measureTitle(r.request)) + ": single genes");
  report::BarChart chart;
  chart.title = std::string(measureTitle(r.request)) + " value of every gene";
  chart.valueAxis = valueAxis(r.request.measure, unit(r.request));
  TextTable rows;
  rows.header = {"rank", "gene", "stability"};
  rows.numeric = {true, false, true};
  for (const RankedRow& row : r.result.singles) {
    // A single gene's row holds one gene number, so front() names it. The rows are taken in the
    // order of result.singles, which the caption relies on when it says that the most stable come
    // first.
    const std::string name = table.names[row.genes.front()];
    // The value goes into the bar even when the row has no score, since a NaN bar is drawn as "no
    // score". The table below has no such handling and writes the words itself.
    chart.bars.push_back(
        {name, row.stability, false,
         name + ": " + numberText(row.stability) + " (rank " + std::to_string(row.rank) + ")"});
    rows.rows.push_back(
        {std::to_string(row.rank), name, row.noScore ? "no score" : numberText(row.stability)});
  }
  page.chart(report::horizontalBars(chart),
             "Every gene, most stable first" +
                 std::string(r.request.measure == Measure::GeNorm
                                 ? " (in the reverse of the stepwise elimination; the final pair "
                                   "shares one value)."
                                 : "."),
             "chart-genes");
  page.table(rows, "");
}

void combinationsSection(report::Page& page, const StudyView& r) {
  // Maps a gene's number to its rank among the single genes, for the "member ranks" column. The
  // lookup below uses operator[], which would give 0 for a gene that is not in result.singles, so
  // the singles have to cover the members of the combinations.
  std::map<std::uint32_t, std::size_t> singleRank;
  for (const RankedRow& row : r.result.singles) singleRank[row.genes.front()] = row.rank;
  // A run over k = 1 alone has no combinations, and the section would only repeat the single
  // genes.
  bool any = false;
  for (const SizeResult& size : r.result.sizes) any = any || size.k > 1;
  if (!any || r.request.allMeasures) return;
  page.section("combinations", "The best combinations");
  page.paragraph(
      "Each combination is scored as one more gene whose value in each sample is the mean of "
      "its members' values. Member ranks are the members' places among the single genes.");
  for (const SizeResult& size : r.result.sizes) {
    if (size.k == 1) continue;
    page.subheading("k = " + std::to_string(size.k) + ": the " + std::to_string(size.rows.size()) +
                    " best of " + groupedNumber(size.combinations));
    TextTable rows;
    rows.header = {"rank", "genes", "stability", "ranking", "member ranks"};
    rows.numeric = {true, false, true, true, false};
    for (const RankedRow& row : size.rows) {
      std::string members;
      for (const std::uint32_t g : row.genes) {
        if (!members.empty()) members += ", ";
        members += std::to_string(singleRank[g]);
      }
      rows.rows.push_back({std::to_string(row.rank), combinationName(r.table, row.genes),
                           row.noScore ? "no score" : numberText(row.stability),
                           numberText(row.ranking), members});
    }
    page.table(rows, "");
  }
  // Comparing sizes takes at least two of them; with a single size neither chart is drawn.
  if (r.result.sizes.size() > 1 && r.request.measure == Measure::GeNorm) {
    // A combination's geNorm value comes from an elimination run on the
    // genes plus the combination, whose members it shares noise with: a
    // value of its own size, not on one scale with the others.
    std::string panels;
    for (const SizeResult& size : r.result.sizes) {
      report::BarChart chart;
      chart.title = "k = " + std::to_string(size.k) + ": the best " +
                    (size.k == 1 ? "genes" : "combinations");
      chart.valueAxis = "k = " + std::to_string(size.k) + ": mean M as the " +
                        (size.k == 1 ? "gene" : "combination") + " leaves (" + unit(r.request) +
                        ")";
      // Each panel shows at most five rows, fewer when the size has fewer. The panels are joined
      // into one string so that they form one figure with one caption.
      for (std::size_t i = 0; i < size.rows.size() && i < 5; ++i) {
        const RankedRow& row = size.rows[i];
        const std::string name = combinationName(r.table, row.genes);
        chart.bars.push_back({name, row.stability, false, name + ": " + numberText(row.stability)});
      }
      panels += report::horizontalBars(chart);
    }
    page.chart(panels,
               "The best of each size, one panel per k, each on its own scale: geNorm scores a "
               "combination in an elimination run on the genes plus the combination, so its value "
               "does not compare with those of other sizes.",
               "chart-best-per-size");
  } else if (r.result.sizes.size() > 1) {
    report::LineChart chart;
    chart.title = "The best score of each size";
    chart.xAxis = "k, genes per combination";
    chart.yAxis = r.request.measure == Measure::BestKeeper
                      ? "best 1 - r with the index"
                      : "best stability (" + unit(r.request) + ")";
    chart.wholeX = true;
    for (const SizeResult& size : r.result.sizes) {
      // The first row is the best of its size, so a size without rows has nothing to plot, and
      // front() on it would be undefined. It leaves a gap in k and not a zero on the line.
      if (size.rows.empty()) continue;
      chart.x.push_back(size.k);
      chart.y.push_back(size.rows.front().stability);
      chart.tooltips.push_back("k = " + std::to_string(size.k) + ": " +
                               combinationName(r.table, size.rows.front().genes) + ", " +
                               numberText(size.rows.front().stability));
    }
    page.chart(
        report::lineChart(chart),
        "The stability of the best combination of each size. A combination is scored as "
        "one gene, its members' mean, by the single-gene definition against " +
            std::string(r.request.measure == Measure::NormFinder   ? "the model of the whole table"
                        : r.request.measure == Measure::BestKeeper ? "the same index"
                                                                   : "the genes outside it") +
            ", so the values compare across k.",
        "chart-best-per-size");
  }
}

// How the best genes and combinations rank over the resamples of the
// samples: a chart per size of the rank intervals and top-N shares.
void resamplingSection(report::Page& page, const StudyView& r) {
  if (!r.result.resampling) return;
  const Resampling& res = *r.result.resampling;
  // A jackknife is described by its count alone, as it leaves out each sample in turn without
  // chance. A bootstrap draws at random, so its seed is printed, and whether the draws stay within
  // the groups.
  const std::string what =
      res.jackknife
          ? std::to_string(res.resamples) + " jackknife resamples (each leaving one sample out)"
          : groupedNumber(static_cast<std::uint64_t>(res.resamples)) +
                " bootstrap resamples of the samples" +
                (res.stratified ? " within each group" : "") + " (seed " +
                std::to_string(res.seed) + ")";
  page.section("resampling", "How sure is the ranking?");
  page.paragraph("Each of " + what +
                 " was scored as the run itself. Per gene or combination: the 95 % interval "
                 "of its rank over the resamples (the line), its median rank (the point) and the "
                 "share of resamples in which it is among the " +
                 std::to_string(res.top) + " best (the bar). A combination's rank beyond the " +
                 std::to_string(res.top) + " best of a resample counts as " +
                 std::to_string(res.top + 1) + ".");
  // NaN stands for a share that does not apply to this run, and the sentence is then left out.
  if (!std::isnan(res.genormOptimalShare)) {
    page.paragraph("geNorm's optimal number of genes is the run's in " +
                   numberText(100.0 * res.genormOptimalShare) + " % of the resamples.");
  }
  for (const ResampledSize& size : res.sizes) {
    report::IntervalChart chart;
    chart.title = "k = " + std::to_string(size.k) + ": the rank of the best " +
                  (size.k == 1 ? "genes" : "combinations") + " over the resamples";
    chart.rankAxis = "rank (95 % interval, median)";
    chart.shareAxis = "share among the " + std::to_string(res.top) + " best";
    for (const ResampledRow& row : size.rows) {
      // The chart stops at the smaller of top and 20: a top of 10 gives 10 rows, a top of 50 gives
      // 20. Testing for equality is enough because the list starts empty and grows by one row per
      // pass.
      if (chart.rows.size() == std::min<std::size_t>(res.top, 20)) break;
      const std::string name = combinationName(r.table, row.genes);
      // The values fill RankInterval by position: label, low, median, high, share, tooltip. The
      // share stays a fraction from 0 to 1 for the bar, while the tooltip multiplies it by 100.
      chart.rows.push_back(
          {name, static_cast<double>(row.lowRank), static_cast<double>(row.medianRank),
           static_cast<double>(row.highRank), row.topShare,
           name + ": first in " + numberText(100.0 * row.firstShare) + " %, among the best in " +
               numberText(100.0 * row.topShare) + " %, median rank " +
               std::to_string(row.medianRank) + ", 95 % " + std::to_string(row.lowRank) + " to " +
               std::to_string(row.highRank)});
    }
    page.chart(report::rankIntervals(chart), "The best of the run first, at most 20.",
               "chart-resampling-k" + std::to_string(size.k));
  }
}

// A gene's place in a ranking by value (lower better; NaN last), for bars
// drawn best first.
std::vector<std::uint32_t> orderBy(const std::vector<double>& values, bool higherBetter) {
  // The result lists gene numbers by place and not places by gene: for 0.3, NaN, 0.1 with lower
  // better it is 2, 0, 1.
  std::vector<std::uint32_t> order(values.size());
  for (std::uint32_t g = 0; g < order.size(); ++g) order[g] = g;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const bool aNone = std::isnan(values[a]), bNone = std::isnan(values[b]);
    // NaN compares false with everything, which would make it equal to every value and break the
    // ordering std::sort functions require. So it is settled first: a number goes before a NaN.
    // Two NaNs fall through to false below and, the sort being stable, keep the table's order.
    if (aNone != bNone) return bNone;
    return !aNone && (higherBetter ? values[a] > values[b] : values[a] < values[b]);
  });
  return order;
}

void geNormSection(report::Page& page, const StudyView& r) {
  if (!r.result.genorm) return;
  const GeneTable& table = geneTable(r.table);
  const GeNormAnalysis& a = *r.result.genorm;
  page.section("genorm", "geNorm: the stepwise elimination and V");
  page.paragraph(
      "The published definitions in double precision: M of a gene is the mean over the other "
      "genes of the set of the standard deviation of their log2 ratios; the least stable gene "
      "leaves at each step. V(n/n+1) is the pairwise variation between the normalisation factors "
      "of the n and n+1 most stable genes.");
  report::LineChart line;
  line.title = "Mean M of the genes left along the elimination";
  line.xAxis = "genes left in the set";
  line.yAxis = "mean M (" + unit(r.request) + ")";
  line.wholeX = true;
  // The steps run from the full set downwards, so x falls from point to point. The tooltip names
  // the gene that leaves after the set's mean M was taken.
  for (const GeNormStep& step : a.steps) {
    line.x.push_back(step.genesLeft);
    line.y.push_back(step.meanM);
    line.tooltips.push_back(std::to_string(step.genesLeft) + " genes: mean M " +
                            numberText(step.meanM) + ", then " + table.names[step.removed] +
                            " leaves");
  }
  page.chart(report::lineChart(line), "Mean M of the set as the least stable genes leave.",
             "chart-genorm-m");
  if (r.request.allMeasures) {
    // Every gene's M when it left, most stable (last to leave) first.
    report::BarChart bars;
    bars.title = "geNorm M of every gene when it left";
    bars.valueAxis = "M when the gene left the set (" + unit(r.request) + "; lower is more stable)";
    for (auto it = a.steps.rbegin(); it != a.steps.rend(); ++it) {
      // A step with alsoRemoved set takes out two genes at once, and both bars get the step's mean
      // M. With two genes left, each gene's M is the spread of the same log2 ratio, so neither can
      // be ranked above the other. In the other steps the gene gets its own M at the moment it
      // left.
      if (it->alsoRemoved != kNoGene) {
        bars.bars.push_back({table.names[it->alsoRemoved], it->meanM, false, ""});
        bars.bars.push_back({table.names[it->removed], it->meanM, false, ""});
      } else {
        bars.bars.push_back({table.names[it->removed], it->removedM, false, ""});
      }
    }
    page.chart(report::horizontalBars(bars), "Every gene, the last to leave first.",
               "chart-genorm-genes");
  }

  report::BarChart v;
  v.title = "Pairwise variation V(n/n+1)";
  v.valueAxis = "V(n/n+1)";
  v.reference =
      report::ReferenceLine{r.request.vCutoff, "cut-off " + numberText(r.request.vCutoff)};
  v.markedLegend = "the optimal number of genes";
  // From the smallest sets up: V2/3, V3/4, ...
  for (auto it = a.steps.rbegin(); it != a.steps.rend(); ++it) {
    // A step without a V holds NaN and gets no column.
    if (std::isnan(it->v)) continue;
    // The step with n+1 genes left carries V(n/n+1): with 3 genes left, n is 2 and the label is
    // V2/3. The column whose n equals the optimal number is marked. When there is no optimal
    // number, genormOptimal is not above 0 and the caption says so.
    const int n = it->genesLeft - 1;
    const std::string label = "V" + std::to_string(n) + "/" + std::to_string(n + 1);
    v.bars.push_back(
        {label, it->v, n == r.result.genormOptimal, label + " = " + numberText(it->v)});
  }
  page.chart(report::verticalBars(v, "pairwise variation between n and n+1 genes"),
             r.result.genormOptimal > 0
                 ? "The optimal number of genes: " + std::to_string(r.result.genormOptimal) +
                       ", the smallest n with V(n/n+1) below the cut-off."
                 : "No V(n/n+1) is below the cut-off: no optimal number of genes.",
             "chart-genorm-v");
}

void normFinderSection(report::Page& page, const StudyView& r) {
  if (!r.result.normfinder) return;
  const GeneTable& table = geneTable(r.table);
  const NormFinderDetails& d = *r.result.normfinder;
  const std::size_t G = static_cast<std::size_t>(d.groupCount);
  page.section("normfinder", "NormFinder: variation within and between the groups");
  // The intergroup values lie gene after gene, G per gene, so group k of gene g is at g * G + k.
  // Absolute values are averaged because signed shifts cancel: 0.2 and -0.2 average to 0, yet the
  // gene does differ between the groups, and its shift here is 0.2.
  std::vector<double> shift(static_cast<std::size_t>(d.genes), 0.0);
  for (std::size_t g = 0; g < shift.size(); ++g) {
    for (std::size_t k = 0; k < G; ++k) shift[g] += std::fabs(d.intergroup[g * G + k]) / G;
  }
  const std::vector<std::uint32_t> order = orderBy(d.stability, false);
  report::ScatterChart scatter;
  scatter.title = "Intragroup variation against intergroup difference";
  scatter.xAxis = "intragroup variation (SD, " + unit(r.request) + ")";
  scatter.yAxis = "mean |intergroup difference| (" + unit(r.request) + ")";
  scatter.markedLegend = "the five most stable genes";
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const std::uint32_t g = order[rank];
    // The two flags are separate fields of Point: the first prints the name beside the point, the
    // second draws it as marked. The markedLegend text above says five, so it has to change
    // together with this limit.
    scatter.points.push_back({d.intragroup[g], shift[g], table.names[g], rank < 5, rank < 5});
  }
  page.chart(report::scatter(scatter),
             "One point per gene: stable genes are near the origin, low in both.",
             "chart-normfinder-scatter");
  // singlesSection draws this ranking when NormFinder is the one measure requested, so it is added
  // here just for the run with all measures.
  if (r.request.allMeasures) {
    report::BarChart bars;
    bars.title = "NormFinder stability value of every gene";
    bars.valueAxis = "NormFinder stability value (" + unit(r.request) + "; lower is more stable)";
    for (const std::uint32_t g : order)
      bars.bars.push_back({table.names[g], d.stability[g], false, ""});
    page.chart(report::horizontalBars(bars), "Every gene, most stable first.",
               "chart-normfinder-genes");
  }
  // With a single group there is no difference between groups to show.
  if (G > 1) {
    report::GroupedBars bars;
    bars.title = "Intergroup difference per group of the most stable genes";
    bars.valueAxis = "intergroup difference d (" + unit(r.request) + ")";
    bars.series = r.groups.labels;
    for (std::size_t rank = 0; rank < order.size() && rank < 10; ++rank) {
      const std::uint32_t g = order[rank];
      bars.categories.push_back(table.names[g]);
      // Values are appended a gene at a time, one per group, which gives the categories x series
      // layout that GroupedBars expects. The labels used as series must be G names in the same
      // group order.
      for (std::size_t k = 0; k < G; ++k) bars.values.push_back(d.intergroup[g * G + k]);
    }
    page.chart(report::groupedBars(bars),
               "The shift of each group from the gene's mean; a pair whose shifts cancel makes a "
               "good combination.",
               "chart-normfinder-groups");
  }
}

void bestKeeperSection(report::Page& page, const StudyView& r) {
  if (!r.result.bestkeeper) return;
  const GeneTable& table = geneTable(r.table);
  const BestKeeperStatistics& st = *r.result.bestkeeper;
  page.section("bestkeeper", "BestKeeper: standard deviation and correlation with the index");
  std::vector<double> rs;
  for (const BestKeeperGene& g : st.genes) rs.push_back(g.r);
  // Here a higher value is better, as the genes are ordered by r itself and not by 1 - r. Genes
  // whose r is NaN come last.
  const std::vector<std::uint32_t> order = orderBy(rs, true);
  report::BarChart sd;
  sd.title = "Standard deviation of every gene";
  sd.valueAxis = "SD (mean absolute deviation, " + unit(r.request) + ")";
  sd.reference = report::ReferenceLine{st.sdLimit, "SD limit " + numberText(st.sdLimit)};
  sd.markedLegend = "inconsistent (SD above the limit)";
  report::BarChart corr;
  corr.title = "Correlation of every gene with the BestKeeper index";
  corr.valueAxis = "Pearson r with the index";
  corr.markedLegend = "inconsistent (SD above the limit)";
  // Both charts are filled in one pass, so a gene stands in the same row of each and the two can
  // be read side by side. The mark comes from the SD in both, also in the chart of correlations.
  for (const std::uint32_t g : order) {
    const BestKeeperGene& s = st.genes[g];
    sd.bars.push_back({table.names[g], s.values.sd, s.inconsistent,
                       table.names[g] + ": SD " + numberText(s.values.sd)});
    corr.bars.push_back({table.names[g], s.r, s.inconsistent,
                         table.names[g] + ": r " + numberText(s.r) + ", p " + numberText(s.p)});
  }
  page.chart(report::horizontalBars(sd), "Genes in the order of their correlation with the index.",
             "chart-bestkeeper-sd");
  page.chart(report::horizontalBars(corr),
             st.excludeInconsistent ? "The index leaves the inconsistent genes out."
                                    : "The index is made of every gene.",
             "chart-bestkeeper-r");
}

void deltaCtSection(report::Page& page, const StudyView& r) {
  // When delta-Ct is the one measure requested, singlesSection has already shown these values.
  if (r.result.deltact.empty() || !r.request.allMeasures) return;
  const GeneTable& table = geneTable(r.table);
  page.section("deltact", "Comparative delta-Ct");
  report::BarChart chart;
  chart.title = "Mean standard deviation of every gene's delta-Ct";
  chart.valueAxis = "mean SD of delta-Ct against the other genes (" + unit(r.request) + ")";
  for (const std::uint32_t g : orderBy(r.result.deltact, false)) {
    chart.bars.push_back({table.names[g], r.result.deltact[g], false, ""});
  }
  page.chart(report::horizontalBars(chart), "Every gene, most stable first.", "chart-deltact");
}

void combinedSection(report::Page& page, const StudyView& r) {
  if (!r.request.allMeasures) return;
  page.section("combined", "All four measures: the combined ranking");
  page.paragraph(
      "Each gene's rank under geNorm, NormFinder, BestKeeper and the comparative delta-Ct "
      "method (ties averaged), and the combined rank, their geometric mean.");
  // The names are looked up by the enum's value minus 1 and, further down, by the row of the
  // agreement matrix. Their order therefore has to follow both the numbering of Measure and the
  // order of the ranks in a row.
  const char* measures[] = {"geNorm", "NormFinder", "BestKeeper", "delta-Ct"};
  for (const LeftOutMeasure& left : r.result.plan.leftOut) {
    page.paragraph(std::string(measures[static_cast<int>(left.measure) - 1]) +
                   " is left out: " + left.reason +
                   ". The combined rank and the agreement are made of the other measures.");
  }
  for (const SizeResult& size : r.result.sizes) {
    TextTable rows;
    rows.header = {
        "rank",    size.k == 1 ? "gene" : "genes", "combined", "geNorm", "NormFinder", "BestKeeper",
        "delta-Ct"};
    rows.numeric = {true, false, true, true, true, true, true};
    for (const RankedRow& row : size.rows) {
      std::vector<std::string> cells = {
          std::to_string(row.rank), combinationName(r.table, row.genes), numberText(row.combined)};
      // The four rank columns of the header are filled from row.ranks, so it has to hold one entry
      // per measure. NaN becomes an empty cell and not a skipped one, which would shift the later
      // ranks under the wrong heading.
      for (const double rank : row.ranks) {
        cells.push_back(std::isnan(rank) ? std::string() : numberText(rank));
      }
      rows.rows.push_back(std::move(cells));
    }
    page.subheading("k = " + std::to_string(size.k));
    page.table(rows, "");
    // The agreement is a flat 4 x 4 matrix of the measures; a size that has none gets its table
    // without a heat map.
    if (size.agreement.size() == 16) {
      report::HeatMap map;
      map.title = "Agreement between the measures, k = " + std::to_string(size.k);
      // The measures that ranked (a measure left out has NaN on its diagonal).
      std::vector<std::size_t> ranked;
      for (std::size_t m = 0; m < 4; ++m) {
        if (!std::isnan(size.agreement[m * 4 + m])) ranked.push_back(m);
      }
      // Keeps just the rows and columns of the measures that ranked. If BestKeeper is left out,
      // ranked is 0, 1, 3 and the map is 3 x 3; its cell for delta-Ct against NormFinder is then
      // read from position 3 * 4 + 1 = 13.
      for (const std::size_t a : ranked) {
        map.labels.push_back(measures[a]);
        for (const std::size_t b : ranked) map.values.push_back(size.agreement[a * 4 + b]);
      }
      map.scaleLabel = "Spearman's rho of the rankings (1: the same order)";
      page.chart(report::heatMap(map), "", "chart-agreement-" + std::to_string(size.k));
    }
  }
}

}  // namespace

std::string reportHtml(const StudyView& r) {
  report::Page page(std::string("normscan: ") + measureTitle(r.request) + " on " + r.file);
  // The order of these calls is the order of the sections on the page. The run's facts come first
  // and are always written, while the others decide for themselves whether they have anything to
  // show, so no condition is needed here.
  runSection(page, r);
  combinedSection(page, r);
  singlesSection(page, r);
  geNormSection(page, r);
  normFinderSection(page, r);
  bestKeeperSection(page, r);
  deltaCtSection(page, r);
  combinationsSection(page, r);
  resamplingSection(page, r);
  return page.html();
}

}  // namespace normscan

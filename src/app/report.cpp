/*
 * Turns a finished study into one HTML page and returns it as text; no file is written here. The
 * sections append to the same page in the order they are called: the facts of the run with the
 * genes left out, the single genes, then the combinations. Nothing is scored or sorted again, so
 * the rows must arrive ranked, best first. Genes are held as indices into the table's names, and
 * the same index links a combination's members to their single-gene ranks.
 */
#include "app/report.hpp"

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "app/progress.hpp"
#include "numeric/format.hpp"
#include "report/charts.hpp"
#include "report/page.hpp"
#include "results/text_table.hpp"

namespace normscan {

namespace {

// The default text describes BestKeeper, so a measure without its own case would be given that
// label.
const char* valueAxis(Measure measure) {
  switch (measure) {
    case Measure::GeNorm:
      return "geNorm M of the genes left when the gene leaves (lower is more stable)";
    case Measure::NormFinder:
      return "NormFinder stability value (lower is more stable)";
    default:
      return "1 - r with the BestKeeper index (lower is more stable)";
  }
}

std::string localDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

// Members keep the order in which they are given, and an empty list gives an empty text. Every
// index must be a row of the table.
std::string names(const GeneTable& table, const std::vector<std::uint32_t>& genes) {
  std::string text;
  for (std::size_t i = 0; i < genes.size(); ++i) {
    if (i > 0) text += " + ";
    text += table.names[genes[i]];
  }
  return text;
}

void runSection(report::Page& page, const StudyReport& r) {
  const CommandOptions& o = r.options;
  const DelimitedTable& in = r.input;
  page.section("run", "The run");
  std::vector<std::pair<std::string, std::string>> facts = {
      {"file", o.table},
      {"date", localDate()},
      {"normscan", versionText()},
      {"command line", o.commandLine},
      {"measure", measureName(o.measure)},
      {"k", o.kMin == o.kMax ? std::to_string(o.kMin)
                             : std::to_string(o.kMin) + " to " + std::to_string(o.kMax)},
      {"scale", o.scale == Scale::Ct ? "ct (log scale)" : "linear quantities (taken to log2)"},
      {"samples", std::to_string(in.table.samples)},
      {"genes", std::to_string(in.genesRead) + " read, " + std::to_string(in.table.genes) +
                    " kept, " + std::to_string(in.dropped.size()) + " dropped"},
      {"threads", std::to_string(r.threads)},
  };
  // Only NormFinder gets the groups line. Labels and sizes are parallel lists, giving for example
  // "a (3 samples), b (4 samples)".
  if (o.measure == Measure::NormFinder) {
    std::string groups;
    for (std::size_t g = 0; g < r.groups.labels.size(); ++g) {
      groups += (g > 0 ? ", " : "") + r.groups.labels[g] + " (" +
                std::to_string(r.groups.sizes[g]) + " samples)";
    }
    // Position 8 lies just after "samples" and before "genes". Adding or removing a fact above
    // that point means changing this number.
    facts.insert(facts.begin() + 8, {"groups", groups});
  }
  page.facts(facts);
  if (!in.dropped.empty()) {
    TextTable dropped;
    dropped.header = {"gene", "line", "dropped for"};
    // One flag for each column of the header, in the same order; both lists must change together.
    dropped.numeric = {false, true, false};
    for (const DroppedRow& drop : in.dropped) {
      // Any reason other than the two tested is shown as a duplicate, with detail naming what the
      // row repeats.
      std::string reason = drop.reason == DropReason::MissingValue ? "a missing value"
                           : drop.reason == DropReason::NotPositive
                               ? "a value of 0 or below"
                               : "the same values as " + drop.detail;
      dropped.rows.push_back({drop.name, std::to_string(drop.line), reason});
    }
    page.table(dropped, "Genes left out: the measures need a complete row of values.");
  }
}

void singlesSection(report::Page& page, const StudyReport& r) {
  const GeneTable& table = r.input.table;
  page.section("single-genes", std::string(measureName(r.options.measure)) + ": single genes");
  report::BarChart chart;
  chart.title = std::string(measureName(r.options.measure)) + " value of every gene";
  chart.valueAxis = valueAxis(r.options.measure);
  TextTable rows;
  rows.header = {"rank", "gene", "stability"};
  rows.numeric = {true, false, true};
  // The chart and the table take the rows in the order they come, so "most stable first" in the
  // caption holds only if the singles are already sorted. Each row needs at least one gene,
  // because front() is taken from it.
  for (const ReportedRow& row : r.singles) {
    const std::string name = table.names[row.genes.front()];
    chart.bars.push_back(
        {name, row.stability, false,
         name + ": " + numberText(row.stability) + " (rank " + std::to_string(row.rank) + ")"});
    rows.rows.push_back(
        {std::to_string(row.rank), name, row.noScore ? "no score" : numberText(row.stability)});
  }
  // geNorm's caption mentions the pair because, with two genes left, each is compared only with
  // the other and both get the same M.
  page.chart(report::horizontalBars(chart),
             "Every gene, most stable first" +
                 std::string(r.options.measure == Measure::GeNorm
                                 ? " (in the reverse of the stepwise elimination; the final pair "
                                   "shares one value)."
                                 : "."));
  page.table(rows, "");
}

void combinationsSection(report::Page& page, const StudyReport& r) {
  const GeneTable& table = r.input.table;
  // Maps a gene's index to its place among the single genes. The lookup further down uses [],
  // which gives 0 for a gene that is not in the map, so the singles must cover every member that
  // can appear.
  std::map<std::uint32_t, std::size_t> singleRank;
  for (const ReportedRow& row : r.singles) singleRank[row.genes.front()] = row.rank;
  bool any = false;
  // A study of k = 1 alone gets no section at all; the single genes already have theirs.
  for (const SizeResult& size : r.sizes) any = any || size.k > 1;
  if (!any) return;
  page.section("combinations", "The best combinations");
  page.paragraph(
      "Each combination is scored as one more gene whose value in each sample is the mean of "
      "its members' values. Member ranks are the members' places among the single genes.");
  for (const SizeResult& size : r.sizes) {
    if (size.k == 1) continue;
    // For 200 genes and k = 2 with ten rows kept, this reads "k = 2: the 10 best of 19,900".
    page.subheading("k = " + std::to_string(size.k) + ": the " + std::to_string(size.rows.size()) +
                    " best of " + groupedNumber(size.combinations));
    TextTable rows;
    rows.header = {"rank", "genes", "stability", "ranking", "member ranks"};
    rows.numeric = {true, false, true, true, false};
    for (const ReportedRow& row : size.rows) {
      std::string members;
      // The ranks follow the order of the names in the same row: if the first member is ranked 3
      // and the second 1, the cell is "3, 1".
      for (const std::uint32_t g : row.genes) {
        if (!members.empty()) members += ", ";
        members += std::to_string(singleRank[g]);
      }
      rows.rows.push_back({std::to_string(row.rank), names(table, row.genes),
                           row.noScore ? "no score" : numberText(row.stability),
                           numberText(row.ranking), members});
    }
    page.table(rows, "");
  }
  // One size would give a single point, so the chart needs at least two. Unlike the tables above,
  // it includes k = 1, which lets a reader compare the best single gene with the best
  // combinations.
  if (r.sizes.size() > 1) {
    report::LineChart chart;
    chart.title = "The best score of each size";
    chart.xAxis = "k, genes per combination";
    chart.yAxis = "best stability";
    chart.wholeX = true;
    for (const SizeResult& size : r.sizes) {
      // A size without rows is left out, since front() needs one. The x value is k itself and not
      // a position in the list, so the remaining points keep their true places.
      if (size.rows.empty()) continue;
      chart.x.push_back(size.k);
      chart.y.push_back(size.rows.front().stability);
      chart.tooltips.push_back("k = " + std::to_string(size.k) + ": " +
                               names(table, size.rows.front().genes) + ", " +
                               numberText(size.rows.front().stability));
    }
    page.chart(report::lineChart(chart), "The stability of the best combination of each size.");
  }
}

}  // namespace

std::string studyReportHtml(const StudyReport& r) {
  report::Page page(std::string("normscan: ") + measureName(r.options.measure) + " on " +
                    r.options.table);
  runSection(page, r);
  singlesSection(page, r);
  combinationsSection(page, r);
  return page.html();
}

}  // namespace normscan

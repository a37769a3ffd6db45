/*
 * Turns a study's result into text in the format asked for. resultsText picks the format: JSON
 * goes to render::jsonText, while CSV, TSV and the aligned terminal text share one table from
 * mainTable. That table is a list of columns, each holding a closure that makes one cell from a
 * size and a row, so the request and the result decide which columns exist and the rows are then
 * run through them. The closures refer into the StudyView instead of copying it, so the view must
 * outlive the columns. The terminal text then appends the details of the measures that ran, such
 * as elimination steps, descriptive statistics and agreement matrices.
 */
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <normscan/render.hpp>
#include <normscan/version.hpp>
#include <string>
#include <utility>
#include <vector>

#include "measures/measures.hpp"
#include "numeric/format.hpp"
#include "render/common.hpp"
#include "render/json.hpp"
#include "results/text_table.hpp"
#include "study/table.hpp"

namespace normscan {

namespace {

using render::kCombinedKeys;
using render::kCombinedMeasures;
using render::kCombinedTitles;
using render::onlyMeasure;

// How a table writes its numbers: six significant digits in the aligned
// table people read, every digit (NA for no number) in TSV and CSV.
struct Numbers {
  bool full = false;
  std::string operator()(double x) const { return full ? fieldNumber(x) : numberText(x); }
  // A row's stability or ranking, as the float it is when it is one.
  std::string score(const RankedRow& row, double x) const {
    // A float widened to double would show digits it never had: 0.1f is 0.10000000149011612 as a
    // double. The cast back happens only for full output, since six significant digits hide the
    // difference.
    return full && row.singlePrecision ? fieldNumber(static_cast<float>(x)) : (*this)(x);
  }
  // A rank: whole ranks without a point, averaged ties with one; none
  // where the measure gives the row no rank.
  std::string rank(double x) const { return std::isnan(x) ? std::string() : (*this)(x); }
};

// One column of the main table. The cell closure runs once per row, long after the column was
// built, so what it captures must be a copy or something inside the StudyView.
struct Column {
  std::string name;
  bool numeric;
  bool terminal;  // shown in the aligned table too, not only in files
  std::function<std::string(const SizeResult&, const RankedRow&)> cell;
};

// The single-gene analyses' value for a row of k = 1, or "" for other rows.
template <class F>
std::function<std::string(const SizeResult&, const RankedRow&)> single(F value) {
  // The closure holds its own copy of value, so callers may pass a temporary lambda. front() is
  // reached only for k = 1, where the row's single gene is its first.
  return [value](const SizeResult& size, const RankedRow& row) -> std::string {
    return size.k == 1 ? value(row.genes.front()) : std::string();
  };
}

// Builds the remark of one row, or an empty string, which mainTable reads as "no note" when it
// decides whether the terminal needs the column.
std::string note(const StudyView& v, const SizeResult& size, const RankedRow& row) {
  std::string text;
  if (row.noScore) {
    text = v.request.allMeasures ? "a measure gives no score (ranked last there)"
                                 : "no score (not a number)";
  }
  // The optional is tested before it is dereferenced, and k = 1 comes first because the statistics
  // belong to single genes, not to combinations.
  if (size.k == 1 && v.result.bestkeeper && onlyMeasure(v.request, Measure::BestKeeper)) {
    const BestKeeperGene& g = v.result.bestkeeper->genes[row.genes.front()];
    if (g.inconsistent) {
      // A row can have both remarks, so the separator goes in only when the first one is there.
      if (!text.empty()) text += "; ";
      text += "inconsistent: SD " + numberText(g.values.sd) + " > " +
              numberText(v.result.bestkeeper->sdLimit);
    }
  }
  return text;
}

// Builds the columns in their printed order. The k column (when asked for), rank and gene must
// stay in front, because mainTable counts them by position to know which cells it can fill for
// combinations the run did not rank. Num is captured by value and the view by reference.
std::vector<Column> mainColumns(const StudyView& v, bool sizes, bool combinations, Numbers num) {
  const GeneTable& table = geneTable(v.table);
  std::vector<Column> columns;
  if (sizes) {
    columns.push_back({"k", true, true,
                       [](const SizeResult& s, const RankedRow&) { return std::to_string(s.k); }});
  }
  // Rank 0: a combination among the N best of resamples only, not of the run.
  columns.push_back({"rank", true, true, [](const SizeResult&, const RankedRow& r) {
                       // Written as NA in both formats, so a missing rank can't be taken for a
                       // rank better than 1.
                       return r.rank == 0 ? std::string("NA") : std::to_string(r.rank);
                     }});
  columns.push_back(
      {combinations ? "genes" : "gene", false, true,
       [&v](const SizeResult&, const RankedRow& r) { return combinationName(v.table, r.genes); }});
  // A run of all measures shows the combined value and the rank under each measure, then returns
  // early: the detail columns further down belong to runs of one measure.
  if (v.request.allMeasures) {
    columns.push_back({"combined", true, true,
                       [num](const SizeResult&, const RankedRow& r) { return num(r.combined); }});
    // The bound check leaves the cell blank for a row that holds fewer ranks than there are
    // combined measures.
    for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
      columns.push_back(
          {kCombinedKeys[m], true, true, [m, num](const SizeResult&, const RankedRow& r) {
             return m < r.ranks.size() ? num.rank(r.ranks[m]) : std::string();
           }});
    }
    return columns;
  }
  columns.push_back({"stability", true, true, [num](const SizeResult&, const RankedRow& r) {
                       return num.score(r, r.stability);
                     }});
  // When the run covers k = 1 as well as larger sizes, the single-gene rows keep this column but
  // leave it blank.
  if (combinations) {
    columns.push_back({"ranking", true, true, [num](const SizeResult& s, const RankedRow& r) {
                         return s.k > 1 ? num.score(r, r.ranking) : std::string();
                       }});
  }
  if (onlyMeasure(v.request, Measure::GeNorm) && v.result.genorm) {
    // The published M of each gene when it left (the final pair: theirs).
    std::vector<double> m(static_cast<std::size_t>(table.genes), NAN);
    // Genes are filled in by the step that removed them. A step that takes out two genes gives the
    // first its removedM and the second the step's meanM; a gene that no step removed keeps NaN.
    for (const GeNormStep& step : v.result.genorm->steps) {
      m[step.removed] = step.removedM;
      if (step.alsoRemoved != kNoGene) m[step.alsoRemoved] = step.meanM;
    }
    // The vector m is local, so the closure takes a copy; a reference would dangle once this
    // function returns.
    columns.push_back({"M", true, true, single([m, num](std::uint32_t g) { return num(m[g]); })});
  }
  if (onlyMeasure(v.request, Measure::NormFinder) && v.result.normfinder) {
    // The reference leads into the view's result, so the closures may capture it by reference and
    // still be valid after this function ends.
    const NormFinderDetails& d = *v.result.normfinder;
    columns.push_back({"intragroup", true, true,
                       single([&d, num](std::uint32_t g) { return num(d.intragroup[g]); })});
    for (int group = 0; group < d.groupCount; ++group) {
      columns.push_back({"intergroup " + v.groups.labels[static_cast<std::size_t>(group)], true,
                         true, single([&d, group, num](std::uint32_t g) {
                           // The values lie gene by gene, with one entry per group: with 3 groups,
                           // gene 4 in group 1 is at 4 * 3 + 1 = 13.
                           return num(d.intergroup[g * static_cast<std::size_t>(d.groupCount) +
                                                   static_cast<std::size_t>(group)]);
                         })});
    }
  }
  if (onlyMeasure(v.request, Measure::BestKeeper) && v.result.bestkeeper) {
    const BestKeeperStatistics& st = *v.result.bestkeeper;
    // A plain function pointer is enough for get, as the lambdas in the table capture nothing.
    struct Field {
      const char* name;
      bool terminal;
      double (*get)(const BestKeeperGene&);
    };
    // The order here is the order of the columns. Only sd, r and p are shown on the terminal,
    // which prints the full statistics in a table of their own (bestKeeperText). The count n is
    // converted to double so that its getter has the same type as the others.
    const Field fields[] = {
        {"n", false, [](const BestKeeperGene& g) { return double(g.values.n); }},
        {"gm", false, [](const BestKeeperGene& g) { return g.values.gm; }},
        {"am", false, [](const BestKeeperGene& g) { return g.values.am; }},
        {"min", false, [](const BestKeeperGene& g) { return g.values.min; }},
        {"max", false, [](const BestKeeperGene& g) { return g.values.max; }},
        {"sd", true, [](const BestKeeperGene& g) { return g.values.sd; }},
        {"cv", false, [](const BestKeeperGene& g) { return g.values.cv; }},
        {"min_fold", false, [](const BestKeeperGene& g) { return g.values.minFold; }},
        {"max_fold", false, [](const BestKeeperGene& g) { return g.values.maxFold; }},
        {"sd_fold", false, [](const BestKeeperGene& g) { return g.values.sdFold; }},
        {"r", true, [](const BestKeeperGene& g) { return g.r; }},
        {"r2", false, [](const BestKeeperGene& g) { return g.r2; }},
        {"slope", false, [](const BestKeeperGene& g) { return g.slope; }},
        {"intercept", false, [](const BestKeeperGene& g) { return g.intercept; }},
        {"p", true, [](const BestKeeperGene& g) { return g.p; }},
    };
    for (const Field& f : fields) {
      // Copied out because the fields array is gone by the time the cells are made; the closure
      // must not refer to f.
      const auto get = f.get;
      columns.push_back({f.name, true, f.terminal, single([&st, get, num](std::uint32_t g) {
                           return num(get(st.genes[g]));
                         })});
    }
    // Left out of the terminal table, where the note column tells the same with the SD and its
    // limit.
    columns.push_back({"inconsistent", false, false, single([&st](std::uint32_t g) {
                         return std::string(st.genes[g].inconsistent ? "yes" : "no");
                       })});
  }
  return columns;
}

// How each row ranks over the resamples, beside its rank in the run: the
// shares of resamples in which it is first and among the N best, its median
// rank and the 95 % interval of its rank. A combination's rank beyond the
// N best of a resample is N + 1, which the terminal shows as ">N".
void addResamplingColumns(std::vector<Column>& columns, const Resampling& resampling,
                          bool terminal) {
  using Key = std::pair<int, std::vector<std::uint32_t>>;
  // Shared by the closures of all these columns, so the map is built once and lives as long as the
  // last of them. Its values point into resampling, which must therefore outlive the columns.
  auto found = std::make_shared<std::map<Key, const ResampledRow*>>();
  for (const ResampledSize& size : resampling.sizes) {
    // The gene list is part of the key, so a row is found only if both sides list the genes of a
    // combination in the same order.
    for (const ResampledRow& row : size.rows) (*found)[Key{size.k, row.genes}] = &row;
  }
  const Numbers num{.full = !terminal};
  // With top = 10 this is 11: a rank of 11 stands for "somewhere past the tenth place".
  const std::size_t beyond = resampling.top + 1;
  // Wraps a getter with the lookup, so that each column only states which figure it wants. A row
  // without resampling figures gets a blank cell.
  const auto cell = [found](auto get) {
    return [found, get](const SizeResult& size, const RankedRow& row) -> std::string {
      const auto at = found->find(Key{size.k, row.genes});
      return at == found->end() ? std::string() : get(*at->second);
    };
  };
  // A gene's rank is known in every resample; a combination's beyond the N best is not.
  const auto rank = [terminal, beyond](const ResampledRow& row, std::size_t r) {
    // For top = 10, a pair at rank 11 reads ">10" on the terminal but 11 in a file, where the
    // column stays a plain number. A single gene at rank 11 reads 11 in both.
    return terminal && row.genes.size() > 1 && r >= beyond ? ">" + std::to_string(beyond - 1)
                                                           : std::to_string(r);
  };
  columns.push_back({terminal ? "first" : "first_share", true, true,
                     cell([num](const ResampledRow& r) { return num(r.firstShare); })});
  columns.push_back({terminal ? "in top" : "top_share", true, true,
                     cell([num](const ResampledRow& r) { return num(r.topShare); })});
  columns.push_back({terminal ? "median rank" : "median_rank", true, true,
                     cell([rank](const ResampledRow& r) { return rank(r, r.medianRank); })});
  // The terminal joins both ends of the interval in one cell, such as "3..>10"; files get two
  // numeric columns, the second added below.
  columns.push_back({terminal ? "rank 95 %" : "rank_low", true, true,
                     cell([rank, terminal](const ResampledRow& r) {
                       return terminal ? rank(r, r.lowRank) + ".." + rank(r, r.highRank)
                                       : rank(r, r.lowRank);
                     })});
  if (!terminal) {
    columns.push_back({"rank_high", true, true,
                       cell([rank](const ResampledRow& r) { return rank(r, r.highRank); })});
  }
}

// Builds the table in two passes over one list of columns: first the header, then the rows. Both
// passes must skip the same columns, or the cells would shift against their headings.
TextTable mainTable(const StudyView& v, const std::vector<SizeResult>& results, bool terminal) {
  const bool sizes = v.request.kMin != v.request.kMax;
  const bool combinations = v.request.kMax > 1;
  std::vector<Column> columns = mainColumns(v, sizes, combinations, Numbers{.full = !terminal});
  // The leading columns that can be filled from the gene list and k alone. It must match the order
  // in mainColumns.
  const std::size_t named = sizes ? 3 : 2;  // k, rank, gene(s)
  // Together with resamplingTo this marks the half-open span of resampling columns; without
  // resampling the two are equal and the span is empty.
  const std::size_t resamplingFrom = columns.size();
  if (v.result.resampling) addResamplingColumns(columns, *v.result.resampling, terminal);
  const std::size_t resamplingTo = columns.size();
  bool anyNote = false;
  for (const SizeResult& size : results) {
    for (const RankedRow& row : size.rows) anyNote = anyNote || !note(v, size, row).empty();
  }
  // Files have the note column even when it is empty, so that the remarks don't change their set
  // of columns. The terminal spends the width only when some row has a note.
  if (!terminal || anyNote) {
    // Capturing by reference is fine here, as the columns are used up before this function
    // returns.
    columns.push_back({"note", false, true,
                       [&](const SizeResult& s, const RankedRow& r) { return note(v, s, r); }});
  }
  TextTable text;
  for (const Column& c : columns) {
    if (terminal && !c.terminal) continue;
    text.header.push_back(c.name);
    text.numeric.push_back(c.numeric);
  }
  for (const SizeResult& size : results) {
    for (const RankedRow& row : size.rows) {
      std::vector<std::string> cells;
      for (const Column& c : columns) {
        if (terminal && !c.terminal) continue;
        cells.push_back(c.cell(size, row));
      }
      text.rows.push_back(std::move(cells));
    }
    // Single genes are skipped because they are ranked in each resample, so none can turn up there
    // alone.
    if (!v.result.resampling || size.k == 1) continue;
    // Then the combinations that reached the N best of a resample only:
    // their rank and values in the run are not known (NA in files, blank
    // on the terminal; no note), their figures over the resamples are.
    for (const ResampledSize& resampled : v.result.resampling->sizes) {
      if (resampled.k != size.k) continue;
      for (const ResampledRow& only : resampled.rows) {
        // A rank other than 0 means the run itself listed this combination, and its row was
        // already written above.
        if (only.rank != 0) continue;
        RankedRow row;
        row.genes = only.genes;
        std::vector<std::string> cells;
        for (std::size_t i = 0; i < columns.size(); ++i) {
          const Column& c = columns[i];
          if (terminal && !c.terminal) continue;
          // With k, rank and genes in front, stability and ranking next and five resampling
          // columns after them, indices 0 to 2 and 5 to 9 are known; 3 and 4 are not.
          const bool known = i < named || (i >= resamplingFrom && i < resamplingTo);
          const bool note = i >= resamplingTo;
          // Cells that would read the row's unset scores are not called at all: a default value
          // would look like a real result.
          cells.push_back(known ? c.cell(size, row) : terminal || note ? std::string() : "NA");
        }
        text.rows.push_back(std::move(cells));
      }
    }
  }
  return text;
}

// Expects result.genorm to be set; resultsText checks it before each call.
std::string geNormStepsText(const StudyView& v) {
  const GeneTable& table = geneTable(v.table);
  TextTable steps;
  steps.header = {"step", "genes left", "mean M", "removed", "V(n-1/n)"};
  steps.numeric = {true, true, true, false, true};
  for (std::size_t i = 0; i < v.result.genorm->steps.size(); ++i) {
    const GeNormStep& s = v.result.genorm->steps[i];
    std::string removed = table.names[s.removed];
    // The last pair can't be told apart by further removal, so a step may name two genes in one
    // cell.
    if (s.alsoRemoved != kNoGene) removed += ", " + table.names[s.alsoRemoved];
    steps.rows.push_back({std::to_string(i + 1), std::to_string(s.genesLeft), numberText(s.meanM),
                          removed, std::isnan(s.v) ? "" : numberText(s.v)});
  }
  std::string text =
      "\ngeNorm elimination (published M and V, double precision):\n" + alignedText(steps);
  // An optimal number of 0 or less means that no n met the cut-off, and the text says so instead
  // of printing the number.
  text += v.result.genormOptimal > 0
              ? "optimal number of genes: " + std::to_string(v.result.genormOptimal) +
                    " (the smallest n with V(n/n+1) below " + numberText(v.request.vCutoff) + ")\n"
              : "optimal number of genes: none below the cut-off " + numberText(v.request.vCutoff) +
                    "\n";
  // A share of NaN means there is nothing to compare, so the sentence is dropped. A share of 0.873
  // prints as 87.3 %.
  if (v.result.resampling && !std::isnan(v.result.resampling->genormOptimalShare)) {
    text += "the same optimal number in " +
            numberText(100.0 * v.result.resampling->genormOptimalShare) + " % of " +
            std::to_string(v.result.resampling->resamples) + " resamples\n";
  }
  return text;
}

// Expects result.bestkeeper to be set, as resultsText makes sure. Statistics and names are matched
// by index, so st.genes must be in the order of the gene table.
std::string bestKeeperText(const StudyView& v) {
  const BestKeeperStatistics& st = *v.result.bestkeeper;
  const GeneTable& table = geneTable(v.table);
  TextTable stats;
  stats.header = {"gene",  "n",     "gm",   "am", "min", "max",   "sd",        "cv",
                  "min x", "max x", "sd x", "r",  "r2",  "slope", "intercept", "p"};
  // Sized from the header, so a new heading gets its flag by itself; the cells of the rows below
  // must still be extended by hand, in the same order.
  stats.numeric.assign(stats.header.size(), true);
  stats.numeric[0] = false;
  for (std::size_t g = 0; g < st.genes.size(); ++g) {
    const BestKeeperGene& s = st.genes[g];
    stats.rows.push_back({table.names[g] + (s.inconsistent ? " *" : ""), std::to_string(s.values.n),
                          numberText(s.values.gm), numberText(s.values.am),
                          numberText(s.values.min), numberText(s.values.max),
                          numberText(s.values.sd), numberText(s.values.cv),
                          numberText(s.values.minFold), numberText(s.values.maxFold),
                          numberText(s.values.sdFold), numberText(s.r), numberText(s.r2),
                          numberText(s.slope), numberText(s.intercept), numberText(s.p)});
  }
  std::string text =
      "\nBestKeeper descriptive statistics (double precision; * inconsistent: SD > " +
      numberText(st.sdLimit) + ")" +
      (st.excludeInconsistent ? ", the index without the inconsistent genes" : "") + ":\n" +
      alignedText(stats);
  return text;
}

// The agreement of the measures that ranked (a measure left out has NaN
// on its diagonal).
std::string agreementText(const std::vector<double>& agreement, int k) {
  // Collects the indices to keep, used for both the rows and the columns: a measure left out loses
  // both, and the matrix stays square.
  std::vector<std::size_t> ranked;
  for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
    if (!std::isnan(agreement[m * kCombinedMeasures + m])) ranked.push_back(m);
  }
  TextTable matrix;
  matrix.header = {""};
  matrix.numeric = {false};
  for (const std::size_t m : ranked) {
    matrix.header.push_back(kCombinedTitles[m]);
    matrix.numeric.push_back(true);
  }
  for (const std::size_t a : ranked) {
    std::vector<std::string> row = {kCombinedTitles[a]};
    for (const std::size_t b : ranked) {
      // Room enough for a correlation: the longest, "-1.000", takes seven bytes with its end.
      char cell[16];
      std::snprintf(cell, sizeof cell, "%.3f", agreement[a * kCombinedMeasures + b]);
      row.push_back(cell);
    }
    matrix.rows.push_back(row);
  }
  return "\nAgreement of the rankings, k = " + std::to_string(k) + " (Spearman's rho):\n" +
         alignedText(matrix);
}

// The measures of `all` left out, and why.
std::string leftOutText(const StudyView& v) {
  std::string text;
  // The leading newline of each sentence sets it apart from the table or sentence before it.
  for (const LeftOutMeasure& l : v.result.plan.leftOut) {
    text += "\n" + std::string(describe(l.measure).title) +
            " is left out of the combined ranking and the agreement: " + l.reason + "\n";
  }
  return text;
}

}  // namespace

std::string resultsText(const StudyView& v, TextFormat format) {
  const std::vector<SizeResult>& results = v.result.sizes;
  switch (format) {
    case TextFormat::Json:
      return render::jsonText(v);
    case TextFormat::Csv:
      return delimitedText(mainTable(v, results, false), ',');
    case TextFormat::Tsv:
      return delimitedText(mainTable(v, results, false), '\t');
    // The terminal text. Each detail function dereferences an optional of the result, so the tests
    // in front of the calls must stay.
    default: {
      std::string text = alignedText(mainTable(v, results, true));
      if (v.result.genorm && onlyMeasure(v.request, Measure::GeNorm)) text += geNormStepsText(v);
      if (v.result.bestkeeper && onlyMeasure(v.request, Measure::BestKeeper)) {
        text += bestKeeperText(v);
      }
      if (v.request.allMeasures) {
        text += leftOutText(v);
        // One matrix per size, because the measures rank the combinations of each k separately.
        for (const SizeResult& size : results) text += agreementText(size.agreement, size.k);
        if (v.result.genorm) text += geNormStepsText(v);
      }
      return text;
    }
  }
}

}  // namespace normscan

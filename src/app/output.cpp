/*
 * Turns a finished run into one string in the chosen format; resultsText at the end is the way in
 * and picks the path. The aligned, CSV and TSV forms share mainTable, which asks mainColumns for a
 * list of columns and then calls the function held by each column for every reported row. JSON
 * takes its own path, written front to back in a single pass. Genes travel as numbers that index
 * the input table's names and the per-gene arrays of the analyses alike, so those must stay in the
 * same order. The column functions refer to the run and the analyses without copying them, so both
 * must outlive the building of the table.
 */
#include "app/output.hpp"

#include <cmath>
#include <functional>
#include <string>

#include "numeric/format.hpp"
#include "results/json.hpp"
#include "results/text_table.hpp"

namespace normscan {

// The position in this list is the index into ReportedRow::ranks and the row and column number in
// a size's agreement matrix. Reordering it alone would put values under the wrong measure. The
// main table uses these as column headings too.
const char* const kCombinedKeys[kCombinedMeasures] = {"genorm", "normfinder", "bestkeeper",
                                                      "deltact"};

namespace {

// Headings of the agreement matrix, in the same order as kCombinedKeys, since both are indexed by
// the same measure number.
const char* const kCombinedTitles[kCombinedMeasures] = {"geNorm", "NormFinder", "BestKeeper",
                                                        "delta-Ct"};

// A rank as printed: whole ranks without a point, averaged ties with one.
std::string rankText(double rank) {
  // Tested here so that a measure without a rank leaves an empty cell, whatever numberText makes
  // of a NaN.
  if (std::isnan(rank)) return "";
  return numberText(rank);
}

// One column of the main table: its heading, its flags and the function that makes a cell from a
// size and one of its rows. The functions run after mainColumns has returned, so they may capture
// its locals only by value.
struct Column {
  std::string name;
  bool numeric;
  bool terminal;  // shown in the aligned table too, not only in files
  std::function<std::string(const SizeResult&, const ReportedRow&)> cell;
};

// The single-gene analyses' value for a row of k = 1, or "" for other rows.
template <class F>
std::function<std::string(const SizeResult&, const ReportedRow&)> single(F value) {
  // The size is tested before front() is read, so the wrapped function only ever receives the
  // number of the one gene in the row. A row of k = 1 must therefore hold a gene. The function is
  // copied into the closure, as the parameter is gone by the time the cell is made.
  return [value](const SizeResult& size, const ReportedRow& row) -> std::string {
    return size.k == 1 ? value(row.genes.front()) : std::string();
  };
}

// Joins up to two remarks with "; ", the missing score first. An empty result means there is
// nothing to say, and mainTable relies on that to decide whether the terminal needs the column at
// all.
std::string note(const Run& run, const SingleAnalyses& a, const SizeResult& size,
                 const ReportedRow& row) {
  std::string text;
  if (row.noScore) {
    text = run.o.measure == Measure::All ? "a measure gives no score (ranked last there)"
                                         : "no score (not a number)";
  }
  // Inconsistency belongs to one gene, so combinations get no such remark. The measure is tested
  // as well as the analysis: a combined run that carries BestKeeper statistics does not repeat
  // them in its notes.
  if (size.k == 1 && a.bestkeeper && run.o.measure == Measure::BestKeeper) {
    const bestkeeper::GeneStatistics& g = a.bestkeeper->genes[row.genes.front()];
    if (g.inconsistent) {
      if (!text.empty()) text += "; ";
      text +=
          "inconsistent: SD " + numberText(g.values.sd) + " > " + numberText(a.bestkeeper->sdLimit);
    }
  }
  return text;
}

// The order of the push_back calls is the order of the printed columns. The functions returned
// keep references to the gene table and into the analyses, so the caller must keep run and a alive
// while it uses them.
std::vector<Column> mainColumns(const Run& run, const SingleAnalyses& a, bool sizes,
                                bool combinations) {
  const GeneTable& table = run.input.table;
  const Measure measure = run.o.measure;
  std::vector<Column> columns;
  if (sizes) {
    columns.push_back({"k", true, true, [](const SizeResult& s, const ReportedRow&) {
                         return std::to_string(s.k);
                       }});
  }
  columns.push_back({"rank", true, true, [](const SizeResult&, const ReportedRow& r) {
                       return std::to_string(r.rank);
                     }});
  columns.push_back({combinations ? "genes" : "gene", false, true,
                     [&table](const SizeResult&, const ReportedRow& r) {
                       return combinationName(table, r.genes);
                     }});
  // The combined ranking shows the ranks of its measures in place of a stability value, and
  // returns before any column of a single analysis is added.
  if (measure == Measure::All) {
    columns.push_back({"combined", true, true, [](const SizeResult&, const ReportedRow& r) {
                         return numberText(r.combined);
                       }});
    for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
      columns.push_back(
          {kCombinedKeys[m], true, true, [m](const SizeResult&, const ReportedRow& r) {
             // A row may carry fewer ranks than there are measures; the missing ones become empty
             // cells instead of a read past the end.
             return m < r.ranks.size() ? rankText(r.ranks[m]) : std::string();
           }});
    }
    return columns;
  }
  columns.push_back({"stability", true, true, [](const SizeResult&, const ReportedRow& r) {
                       return numberText(r.stability);
                     }});
  if (combinations) {
    // The column is there as soon as the run reaches combinations, but rows of k = 1 leave it
    // empty. For sizes 1 to 3, the single genes have blank cells and the pairs and triples have
    // values.
    columns.push_back({"ranking", true, true, [](const SizeResult& s, const ReportedRow& r) {
                         return s.k > 1 ? numberText(r.ranking) : std::string();
                       }});
  }
  if (measure == Measure::GeNorm && a.genorm) {
    // The published M of each gene when it left (the final pair: theirs).
    std::vector<double> m(static_cast<std::size_t>(table.genes), NAN);
    // The vector is indexed by gene, not by step. A step usually fills one entry with removedM;
    // where alsoRemoved is set it fills a second one with the step's meanM. A gene that no step
    // removes keeps the NAN it started with.
    for (const GeNormStep& step : a.genorm->steps) {
      m[step.removed] = step.removedM;
      if (step.alsoRemoved != kNoGene) m[step.alsoRemoved] = step.meanM;
    }
    // m is captured by value because it is local to this block; a reference would dangle before
    // the first cell is made.
    columns.push_back({"M", true, true, single([m](std::uint32_t g) { return numberText(m[g]); })});
  }
  if (measure == Measure::NormFinder && a.normfinder) {
    const normfinder::Details& d = *a.normfinder;
    columns.push_back({"intragroup", true, true,
                       single([&d](std::uint32_t g) { return numberText(d.intragroup[g]); })});
    // One column for each group, headed by its label. The intergroup values lie in one flat array,
    // gene by gene: with 3 groups, gene 2 in group 1 is at 2 * 3 + 1 = 7. The group number is
    // captured by value, since the loop goes on changing it.
    for (int group = 0; group < d.groupCount; ++group) {
      columns.push_back({"intergroup " + run.groups.labels[static_cast<std::size_t>(group)], true,
                         true, single([&d, group](std::uint32_t g) {
                           return numberText(
                               d.intergroup[g * static_cast<std::size_t>(d.groupCount) +
                                            static_cast<std::size_t>(group)]);
                         })});
    }
  }
  if (measure == Measure::BestKeeper && a.bestkeeper) {
    const bestkeeper::Statistics& st = *a.bestkeeper;
    // A heading, whether the aligned table shows it, and a plain function pointer that reads the
    // value. Only sd, r and p go into the aligned table, to keep it narrow; bestKeeperText prints
    // the full set below it. The getters share one return type, which is why the count n is
    // converted to double.
    struct Field {
      const char* name;
      bool terminal;
      double (*get)(const bestkeeper::GeneStatistics&);
    };
    const Field fields[] = {
        {"n", false, [](const bestkeeper::GeneStatistics& g) { return double(g.values.n); }},
        {"gm", false, [](const bestkeeper::GeneStatistics& g) { return g.values.gm; }},
        {"am", false, [](const bestkeeper::GeneStatistics& g) { return g.values.am; }},
        {"min", false, [](const bestkeeper::GeneStatistics& g) { return g.values.min; }},
        {"max", false, [](const bestkeeper::GeneStatistics& g) { return g.values.max; }},
        {"sd", true, [](const bestkeeper::GeneStatistics& g) { return g.values.sd; }},
        {"cv", false, [](const bestkeeper::GeneStatistics& g) { return g.values.cv; }},
        {"min_fold", false, [](const bestkeeper::GeneStatistics& g) { return g.values.minFold; }},
        {"max_fold", false, [](const bestkeeper::GeneStatistics& g) { return g.values.maxFold; }},
        {"sd_fold", false, [](const bestkeeper::GeneStatistics& g) { return g.values.sdFold; }},
        {"r", true, [](const bestkeeper::GeneStatistics& g) { return g.r; }},
        {"r2", false, [](const bestkeeper::GeneStatistics& g) { return g.r2; }},
        {"slope", false, [](const bestkeeper::GeneStatistics& g) { return g.slope; }},
        {"intercept", false, [](const bestkeeper::GeneStatistics& g) { return g.intercept; }},
        {"p", true, [](const bestkeeper::GeneStatistics& g) { return g.p; }},
    };
    for (const Field& f : fields) {
      // The pointer is copied out first, because f refers to an element of a local array that is
      // gone when the column is used.
      const auto get = f.get;
      columns.push_back({f.name, true, f.terminal, single([&st, get](std::uint32_t g) {
                           return numberText(get(st.genes[g]));
                         })});
    }
    // Left out of the aligned table, where the note gives the same finding together with the SD
    // and the limit.
    columns.push_back({"inconsistent", false, false, single([&st](std::uint32_t g) {
                         return std::string(st.genes[g].inconsistent ? "yes" : "no");
                       })});
  }
  return columns;
}

// Settles the full set of columns first, then fills the header and the rows from it. With kMin = 1
// and kMax = 3 there is a k column and the heading "genes"; with both at 2 the k column goes, as
// it would repeat one number; with both at 1 the heading is "gene" too.
TextTable mainTable(const Run& run, const SingleAnalyses& a, const std::vector<SizeResult>& results,
                    bool terminal) {
  const bool sizes = run.o.kMin != run.o.kMax;
  const bool combinations = run.o.kMax > 1;
  std::vector<Column> columns = mainColumns(run, a, sizes, combinations);
  // All rows are looked at before any is written, because one note anywhere gives every row the
  // extra column.
  bool anyNote = false;
  for (const SizeResult& size : results) {
    for (const ReportedRow& row : size.rows) anyNote = anyNote || !note(run, a, size, row).empty();
  }
  // Files get the note column even when it is empty throughout, so that its presence does not
  // depend on the data. The terminal gets it only when some row has a note.
  if (!terminal || anyNote) {
    columns.push_back({"note", false, true, [&](const SizeResult& s, const ReportedRow& r) {
                         return note(run, a, s, r);
                       }});
  }
  TextTable text;
  for (const Column& c : columns) {
    if (terminal && !c.terminal) continue;
    text.header.push_back(c.name);
    text.numeric.push_back(c.numeric);
  }
  for (const SizeResult& size : results) {
    for (const ReportedRow& row : size.rows) {
      std::vector<std::string> cells;
      for (const Column& c : columns) {
        // This must be the same test as the one that built the header; if the two differed, the
        // cells would slip under the wrong headings.
        if (terminal && !c.terminal) continue;
        cells.push_back(c.cell(size, row));
      }
      text.rows.push_back(std::move(cells));
    }
  }
  return text;
}

// One line for each elimination step, with both names in the "removed" cell when two genes leave
// together. It reads a.genorm without a test, so callers check that it is there first.
std::string geNormStepsText(const Run& run, const SingleAnalyses& a) {
  const GeneTable& table = run.input.table;
  TextTable steps;
  steps.header = {"step", "genes left", "mean M", "removed", "V(n-1/n)"};
  steps.numeric = {true, true, true, false, true};
  for (std::size_t i = 0; i < a.genorm->steps.size(); ++i) {
    const GeNormStep& s = a.genorm->steps[i];
    std::string removed = table.names[s.removed];
    if (s.alsoRemoved != kNoGene) removed += ", " + table.names[s.alsoRemoved];
    // Steps are numbered from 1 for the reader. A step without a V has NaN there and prints an
    // empty cell.
    steps.rows.push_back({std::to_string(i + 1), std::to_string(s.genesLeft), numberText(s.meanM),
                          removed, std::isnan(s.v) ? "" : numberText(s.v)});
  }
  std::string text =
      "\ngeNorm elimination (published M and V, double precision):\n" + alignedText(steps);
  // A genormOptimal of 0 or less means that no number of genes got below the cut-off; jsonText
  // makes the same test and writes null.
  text +=
      a.genormOptimal > 0
          ? "optimal number of genes: " + std::to_string(a.genormOptimal) +
                " (the smallest n with V(n/n+1) below " + numberText(run.o.vCutoff) + ")\n"
          : "optimal number of genes: none below the cut-off " + numberText(run.o.vCutoff) + "\n";
  return text;
}

// Lists every gene in the order of the input table, not by rank, since entry g of the statistics
// is paired with name g. The caller must have checked that a.bestkeeper is there.
std::string bestKeeperText(const Run& run, const SingleAnalyses& a) {
  const bestkeeper::Statistics& st = *a.bestkeeper;
  const GeneTable& table = run.input.table;
  TextTable stats;
  stats.header = {"gene",  "n",     "gm",   "am", "min", "max",   "sd",        "cv",
                  "min x", "max x", "sd x", "r",  "r2",  "slope", "intercept", "p"};
  // Sized from the header, so a new heading is numeric by default; only the gene name in column 0
  // is not. The cells of each row below must follow the header's order by hand.
  stats.numeric.assign(stats.header.size(), true);
  stats.numeric[0] = false;
  for (std::size_t g = 0; g < st.genes.size(); ++g) {
    const bestkeeper::GeneStatistics& s = st.genes[g];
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

// Prints the whole square matrix for one size. The values are stored row by row: with four
// measures, NormFinder (1) against BestKeeper (2) is at 1 * 4 + 2 = 6. The vector must hold all
// the entries, as its length is not checked.
std::string agreementText(const std::vector<double>& agreement, int k) {
  TextTable matrix;
  matrix.header = {""};
  matrix.numeric = {false};
  for (const char* title : kCombinedTitles) {
    matrix.header.push_back(title);
    matrix.numeric.push_back(true);
  }
  for (std::size_t a = 0; a < kCombinedMeasures; ++a) {
    std::vector<std::string> row = {kCombinedTitles[a]};
    for (std::size_t b = 0; b < kCombinedMeasures; ++b) {
      // Ample for a correlation, whose longest form, "-1.000", takes seven bytes with its
      // terminator; snprintf would cut anything longer rather than overrun.
      char cell[16];
      std::snprintf(cell, sizeof cell, "%.3f", agreement[a * kCombinedMeasures + b]);
      row.push_back(cell);
    }
    matrix.rows.push_back(row);
  }
  return "\nAgreement of the rankings, k = " + std::to_string(k) + " (Spearman's rho):\n" +
         alignedText(matrix);
}

// Writes its own key as well as the object, so it must be called while the writer is inside an
// object and no key is waiting for its value.
void jsonTable(JsonWriter& json, const Run& run) {
  const DelimitedTable& in = run.input;
  json.key("table").beginObject();
  json.key("file").value(run.o.table);
  json.key("genes_read").integer(in.genesRead);
  json.key("genes_kept").integer(in.table.genes);
  json.key("samples").strings(in.samples);
  json.key("dropped").beginArray();
  for (const DroppedRow& drop : in.dropped) {
    json.beginObject();
    json.key("gene").value(drop.name);
    json.key("line").integer(drop.line);
    // Any reason other than the first two is written as "duplicate", so a new DropReason needs a
    // branch of its own here.
    json.key("reason").value(drop.reason == DropReason::MissingValue  ? "missing value"
                             : drop.reason == DropReason::NotPositive ? "not positive"
                                                                      : "duplicate");
    // The key is left out, not written empty, when the dropped row has no detail.
    if (!drop.detail.empty()) json.key("duplicate_of").value(drop.detail);
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

// Writes only the array of names, without a key: the caller writes the key first, which lets the
// same function serve under different keys.
void jsonGenes(JsonWriter& json, const GeneTable& table, const std::vector<std::uint32_t>& genes) {
  json.beginArray();
  for (const std::uint32_t g : genes) json.value(table.names[g]);
  json.endArray();
}

// Builds the document in output order, so each key must be followed at once by its value and each
// begin by its matching end. The sections of the single analyses depend on whether the analysis is
// present and not on the measure, so a combined run can carry several of them.
std::string jsonText(const Run& run, const SingleAnalyses& a,
                     const std::vector<SizeResult>& results) {
  const GeneTable& table = run.input.table;
  const CommandOptions& o = run.o;
  JsonWriter json;
  json.beginObject();
  json.key("normscan").value(versionText());
  json.key("command").value(commandName(o.measure));
  json.key("measure").value(measureName(o.measure));
  json.key("scale").value(o.scale == Scale::Ct ? "ct" : "linear");
  json.key("fast").boolean(o.fast);
  jsonTable(json, run);
  if (o.measure == Measure::NormFinder || o.measure == Measure::All) {
    json.key("groups").beginArray();
    for (std::size_t g = 0; g < run.groups.labels.size(); ++g) {
      json.beginObject();
      json.key("label").value(run.groups.labels[g]);
      json.key("samples").integer(run.groups.sizes[g]);
      json.endObject();
    }
    json.endArray();
  }
  json.key("results").beginArray();
  for (const SizeResult& size : results) {
    for (const ReportedRow& row : size.rows) {
      json.beginObject();
      json.key("k").integer(size.k);
      json.key("rank").integer(static_cast<std::int64_t>(row.rank));
      json.key("genes");
      jsonGenes(json, table, row.genes);
      json.key("stability").number(row.stability);
      // Follows the main table, where single genes have no ranking value and the combined measure
      // has no such column.
      if (size.k > 1 && o.measure != Measure::All) json.key("ranking").number(row.ranking);
      // Written only when true; a row without the key has a score.
      if (row.noScore) json.key("no_score").boolean(true);
      json.endObject();
    }
  }
  json.endArray();

  if (a.genorm) {
    json.key("genorm").beginObject();
    json.key("steps").beginArray();
    for (const GeNormStep& s : a.genorm->steps) {
      json.beginObject();
      json.key("genes_left").integer(s.genesLeft);
      json.key("mean_m").number(s.meanM);
      json.key("removed");
      // The value changes type: a plain string when one gene leaves, an array of two names when a
      // pair does. Readers of the JSON have to accept both.
      if (s.alsoRemoved == kNoGene) {
        json.value(table.names[s.removed]);
      } else {
        json.strings({table.names[s.removed], table.names[s.alsoRemoved]});
      }
      json.key("v").number(s.v);
      json.endObject();
    }
    json.endArray();
    json.key("optimal_number");
    if (a.genormOptimal > 0) {
      json.integer(a.genormOptimal);
    } else {
      json.null();
    }
    json.key("v_cutoff").number(o.vCutoff);
    json.endObject();
  }
  if (a.normfinder) {
    const normfinder::Details& d = *a.normfinder;
    json.key("normfinder").beginObject();
    json.key("estimator").value(o.estimator == Estimator::Published ? "published" : "default");
    json.key("genes").beginArray();
    for (int g = 0; g < d.genes; ++g) {
      json.beginObject();
      json.key("gene").value(table.names[static_cast<std::size_t>(g)]);
      json.key("stability").number(d.stability[static_cast<std::size_t>(g)]);
      json.key("intragroup").number(d.intragroup[static_cast<std::size_t>(g)]);
      json.key("intergroup").beginArray();
      // The values carry no labels of their own; they follow the order of run.groups.labels, the
      // same pairing that mainColumns uses for its headings.
      for (int group = 0; group < d.groupCount; ++group) {
        json.number(d.intergroup[static_cast<std::size_t>(g * d.groupCount + group)]);
      }
      json.endArray();
      json.endObject();
    }
    json.endArray();
    // Repeats the rows of k = 2 from the results, with their stability only. The array is still
    // written, but empty, when the run did not cover pairs.
    if (o.measure == Measure::NormFinder) {
      json.key("pairs").beginArray();
      for (const SizeResult& size : results) {
        if (size.k != 2) continue;
        for (const ReportedRow& row : size.rows) {
          json.beginObject();
          json.key("genes");
          jsonGenes(json, table, row.genes);
          json.key("stability").number(row.stability);
          json.endObject();
        }
      }
      json.endArray();
    }
    json.endObject();
  }
  if (a.bestkeeper) {
    const bestkeeper::Statistics& st = *a.bestkeeper;
    json.key("bestkeeper").beginObject();
    json.key("sd_limit").number(st.sdLimit);
    json.key("exclude_inconsistent").boolean(st.excludeInconsistent);
    json.key("genes").beginArray();
    for (std::size_t g = 0; g < st.genes.size(); ++g) {
      const bestkeeper::GeneStatistics& s = st.genes[g];
      json.beginObject();
      json.key("gene").value(table.names[g]);
      json.key("n").integer(s.values.n);
      json.key("gm").number(s.values.gm);
      json.key("am").number(s.values.am);
      json.key("min").number(s.values.min);
      json.key("max").number(s.values.max);
      json.key("sd").number(s.values.sd);
      json.key("cv").number(s.values.cv);
      json.key("min_fold").number(s.values.minFold);
      json.key("max_fold").number(s.values.maxFold);
      json.key("sd_fold").number(s.values.sdFold);
      json.key("r").number(s.r);
      json.key("r2").number(s.r2);
      json.key("slope").number(s.slope);
      json.key("intercept").number(s.intercept);
      json.key("p").number(s.p);
      json.key("inconsistent").boolean(s.inconsistent);
      json.endObject();
    }
    json.endArray();
    json.key("index_genes").beginArray();
    // indexGenes holds gene numbers, so the names are looked up in the table as for the other
    // lists.
    for (const std::uint32_t g : st.indexGenes) json.value(table.names[g]);
    json.endArray();
    json.endObject();
  }
  // Here an empty vector is the sign that the analysis was not run. The position in the vector is
  // the gene number.
  if (!a.deltact.empty()) {
    json.key("deltact").beginObject();
    json.key("genes").beginArray();
    for (std::size_t g = 0; g < a.deltact.size(); ++g) {
      json.beginObject();
      json.key("gene").value(table.names[g]);
      json.key("mean_sd").number(a.deltact[g]);
      json.endObject();
    }
    json.endArray();
    json.endObject();
  }
  if (o.measure == Measure::All) {
    json.key("combined").beginObject();
    json.key("genes").beginArray();
    for (const SizeResult& size : results) {
      for (const ReportedRow& row : size.rows) {
        json.beginObject();
        // A single gene is written as a string under "gene", a combination as an array under
        // "genes"; k tells a reader which to expect.
        if (size.k == 1) {
          json.key("gene").value(table.names[row.genes.front()]);
        } else {
          json.key("genes");
          jsonGenes(json, table, row.genes);
        }
        json.key("k").integer(size.k);
        json.key("ranks").beginObject();
        // Stops at the shorter of the two lengths, so a measure without an entry has no key here,
        // where the main table shows an empty cell.
        for (std::size_t m = 0; m < kCombinedMeasures && m < row.ranks.size(); ++m) {
          json.key(kCombinedKeys[m]).number(row.ranks[m]);
        }
        json.endObject();
        json.key("combined").number(row.combined);
        json.endObject();
      }
    }
    json.endArray();
    json.key("agreement").beginArray();
    for (const SizeResult& size : results) {
      for (std::size_t x = 0; x < kCombinedMeasures; ++x) {
        // Starting after x takes the upper triangle only: Spearman's rho is the same in both
        // directions and the diagonal compares a measure with itself. Four measures give 3 + 2 + 1
        // = 6 entries for each size, against the 16 cells of the printed matrix.
        for (std::size_t y = x + 1; y < kCombinedMeasures; ++y) {
          json.beginObject();
          json.key("k").integer(size.k);
          json.key("measures").strings({kCombinedKeys[x], kCombinedKeys[y]});
          json.key("rho").number(size.agreement[x * kCombinedMeasures + y]);
          json.endObject();
        }
      }
    }
    json.endArray();
    json.endObject();
  }
  json.key("combinations").beginArray();
  // Every size gets an entry, even one without rows, which would otherwise leave no trace in the
  // results array.
  for (const SizeResult& size : results) {
    json.beginObject();
    json.key("k").integer(size.k);
    json.key("count").integer(static_cast<std::int64_t>(size.combinations));
    json.endObject();
  }
  json.endArray();
  json.endObject();
  return json.text() + "\n";
}

}  // namespace

// CSV and TSV hold the main table alone, with the columns the terminal leaves out, so that the
// text stays one regular table. Any format not named in the switch falls to the aligned text and
// its extra sections.
std::string resultsText(const Run& run, const SingleAnalyses& a,
                        const std::vector<SizeResult>& results, OutputFormat format) {
  switch (format) {
    case OutputFormat::Json:
      return jsonText(run, a, results);
    case OutputFormat::Csv:
      return delimitedText(mainTable(run, a, results, false), ',');
    case OutputFormat::Tsv:
      return delimitedText(mainTable(run, a, results, false), '\t');
    default: {
      std::string text = alignedText(mainTable(run, a, results, true));
      // These two sections ask for their own measure as well as the analysis. In a combined run
      // the BestKeeper section is therefore not printed even if its statistics are there, while
      // the geNorm steps follow below.
      if (a.genorm && run.o.measure == Measure::GeNorm) text += geNormStepsText(run, a);
      if (a.bestkeeper && run.o.measure == Measure::BestKeeper) text += bestKeeperText(run, a);
      if (run.o.measure == Measure::All) {
        // One matrix for each size, since the measures rank the combinations of each size
        // separately; the geNorm steps come once, after the last matrix.
        for (const SizeResult& size : results) text += agreementText(size.agreement, size.k);
        if (a.genorm) text += geNormStepsText(run, a);
      }
      return text;
    }
  }
}

}  // namespace normscan

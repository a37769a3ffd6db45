#include <cmath>
#include <functional>
#include <normscan/render.hpp>
#include <normscan/version.hpp>
#include <string>

#include "measures/measures.hpp"
#include "numeric/format.hpp"
#include "results/json.hpp"
#include "results/text_table.hpp"
#include "study/table.hpp"

namespace normscan {

namespace {

constexpr std::size_t kCombinedMeasures = kMeasureCount;
const char* const kCombinedKeys[kCombinedMeasures] = {"genorm", "normfinder", "bestkeeper",
                                                      "deltact"};
const char* const kCombinedTitles[kCombinedMeasures] = {"geNorm", "NormFinder", "BestKeeper",
                                                        "delta-Ct"};

// The study's one measure is this one (not every measure).
bool onlyMeasure(const StudyRequest& request, Measure measure) {
  return !request.allMeasures && request.measure == measure;
}

// A rank as printed: whole ranks without a point, averaged ties with one.
std::string rankText(double rank) {
  if (std::isnan(rank)) return "";
  return numberText(rank);
}

struct Column {
  std::string name;
  bool numeric;
  bool terminal;  // shown in the aligned table too, not only in files
  std::function<std::string(const SizeResult&, const RankedRow&)> cell;
};

// The single-gene analyses' value for a row of k = 1, or "" for other rows.
template <class F>
std::function<std::string(const SizeResult&, const RankedRow&)> single(F value) {
  return [value](const SizeResult& size, const RankedRow& row) -> std::string {
    return size.k == 1 ? value(row.genes.front()) : std::string();
  };
}

std::string note(const StudyView& v, const SizeResult& size, const RankedRow& row) {
  std::string text;
  if (row.noScore) {
    text = v.request.allMeasures ? "a measure gives no score (ranked last there)"
                                 : "no score (not a number)";
  }
  if (size.k == 1 && v.result.bestkeeper && onlyMeasure(v.request, Measure::BestKeeper)) {
    const BestKeeperGene& g = v.result.bestkeeper->genes[row.genes.front()];
    if (g.inconsistent) {
      if (!text.empty()) text += "; ";
      text += "inconsistent: SD " + numberText(g.values.sd) + " > " +
              numberText(v.result.bestkeeper->sdLimit);
    }
  }
  return text;
}

std::vector<Column> mainColumns(const StudyView& v, bool sizes, bool combinations) {
  const GeneTable& table = geneTable(v.table);
  std::vector<Column> columns;
  if (sizes) {
    columns.push_back({"k", true, true,
                       [](const SizeResult& s, const RankedRow&) { return std::to_string(s.k); }});
  }
  columns.push_back({"rank", true, true,
                     [](const SizeResult&, const RankedRow& r) { return std::to_string(r.rank); }});
  columns.push_back(
      {combinations ? "genes" : "gene", false, true,
       [&v](const SizeResult&, const RankedRow& r) { return combinationName(v.table, r.genes); }});
  if (v.request.allMeasures) {
    columns.push_back({"combined", true, true, [](const SizeResult&, const RankedRow& r) {
                         return numberText(r.combined);
                       }});
    for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
      columns.push_back({kCombinedKeys[m], true, true, [m](const SizeResult&, const RankedRow& r) {
                           return m < r.ranks.size() ? rankText(r.ranks[m]) : std::string();
                         }});
    }
    return columns;
  }
  columns.push_back({"stability", true, true, [](const SizeResult&, const RankedRow& r) {
                       return numberText(r.stability);
                     }});
  if (combinations) {
    columns.push_back({"ranking", true, true, [](const SizeResult& s, const RankedRow& r) {
                         return s.k > 1 ? numberText(r.ranking) : std::string();
                       }});
  }
  if (onlyMeasure(v.request, Measure::GeNorm) && v.result.genorm) {
    // The published M of each gene when it left (the final pair: theirs).
    std::vector<double> m(static_cast<std::size_t>(table.genes), NAN);
    for (const GeNormStep& step : v.result.genorm->steps) {
      m[step.removed] = step.removedM;
      if (step.alsoRemoved != kNoGene) m[step.alsoRemoved] = step.meanM;
    }
    columns.push_back({"M", true, true, single([m](std::uint32_t g) { return numberText(m[g]); })});
  }
  if (onlyMeasure(v.request, Measure::NormFinder) && v.result.normfinder) {
    const NormFinderDetails& d = *v.result.normfinder;
    columns.push_back({"intragroup", true, true,
                       single([&d](std::uint32_t g) { return numberText(d.intragroup[g]); })});
    for (int group = 0; group < d.groupCount; ++group) {
      columns.push_back({"intergroup " + v.groups.labels[static_cast<std::size_t>(group)], true,
                         true, single([&d, group](std::uint32_t g) {
                           return numberText(
                               d.intergroup[g * static_cast<std::size_t>(d.groupCount) +
                                            static_cast<std::size_t>(group)]);
                         })});
    }
  }
  if (onlyMeasure(v.request, Measure::BestKeeper) && v.result.bestkeeper) {
    const BestKeeperStatistics& st = *v.result.bestkeeper;
    struct Field {
      const char* name;
      bool terminal;
      double (*get)(const BestKeeperGene&);
    };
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
      const auto get = f.get;
      columns.push_back({f.name, true, f.terminal, single([&st, get](std::uint32_t g) {
                           return numberText(get(st.genes[g]));
                         })});
    }
    columns.push_back({"inconsistent", false, false, single([&st](std::uint32_t g) {
                         return std::string(st.genes[g].inconsistent ? "yes" : "no");
                       })});
  }
  return columns;
}

TextTable mainTable(const StudyView& v, const std::vector<SizeResult>& results, bool terminal) {
  const bool sizes = v.request.kMin != v.request.kMax;
  const bool combinations = v.request.kMax > 1;
  std::vector<Column> columns = mainColumns(v, sizes, combinations);
  bool anyNote = false;
  for (const SizeResult& size : results) {
    for (const RankedRow& row : size.rows) anyNote = anyNote || !note(v, size, row).empty();
  }
  if (!terminal || anyNote) {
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
  }
  return text;
}

std::string geNormStepsText(const StudyView& v) {
  const GeneTable& table = geneTable(v.table);
  TextTable steps;
  steps.header = {"step", "genes left", "mean M", "removed", "V(n-1/n)"};
  steps.numeric = {true, true, true, false, true};
  for (std::size_t i = 0; i < v.result.genorm->steps.size(); ++i) {
    const GeNormStep& s = v.result.genorm->steps[i];
    std::string removed = table.names[s.removed];
    if (s.alsoRemoved != kNoGene) removed += ", " + table.names[s.alsoRemoved];
    steps.rows.push_back({std::to_string(i + 1), std::to_string(s.genesLeft), numberText(s.meanM),
                          removed, std::isnan(s.v) ? "" : numberText(s.v)});
  }
  std::string text =
      "\ngeNorm elimination (published M and V, double precision):\n" + alignedText(steps);
  text += v.result.genormOptimal > 0
              ? "optimal number of genes: " + std::to_string(v.result.genormOptimal) +
                    " (the smallest n with V(n/n+1) below " + numberText(v.request.vCutoff) + ")\n"
              : "optimal number of genes: none below the cut-off " + numberText(v.request.vCutoff) +
                    "\n";
  return text;
}

std::string bestKeeperText(const StudyView& v) {
  const BestKeeperStatistics& st = *v.result.bestkeeper;
  const GeneTable& table = geneTable(v.table);
  TextTable stats;
  stats.header = {"gene",  "n",     "gm",   "am", "min", "max",   "sd",        "cv",
                  "min x", "max x", "sd x", "r",  "r2",  "slope", "intercept", "p"};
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
      char cell[16];
      std::snprintf(cell, sizeof cell, "%.3f", agreement[a * kCombinedMeasures + b]);
      row.push_back(cell);
    }
    matrix.rows.push_back(row);
  }
  return "\nAgreement of the rankings, k = " + std::to_string(k) + " (Spearman's rho):\n" +
         alignedText(matrix);
}

void jsonTable(JsonWriter& json, const StudyView& v) {
  json.key("table").beginObject();
  json.key("file").value(v.file);
  json.key("genes_read").integer(v.table.genesRead());
  json.key("genes_kept").integer(v.table.genes());
  json.key("samples").strings(v.table.sampleNames());
  json.key("dropped").beginArray();
  for (const DroppedGene& drop : v.table.dropped()) {
    json.beginObject();
    json.key("gene").value(drop.name);
    json.key("line").integer(drop.line);
    json.key("reason").value(drop.reason == DropReason::MissingValue  ? "missing value"
                             : drop.reason == DropReason::NotPositive ? "not positive"
                                                                      : "duplicate");
    if (!drop.detail.empty()) json.key("duplicate_of").value(drop.detail);
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

void jsonGenes(JsonWriter& json, const Table& table, const std::vector<std::uint32_t>& genes) {
  json.beginArray();
  for (const std::uint32_t g : genes) json.value(table.geneNames()[g]);
  json.endArray();
}

std::string jsonText(const StudyView& v, const std::vector<SizeResult>& results) {
  const GeneTable& table = geneTable(v.table);
  const StudyRequest& o = v.request;
  JsonWriter json;
  json.beginObject();
  json.key("normscan").value(versionText());
  json.key("command").value(o.allMeasures ? kAllCommand : describe(o.measure).command);
  json.key("measure").value(o.allMeasures ? kAllTitle : describe(o.measure).title);
  json.key("scale").value(o.scale == Scale::Ct ? "ct" : "linear");
  json.key("fast").boolean(o.fast);
  jsonTable(json, v);
  if (o.allMeasures || o.measure == Measure::NormFinder) {
    json.key("groups").beginArray();
    for (std::size_t g = 0; g < v.groups.labels.size(); ++g) {
      json.beginObject();
      json.key("label").value(v.groups.labels[g]);
      json.key("samples").integer(v.groups.sizes[g]);
      json.endObject();
    }
    json.endArray();
  }
  json.key("results").beginArray();
  for (const SizeResult& size : results) {
    for (const RankedRow& row : size.rows) {
      json.beginObject();
      json.key("k").integer(size.k);
      json.key("rank").integer(static_cast<std::int64_t>(row.rank));
      json.key("genes");
      jsonGenes(json, v.table, row.genes);
      json.key("stability").number(row.stability);
      if (size.k > 1 && !o.allMeasures) json.key("ranking").number(row.ranking);
      if (row.noScore) json.key("no_score").boolean(true);
      json.endObject();
    }
  }
  json.endArray();

  if (v.result.genorm) {
    json.key("genorm").beginObject();
    json.key("steps").beginArray();
    for (const GeNormStep& s : v.result.genorm->steps) {
      json.beginObject();
      json.key("genes_left").integer(s.genesLeft);
      json.key("mean_m").number(s.meanM);
      json.key("removed");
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
    if (v.result.genormOptimal > 0) {
      json.integer(v.result.genormOptimal);
    } else {
      json.null();
    }
    json.key("v_cutoff").number(o.vCutoff);
    json.endObject();
  }
  if (v.result.normfinder) {
    const NormFinderDetails& d = *v.result.normfinder;
    json.key("normfinder").beginObject();
    json.key("estimator").value(o.estimator == Estimator::Published ? "published" : "default");
    json.key("genes").beginArray();
    for (int g = 0; g < d.genes; ++g) {
      json.beginObject();
      json.key("gene").value(table.names[static_cast<std::size_t>(g)]);
      json.key("stability").number(d.stability[static_cast<std::size_t>(g)]);
      json.key("intragroup").number(d.intragroup[static_cast<std::size_t>(g)]);
      json.key("intergroup").beginArray();
      for (int group = 0; group < d.groupCount; ++group) {
        json.number(d.intergroup[static_cast<std::size_t>(g * d.groupCount + group)]);
      }
      json.endArray();
      json.endObject();
    }
    json.endArray();
    if (onlyMeasure(o, Measure::NormFinder)) {
      json.key("pairs").beginArray();
      for (const SizeResult& size : results) {
        if (size.k != 2) continue;
        for (const RankedRow& row : size.rows) {
          json.beginObject();
          json.key("genes");
          jsonGenes(json, v.table, row.genes);
          json.key("stability").number(row.stability);
          json.endObject();
        }
      }
      json.endArray();
    }
    json.endObject();
  }
  if (v.result.bestkeeper) {
    const BestKeeperStatistics& st = *v.result.bestkeeper;
    json.key("bestkeeper").beginObject();
    json.key("sd_limit").number(st.sdLimit);
    json.key("exclude_inconsistent").boolean(st.excludeInconsistent);
    json.key("genes").beginArray();
    for (std::size_t g = 0; g < st.genes.size(); ++g) {
      const BestKeeperGene& s = st.genes[g];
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
    for (const std::uint32_t g : st.indexGenes) json.value(table.names[g]);
    json.endArray();
    json.endObject();
  }
  if (!v.result.deltact.empty()) {
    json.key("deltact").beginObject();
    json.key("genes").beginArray();
    for (std::size_t g = 0; g < v.result.deltact.size(); ++g) {
      json.beginObject();
      json.key("gene").value(table.names[g]);
      json.key("mean_sd").number(v.result.deltact[g]);
      json.endObject();
    }
    json.endArray();
    json.endObject();
  }
  if (o.allMeasures) {
    json.key("combined").beginObject();
    json.key("genes").beginArray();
    for (const SizeResult& size : results) {
      for (const RankedRow& row : size.rows) {
        json.beginObject();
        if (size.k == 1) {
          json.key("gene").value(table.names[row.genes.front()]);
        } else {
          json.key("genes");
          jsonGenes(json, v.table, row.genes);
        }
        json.key("k").integer(size.k);
        json.key("ranks").beginObject();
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

std::string resultsText(const StudyView& v, TextFormat format) {
  const std::vector<SizeResult>& results = v.result.sizes;
  switch (format) {
    case TextFormat::Json:
      return jsonText(v, results);
    case TextFormat::Csv:
      return delimitedText(mainTable(v, results, false), ',');
    case TextFormat::Tsv:
      return delimitedText(mainTable(v, results, false), '\t');
    default: {
      std::string text = alignedText(mainTable(v, results, true));
      if (v.result.genorm && onlyMeasure(v.request, Measure::GeNorm)) text += geNormStepsText(v);
      if (v.result.bestkeeper && onlyMeasure(v.request, Measure::BestKeeper)) {
        text += bestKeeperText(v);
      }
      if (v.request.allMeasures) {
        for (const SizeResult& size : results) text += agreementText(size.agreement, size.k);
        if (v.result.genorm) text += geNormStepsText(v);
      }
      return text;
    }
  }
}

}  // namespace normscan

/*
 * Renders a finished study as one JSON object. jsonText opens the root object and passes a single
 * writer from section to section; each section writes its own key and closes what it opened, so
 * the order of calls is the order of the output. Sections for one measure appear only when the
 * result holds that measure's details, and the helpers dereference those details without testing
 * them again. Results refer to genes by index, and the names are looked up in the study's table
 * while writing.
 */
#include "render/json.hpp"

#include <cmath>
#include <cstdint>
#include <normscan/version.hpp>
#include <vector>

#include "measures/measures.hpp"
#include "render/common.hpp"
#include "results/json.hpp"
#include "study/table.hpp"

namespace normscan::render {

namespace {

// Every estimator other than Published is written as "service".
const char* estimatorName(Estimator estimator) {
  return estimator == Estimator::Published ? "published" : "service";
}

// A policy without a case of its own is written as "drop-gene", so a new enumerator needs a case
// here to get its own name.
const char* policyName(NonDetectPolicy policy) {
  switch (policy) {
    case NonDetectPolicy::DropSample:
      return "drop-sample";
    case NonDetectPolicy::FixedCq:
      return "cq";
    default:
      return "drop-gene";
  }
}

// What the reading of a long table did: its files, wells, replicates and
// non-detects.
void jsonWells(JsonWriter& json, const WellSummary& w) {
  // This object stays open over the whole function; the last endObject closes it, after the nested
  // non_detects object.
  json.key("wells").beginObject();
  json.key("files").beginArray();
  // Names and formats are parallel lists: formats[f] belongs to files[f] and must exist for every
  // file.
  for (std::size_t f = 0; f < w.files.size(); ++f) {
    json.beginObject().key("file").value(w.files[f]).key("format").value(w.formats[f]).endObject();
  }
  json.endArray();
  json.key("rows").integer(w.wells);
  json.key("controls").integer(w.controls);
  json.key("omitted").integer(w.omitted);
  // Cq * log2(E) per target when any E is not 2; the Cq as read otherwise.
  json.key("values").value(w.corrected ? "cq_log2_efficiency" : "cq");
  // One object per target, keyed by name; efficiencies and their sources are read at the target's
  // index, so both need an entry for every target.
  json.key("efficiencies").beginObject();
  for (std::size_t g = 0; g < w.targets.size(); ++g) {
    json.key(w.targets[g]).beginObject();
    json.key("e").number(w.efficiencies[g]);
    json.key("source").value(w.efficiencySources[g]);
    json.endObject();
  }
  json.endObject();
  // The targets' types as an RDML file gives them (ref, toi); provenance.
  json.key("target_types").beginObject();
  // The bound is the list of types, not of targets: with no types at all the object is written
  // empty, and a target whose type is blank gets no key.
  for (std::size_t g = 0; g < w.targetTypes.size(); ++g) {
    if (!w.targetTypes[g].empty()) json.key(w.targets[g]).value(w.targetTypes[g]);
  }
  json.endObject();
  json.key("replicates").beginObject();
  json.key("summary").value(w.rules.replicates == ReplicateSummary::Median ? "median" : "mean");
  json.key("spread_limit").number(w.rules.replicateSpread);
  json.key("drop_outlier_wells").boolean(w.rules.dropOutlierWells);
  json.key("flagged").beginArray();
  for (const ReplicateFlag& flag : w.flagged) {
    json.beginObject();
    json.key("sample").value(flag.sample);
    json.key("target").value(flag.target);
    json.key("file").value(flag.file);
    json.key("line").integer(flag.line);
    json.key("wells").integer(flag.wells);
    json.key("non_detects").integer(flag.nonDetects);
    json.key("spread").number(flag.spread);
    // Line numbers above 0 mark a dropped well. Otherwise both keys are absent, so a reader must
    // not expect spread_after in every flag.
    if (flag.droppedWellLine > 0) {
      json.key("dropped_well_line").integer(flag.droppedWellLine);
      json.key("spread_after").number(flag.spreadAfter);
    }
    json.endObject();
  }
  json.endArray();
  json.endObject();
  json.key("non_detects").beginObject();
  // The policy asked for and the one applied are separate fields of the summary, and both are
  // written so that a difference between them shows.
  json.key("policy").value(policyName(w.rules.nonDetects));
  json.key("applied").value(policyName(w.applied));
  // Follows the policy asked for, not the one applied: the replacement Cq is written whenever
  // FixedCq was requested.
  if (w.rules.nonDetects == NonDetectPolicy::FixedCq) json.key("cq").number(w.rules.nonDetectCq);
  // Writes one object of name to count. The counts are matched to the names by position, so n
  // needs at least as many entries as names.
  const auto counts = [&](const char* name, const std::vector<std::string>& names,
                          const std::vector<int>& n) {
    json.key(name).beginObject();
    for (std::size_t i = 0; i < names.size(); ++i) json.key(names[i]).integer(n[i]);
    json.endObject();
  };
  counts("per_target", w.targets, w.nonDetectsPerTarget);
  counts("per_sample", w.samples, w.nonDetectsPerSample);
  json.key("dropped_samples").strings(w.droppedSamples);
  json.key("not_measured").integer(w.notMeasured);
  json.endObject();
  json.endObject();
}

void jsonTable(JsonWriter& json, const StudyView& v) {
  json.key("table").beginObject();
  json.key("file").value(v.file);
  // Provenance: every file read, its format and the SHA-256 of its bytes.
  json.key("inputs").beginArray();
  for (const InputFile& input : v.table.inputs()) {
    json.beginObject();
    json.key("file").value(input.name);
    json.key("format").value(input.format);
    json.key("bytes").integer(static_cast<std::int64_t>(input.bytes));
    json.key("sha256").value(input.sha256);
    json.endObject();
  }
  json.endArray();
  json.key("genes_read").integer(v.table.genesRead());
  json.key("genes_kept").integer(v.table.genes());
  json.key("samples").strings(v.table.sampleNames());
  json.key("dropped").beginArray();
  for (const DroppedGene& drop : v.table.dropped()) {
    json.beginObject();
    json.key("gene").value(drop.name);
    json.key("line").integer(drop.line);
    // The chain ends in "duplicate", which therefore stands for every reason not tested before it;
    // a new reason must be added ahead of that.
    json.key("reason").value(drop.reason == DropReason::MissingValue  ? "missing value"
                             : drop.reason == DropReason::NotPositive ? "not positive"
                             : drop.reason == DropReason::Constant    ? "constant"
                             : drop.reason == DropReason::NotDetected ? "not detected"
                                                                      : "duplicate");
    if (!drop.detail.empty()) json.key("duplicate_of").value(drop.detail);
    json.endObject();
  }
  json.endArray();
  // A null summary means the table has no well data, and the "wells" key is then left out, not
  // written as null.
  if (const WellSummary* w = v.table.wells()) jsonWells(json, *w);
  json.endObject();
}

// A row's stability or ranking, as the float it is when it is one.
void jsonScore(JsonWriter& json, const RankedRow& row, double x) {
  // The cast hands the writer a float, so that it sees the value in its own precision: 0.1f
  // widened to double would be 0.10000000149011612. Narrowing a widened float gives back the same
  // float.
  if (row.singlePrecision) {
    json.number(static_cast<float>(x));
  } else {
    json.number(x);
  }
}

// Writes only the array, so the caller must have written the key just before. Each index must be
// below the number of gene names, as the lookup does not check it.
void jsonGenes(JsonWriter& json, const Table& table, const std::vector<std::uint32_t>& genes) {
  json.beginArray();
  for (const std::uint32_t g : genes) json.value(table.geneNames()[g]);
  json.endArray();
}

// What was run: the version, the command and measure, the scale, the table and the groups.
void jsonRun(JsonWriter& json, const StudyView& v) {
  const StudyRequest& o = v.request;
  json.key("normscan").value(versionText());
  // allMeasures wins over o.measure here and in the title: the single measure is not looked up at
  // all in a combined run.
  json.key("command").value(o.allMeasures ? kAllCommand : describe(o.measure).command);
  json.key("measure").value(o.allMeasures ? kAllTitle : describe(o.measure).title);
  json.key("scale").value(o.scale == Scale::Ct ? "ct" : "linear");
  json.key("fast").boolean(o.fast);
  jsonTable(json, v);
  // A NormFinder or combined run always has this key, as an empty array when there are no groups;
  // other measures get it only when the samples were grouped.
  if (o.allMeasures || o.measure == Measure::NormFinder || !v.groups.group.empty()) {
    json.key("groups").beginArray();
    for (std::size_t g = 0; g < v.groups.labels.size(); ++g) {
      json.beginObject();
      json.key("label").value(v.groups.labels[g]);
      json.key("samples").integer(v.groups.sizes[g]);
      json.endObject();
    }
    json.endArray();
  }
}

// The N best of every size, as the main table lists them.
void jsonResults(JsonWriter& json, const StudyView& v) {
  const StudyRequest& o = v.request;
  const std::vector<SizeResult>& results = v.result.sizes;
  json.key("results").beginArray();
  // All sizes go into one flat array, so each row carries its own k; the rows keep the order they
  // have in the result.
  for (const SizeResult& size : results) {
    for (const RankedRow& row : size.rows) {
      json.beginObject();
      json.key("k").integer(size.k);
      json.key("rank").integer(static_cast<std::int64_t>(row.rank));
      json.key("genes");
      jsonGenes(json, v.table, row.genes);
      json.key("stability");
      jsonScore(json, row, row.stability);
      // Single genes and combined runs have no "ranking" key; their rows give the stability alone.
      if (size.k > 1 && !o.allMeasures) {
        json.key("ranking");
        jsonScore(json, row, row.ranking);
      }
      // Written only when true, so a missing key means that the row has a score.
      if (row.noScore) json.key("no_score").boolean(true);
      json.endObject();
    }
  }
  json.endArray();
}

// geNorm's elimination, V and the optimal number of genes.
void jsonGeNorm(JsonWriter& json, const StudyView& v) {
  const GeneTable& table = geneTable(v.table);
  const StudyRequest& o = v.request;
  json.key("genorm").beginObject();
  json.key("steps").beginArray();
  // The caller has checked that genorm is present. Removed genes are indexes into the table's
  // names.
  for (const GeNormStep& s : v.result.genorm->steps) {
    json.beginObject();
    json.key("genes_left").integer(s.genesLeft);
    json.key("mean_m").number(s.meanM);
    json.key("removed");
    // A step can remove two genes at once. "removed" is then an array of two names, and otherwise
    // a plain string, so a reader has to accept both forms.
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
  // Zero or less means that no optimal number was found, which is written as null so that the key
  // is still there.
  if (v.result.genormOptimal > 0) {
    json.integer(v.result.genormOptimal);
  } else {
    json.null();
  }
  json.key("v_cutoff").number(o.vCutoff);
  json.endObject();
}

// NormFinder's components of every gene (and its best pairs).
void jsonNormFinder(JsonWriter& json, const StudyView& v) {
  const GeneTable& table = geneTable(v.table);
  const StudyRequest& o = v.request;
  const std::vector<SizeResult>& results = v.result.sizes;
  // Requires normfinder to be present, which jsonText tests before the call.
  const NormFinderDetails& d = *v.result.normfinder;
  json.key("normfinder").beginObject();
  json.key("estimator").value(estimatorName(v.result.plan.singlesEstimator));
  json.key("genes").beginArray();
  for (int g = 0; g < d.genes; ++g) {
    json.beginObject();
    json.key("gene").value(table.names[static_cast<std::size_t>(g)]);
    json.key("stability").number(d.stability[static_cast<std::size_t>(g)]);
    json.key("intragroup").number(d.intragroup[static_cast<std::size_t>(g)]);
    json.key("intergroup").beginArray();
    for (int group = 0; group < d.groupCount; ++group) {
      // intergroup is a flat gene-by-group table, one gene's groups after the other: with 3
      // groups, gene 2 in group 1 is at 2 * 3 + 1 = 7.
      json.number(d.intergroup[static_cast<std::size_t>(g * d.groupCount + group)]);
    }
    json.endArray();
    json.endObject();
  }
  json.endArray();
  // A combined run omits the pairs, whatever sizes it scored. In a NormFinder run the key is
  // always there, and the array stays empty if size 2 was not scored.
  if (onlyMeasure(o, Measure::NormFinder)) {
    json.key("pairs").beginArray();
    for (const SizeResult& size : results) {
      if (size.k != 2) continue;
      for (const RankedRow& row : size.rows) {
        json.beginObject();
        json.key("genes");
        jsonGenes(json, v.table, row.genes);
        json.key("stability");
        jsonScore(json, row, row.stability);
        json.endObject();
      }
    }
    json.endArray();
  }
  json.endObject();
}

// BestKeeper's statistics of every gene and its index.
void jsonBestKeeper(JsonWriter& json, const StudyView& v) {
  const GeneTable& table = geneTable(v.table);
  const BestKeeperStatistics& st = *v.result.bestkeeper;
  json.key("bestkeeper").beginObject();
  json.key("sd_limit").number(st.sdLimit);
  json.key("exclude_inconsistent").boolean(st.excludeInconsistent);
  json.key("genes").beginArray();
  // The position in st.genes is also the gene's index in the table, so the statistics must keep
  // the table's order and leave no gene out.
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
  // The index may be made of fewer genes than the list above, so its members are named separately,
  // by their indexes in the table.
  for (const std::uint32_t g : st.indexGenes) json.value(table.names[g]);
  json.endArray();
  json.endObject();
}

// The comparative delta-Ct method's mean deviation of every gene.
void jsonDeltaCt(JsonWriter& json, const StudyView& v) {
  const GeneTable& table = geneTable(v.table);
  json.key("deltact").beginObject();
  json.key("genes").beginArray();
  // As with BestKeeper, the position is the gene index: deltact[g] belongs to names[g].
  for (std::size_t g = 0; g < v.result.deltact.size(); ++g) {
    json.beginObject();
    json.key("gene").value(table.names[g]);
    json.key("mean_sd").number(v.result.deltact[g]);
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

// The combined ranking of every measure and their agreement.
void jsonCombined(JsonWriter& json, const StudyView& v) {
  const GeneTable& table = geneTable(v.table);
  const std::vector<SizeResult>& results = v.result.sizes;
  json.key("combined").beginObject();
  json.key("genes").beginArray();
  for (const SizeResult& size : results) {
    for (const RankedRow& row : size.rows) {
      json.beginObject();
      // A single gene is written as the string "gene", a combination as the array "genes"; k tells
      // the two apart.
      if (size.k == 1) {
        json.key("gene").value(table.names[row.genes.front()]);
      } else {
        json.key("genes");
        jsonGenes(json, v.table, row.genes);
      }
      json.key("k").integer(size.k);
      json.key("ranks").beginObject();
      // ranks keeps one slot per measure in the order of kCombinedKeys and kEveryMeasure, which
      // must agree. A measure left out is skipped and its slot not closed up, so the later ranks
      // still meet their own keys.
      for (std::size_t m = 0; m < kCombinedMeasures && m < row.ranks.size(); ++m) {
        if (v.result.plan.leftOutMeasure(kEveryMeasure[m])) continue;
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
      // Starting at x + 1 gives each pair once and no measure against itself: four measures make 6
      // pairs, and with one left out 3 remain.
      for (std::size_t y = x + 1; y < kCombinedMeasures; ++y) {
        if (v.result.plan.leftOutMeasure(kEveryMeasure[x]) ||
            v.result.plan.leftOutMeasure(kEveryMeasure[y])) {
          continue;
        }
        json.beginObject();
        json.key("k").integer(size.k);
        json.key("measures").strings({kCombinedKeys[x], kCombinedKeys[y]});
        // agreement is a square matrix stored row by row: NormFinder (1) with delta-Ct (3) is at 1
        // * 4 + 3 = 7. Left-out measures keep their rows and columns.
        json.key("rho").number(size.agreement[x * kCombinedMeasures + y]);
        json.endObject();
      }
    }
  }
  json.endArray();
  // The measures the combined ranking is made of, and those left out.
  json.key("measures").beginArray();
  for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
    if (!v.result.plan.leftOutMeasure(kEveryMeasure[m])) json.value(kCombinedKeys[m]);
  }
  json.endArray();
  json.key("left_out").beginArray();
  for (const LeftOutMeasure& l : v.result.plan.leftOut) {
    json.beginObject();
    // The enumerators of Measure have to count from 1 in the order of the keys: a value of 3 gives
    // index 2, "bestkeeper".
    json.key("measure").value(kCombinedKeys[static_cast<int>(l.measure) - 1]);
    json.key("reason").value(l.reason);
    json.endObject();
  }
  json.endArray();
  json.endObject();
}

// The number of genes or combinations of every size.
void jsonCounts(JsonWriter& json, const StudyView& v) {
  const std::vector<SizeResult>& results = v.result.sizes;
  json.key("combinations").beginArray();
  for (const SizeResult& size : results) {
    json.beginObject();
    json.key("k").integer(size.k);
    json.key("count").integer(static_cast<std::int64_t>(size.combinations));
    const StudyRequest& o = v.request;
    const StudyPlan& plan = v.result.plan;
    if (o.allMeasures || o.measure == Measure::NormFinder) {
      // estimators starts at the smallest size asked for: with kMin = 2, size 3 is at index 1. A
      // size past its end is reported as Service, and so is one below kMin, whose negative
      // difference turns into a huge unsigned index.
      const std::size_t i = static_cast<std::size_t>(size.k - o.kMin);
      json.key("estimator")
          .value(
              estimatorName(i < plan.estimators.size() ? plan.estimators[i] : Estimator::Service));
    }
    json.key("definition");
    // A combined run scores each size by several measures, so "definition" is an object keyed by
    // measure; a run of one measure writes a single value instead.
    if (o.allMeasures) {
      json.beginObject();
      for (std::size_t m = 0; m < kCombinedMeasures; ++m) {
        if (plan.leftOutMeasure(kEveryMeasure[m])) continue;
        json.key(kCombinedKeys[m]).value(scoreDefinition(o, plan, kEveryMeasure[m], size.k));
      }
      json.endObject();
    } else {
      json.value(scoreDefinition(o, plan, o.measure, size.k));
    }
    json.endObject();
  }
  json.endArray();
}

// How each gene and combination ranks over the resamples of the samples.
void jsonResampling(JsonWriter& json, const StudyView& v) {
  const Resampling& r = *v.result.resampling;
  json.key("resampling").beginObject();
  json.key("method").value(r.jackknife ? "jackknife" : "bootstrap");
  json.key("resamples").integer(r.resamples);
  // Seed and stratification are written for the bootstrap only; a jackknife entry has neither key.
  if (!r.jackknife) {
    json.key("seed").integer(static_cast<std::int64_t>(r.seed));
    json.key("stratified").boolean(r.stratified);
  }
  json.key("top").integer(static_cast<std::int64_t>(r.top));
  // NaN marks a share that does not apply, and the key is then dropped.
  if (!std::isnan(r.genormOptimalShare)) {
    json.key("genorm_optimal_share").number(r.genormOptimalShare);
  }
  json.key("rows").beginArray();
  for (const ResampledSize& size : r.sizes) {
    for (const ResampledRow& row : size.rows) {
      json.beginObject();
      json.key("k").integer(size.k);
      json.key("genes");
      jsonGenes(json, v.table, row.genes);
      json.key("rank");
      // Rank 0 stands for no rank in the study itself. It is written as null, while the shares and
      // rank limits below are still given.
      if (row.rank > 0) {
        json.integer(static_cast<std::int64_t>(row.rank));
      } else {
        json.null();
      }
      json.key("first_share").number(row.firstShare);
      json.key("top_share").number(row.topShare);
      json.key("median_rank").integer(static_cast<std::int64_t>(row.medianRank));
      json.key("rank_low").integer(static_cast<std::int64_t>(row.lowRank));
      json.key("rank_high").integer(static_cast<std::int64_t>(row.highRank));
      json.endObject();
    }
  }
  json.endArray();
  json.endObject();
}

}  // namespace

// Everything the study gives, one section after another.
std::string jsonText(const StudyView& v) {
  JsonWriter json;
  json.beginObject();
  jsonRun(json, v);
  jsonResults(json, v);
  // Each test guards the dereference inside the section it calls. delta-Ct has a plain vector, so
  // there emptiness plays the part of a null result.
  if (v.result.genorm) jsonGeNorm(json, v);
  if (v.result.normfinder) jsonNormFinder(json, v);
  if (v.result.bestkeeper) jsonBestKeeper(json, v);
  if (!v.result.deltact.empty()) jsonDeltaCt(json, v);
  // Depends on the request, not on a result: the combined section is written for every run of all
  // measures, even if some were left out.
  if (v.request.allMeasures) jsonCombined(json, v);
  jsonCounts(json, v);
  if (v.result.resampling) jsonResampling(json, v);
  json.endObject();
  // The text is taken after the root object is closed, and the newline ends the output as a
  // complete line.
  return json.text() + "\n";
}

}  // namespace normscan::render

// The library call for R. A table (read from a file's bytes or built from
// a matrix), a study run on it, and the study's JSON, text and report as the
// commands render them; the package's R code turns them into data frames.
// Only the public headers of include/normscan/ are used here.
#include <Rcpp.h>

#include <normscan/normscan.hpp>
#include <normscan/render.hpp>
#include <string>
#include <vector>

namespace {

normscan::Scale scaleOf(const std::string& name) {
  if (name == "ct") return normscan::Scale::Ct;
  if (name == "linear") return normscan::Scale::Linear;
  Rcpp::stop("scale: \"ct\" or \"linear\"");
}

const char* reasonName(normscan::DropReason reason) {
  switch (reason) {
    case normscan::DropReason::MissingValue:
      return "missing value";
    case normscan::DropReason::NotPositive:
      return "not positive";
    default:
      return "duplicate";
  }
}

// A table and the name its messages and JSON give it (its file, or empty).
struct RTable {
  normscan::Table table;
  std::string file;
};

// A study that ran: what it was asked and what it gave, kept for its
// renderings.
struct Study {
  RTable table;
  normscan::SampleGroups groups;
  normscan::StudyRequest request;
  normscan::StudyResult result;
  std::vector<std::string> warnings;

  normscan::StudyView view(const std::string& commandLine) const {
    return normscan::StudyView{table.table, groups, request, result, table.file, commandLine};
  }
};

Rcpp::List tableList(const RTable& t) {
  const int genes = t.table.genes();
  const int samples = t.table.samples();
  Rcpp::NumericMatrix values(genes, samples);
  for (int g = 0; g < genes; ++g) {
    for (int s = 0; s < samples; ++s) values(g, s) = t.table.value(g, s);
  }
  Rcpp::CharacterVector dropGene, dropReason, dropOf;
  Rcpp::IntegerVector dropLine;
  for (const normscan::DroppedGene& drop : t.table.dropped()) {
    dropGene.push_back(drop.name);
    dropReason.push_back(reasonName(drop.reason));
    dropLine.push_back(drop.line);
    dropOf.push_back(drop.detail);
  }
  return Rcpp::List::create(
      Rcpp::Named("genes") = Rcpp::wrap(t.table.geneNames()),
      Rcpp::Named("samples") = Rcpp::wrap(t.table.sampleNames()), Rcpp::Named("values") = values,
      Rcpp::Named("dropped") = Rcpp::DataFrame::create(
          Rcpp::Named("gene") = dropGene, Rcpp::Named("line") = dropLine,
          Rcpp::Named("reason") = dropReason, Rcpp::Named("duplicate_of") = dropOf,
          Rcpp::Named("stringsAsFactors") = false),
      Rcpp::Named("warnings") = Rcpp::wrap(t.table.warnings()));
}

// R's interrupt check without its long jump: true when the user pressed
// Ctrl-C (or Esc). Called on R's main thread only.
void checkInterrupt(void*) { R_CheckUserInterrupt(); }
bool interruptPending() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

}  // namespace

// [[Rcpp::export(.ns_version)]]
std::string nsVersion() { return normscan::versionNumber(); }

// [[Rcpp::export(.ns_read_table)]]
Rcpp::List nsReadTable(Rcpp::RawVector bytes, std::string file, int separator, int skip,
                       bool idColumn, bool samplesInRows, bool decimalComma, std::string scale) {
  normscan::TableLayout layout;
  layout.separator = static_cast<char>(separator);
  layout.skip = skip;
  layout.idColumn = idColumn;
  layout.samplesInRows = samplesInRows;
  layout.decimalComma = decimalComma;
  RTable out{{}, file};
  normscan::TableError error;
  const std::string_view text(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
  // As the commands read a file: wide or long, with its provenance.
  normscan::ReadingOptions options;
  options.layout = layout;
  if (!normscan::readTables({{file, text}}, options, scaleOf(scale), out.table, error)) {
    std::string where = error.file.empty() ? file : error.file;
    if (error.line > 0) where += ":" + std::to_string(error.line);
    if (error.column > 0) where += ":" + std::to_string(error.column);
    Rcpp::stop(where + ": " + error.message);
  }
  return tableList(out);
}

// [[Rcpp::export(.ns_run)]]
SEXP nsRun(Rcpp::CharacterVector genes, Rcpp::CharacterVector samples, Rcpp::NumericMatrix values,
           Rcpp::Nullable<Rcpp::RawVector> fileBytes, Rcpp::IntegerVector layoutOptions,
           Rcpp::Nullable<Rcpp::CharacterVector> labels, std::string file, std::string measure,
           bool allMeasures, std::string scale, int kMin, int kMax, double top, bool fast,
           std::string estimator, double vCutoff, double sdLimit, bool excludeInconsistent,
           int threads, double memoryMb, bool analyseSingles) {
  Rcpp::XPtr<Study> study(new Study, true);
  normscan::StudyRequest& r = study->request;
  if (measure == "genorm") {
    r.measure = normscan::Measure::GeNorm;
  } else if (measure == "normfinder") {
    r.measure = normscan::Measure::NormFinder;
  } else if (measure == "bestkeeper") {
    r.measure = normscan::Measure::BestKeeper;
  } else {
    r.measure = normscan::Measure::DeltaCt;
  }
  r.allMeasures = allMeasures;
  r.scale = scaleOf(scale);
  r.kMin = kMin;
  r.kMax = kMax;
  r.top = static_cast<std::size_t>(top);
  r.fast = fast;
  // "" is the library's default: the published estimator, the service
  // interface's where the published one cannot run.
  if (estimator == "service" || estimator == "default") r.estimator = normscan::Estimator::Service;
  r.publishedOnly = estimator == "published";
  r.vCutoff = vCutoff;
  r.sdLimit = sdLimit;
  r.excludeInconsistent = excludeInconsistent;
  r.threads = threads;
  r.memoryMb = memoryMb;
  r.analyseSingles = analyseSingles;

  // The table: a file's bytes read as the commands read them (its dropped
  // genes in the JSON and report), or the matrix, genes x samples,
  // column-major in R.
  study->table.file = file;
  normscan::TableError error;
  if (fileBytes.isNotNull()) {
    const Rcpp::RawVector bytes(fileBytes.get());
    normscan::TableLayout layout;
    layout.separator = static_cast<char>(layoutOptions[0]);
    layout.skip = layoutOptions[1];
    layout.idColumn = layoutOptions[2] != 0;
    layout.samplesInRows = layoutOptions[3] != 0;
    layout.decimalComma = layoutOptions[4] != 0;
    const std::string_view text(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
    normscan::ReadingOptions options;
    options.layout = layout;
    if (!normscan::readTables({{file, text}}, options, r.scale, study->table.table, error)) {
      Rcpp::stop((error.file.empty() ? file : error.file) + ": " + error.message);
    }
  }
  const auto nGenes = static_cast<std::size_t>(values.nrow());
  const auto nSamples = static_cast<std::size_t>(values.ncol());
  std::vector<std::string> geneNames(genes.begin(), genes.end());
  std::vector<std::string> sampleNames(samples.begin(), samples.end());
  std::vector<double> data(nGenes * nSamples);
  std::vector<unsigned char> missing(nGenes * nSamples, 0);
  for (std::size_t g = 0; g < nGenes; ++g) {
    for (std::size_t s = 0; s < nSamples; ++s) {
      const double v = values(g, s);
      data[g * nSamples + s] = v;
      if (ISNAN(v)) missing[g * nSamples + s] = 1;
    }
  }
  if (fileBytes.isNull() && !normscan::tableFromMatrix(geneNames, sampleNames, data, missing,
                                                       r.scale, study->table.table, error)) {
    Rcpp::stop(error.message);
  }
  const normscan::Table& t = study->table.table;
  const normscan::StudyCheck tableCheck = normscan::checkTable(t, r);
  if (!tableCheck.ok()) {
    Rcpp::stop(tableCheck.aboutTable && !file.empty() ? file + ": " + tableCheck.failure
                                                      : tableCheck.failure);
  }
  study->warnings = tableCheck.plan.warnings;
  if (labels.isNotNull()) {
    const Rcpp::CharacterVector l(labels.get());
    if (l.size() != t.samples()) {
      Rcpp::stop("groups: " + std::to_string(l.size()) + " given for " +
                 std::to_string(t.samples()) + " samples");
    }
    study->groups = normscan::groupsFromLabels(std::vector<std::string>(l.begin(), l.end()));
  } else if (r.measure == normscan::Measure::NormFinder || r.allMeasures) {
    // NormFinder's model needs a group; the other measures take groups only
    // as the strata of resamples, and none given means none.
    study->groups = normscan::oneGroup(static_cast<std::size_t>(t.samples()));
  }

  // The library asks on this thread (R's main thread) a few times a second
  // while it scores.
  bool interrupted = false;
  normscan::StudyObserver observer;
  observer.cancelled = [&interrupted] {
    if (interruptPending()) interrupted = true;
    return interrupted;
  };
  study->result = normscan::runStudy(t, study->groups, r, observer);
  // The interrupt R_ToplevelExec caught, signalled again now that the
  // library has returned (Rcpp raises it as R's interrupt condition).
  if (interrupted) throw Rcpp::internal::InterruptedException();
  if (study->result.status != normscan::StudyStatus::Done) Rcpp::stop(study->result.message);
  return study;
}

// [[Rcpp::export(.ns_text)]]
std::string nsText(SEXP study, std::string format) {
  const Rcpp::XPtr<Study> s(study);
  const normscan::TextFormat f = format == "json"  ? normscan::TextFormat::Json
                                 : format == "tsv" ? normscan::TextFormat::Tsv
                                 : format == "csv" ? normscan::TextFormat::Csv
                                                   : normscan::TextFormat::Table;
  return normscan::resultsText(s->view(""), f);
}

// [[Rcpp::export(.ns_report)]]
std::string nsReport(SEXP study, std::string commandLine) {
  const Rcpp::XPtr<Study> s(study);
  return normscan::reportHtml(s->view(commandLine));
}

// [[Rcpp::export(.ns_warnings)]]
std::vector<std::string> nsWarnings(SEXP study) { return Rcpp::XPtr<Study>(study)->warnings; }

// normscan._normscan: the library call for Python. A table (read from a
// file's bytes or built from a matrix), a study run on it with the GIL
// released, and the study's JSON and report as the commands render them;
// the package's Python code turns them into DataFrames. Only the public
// headers of include/normscan/ are used here.
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <normscan/normscan.hpp>
#include <normscan/render.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace nb = nanobind;

namespace {

using Matrix = nb::ndarray<const double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;

// Matches the lower-case name exactly, so "Ct" is refused too. The nb::value_error reaches Python
// as ValueError, which means this may only be called while the GIL is held.
normscan::Scale scaleOf(const std::string& name) {
  if (name == "ct") return normscan::Scale::Ct;
  if (name == "linear") return normscan::Scale::Linear;
  throw nb::value_error("scale: \"ct\" or \"linear\"");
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
struct PyTable {
  normscan::Table table;
  std::string file;
};

// The bytes object is held by value for the whole call, which keeps the buffer alive under the
// view that the parser reads.
PyTable readTable(nb::bytes bytes, const std::string& file, int separator, int skip, bool idColumn,
                  bool samplesInRows, bool decimalComma, const std::string& scale) {
  normscan::TableLayout layout;
  // The separator arrives as a character code, since Python has no char type: 9 becomes a tab, 44
  // a comma.
  layout.separator = static_cast<char>(separator);
  layout.skip = skip;
  layout.idColumn = idColumn;
  layout.samplesInRows = samplesInRows;
  layout.decimalComma = decimalComma;
  PyTable out{{}, file};
  normscan::TableError error;
  // Built with an explicit length, so a zero byte inside the file does not end the text early.
  const std::string_view text(bytes.c_str(), bytes.size());
  // As the commands read a file: wide or long, with its provenance.
  normscan::ReadingOptions options;
  options.layout = layout;
  if (!normscan::readTables({{file, text}}, options, scaleOf(scale), out.table, error)) {
    std::string where = error.file.empty() ? file : error.file;
    if (error.line > 0) where += ":" + std::to_string(error.line);
    if (error.column > 0) where += ":" + std::to_string(error.column);
    throw nb::value_error((where + ": " + error.message).c_str());
  }
  return out;
}

PyTable matrixTable(const std::vector<std::string>& genes, const std::vector<std::string>& samples,
                    Matrix values, const std::string& scale) {
  // Checked before flattening, because the flat copy no longer tells 2 x 3 from 3 x 2.
  if (values.shape(0) != genes.size() || values.shape(1) != samples.size()) {
    throw nb::value_error("the values must be genes x samples");
  }
  // The Matrix type only admits contiguous row-major doubles in CPU memory, so one linear copy
  // gives gene after gene, each with its samples in order.
  const std::vector<double> data(values.data(), values.data() + values.size());
  PyTable out;
  normscan::TableError error;
  if (!normscan::tableFromMatrix(genes, samples, data, {}, scaleOf(scale), out.table, error)) {
    throw nb::value_error(error.message.c_str());
  }
  return out;
}

// The values kept, genes x samples.
nb::ndarray<nb::numpy, double, nb::ndim<2>> tableValues(const PyTable& t) {
  const auto genes = static_cast<std::size_t>(t.table.genes());
  const auto samples = static_cast<std::size_t>(t.table.samples());
  // Row-major, as NumPy expects by default: with 4 samples, gene 2 and sample 1 land at 2 * 4 + 1
  // = 9.
  auto* data = new double[genes * samples];
  for (std::size_t g = 0; g < genes; ++g) {
    for (std::size_t s = 0; s < samples; ++s) {
      data[g * samples + s] = t.table.value(static_cast<int>(g), static_cast<int>(s));
    }
  }
  // The capsule takes over the buffer and frees it when the last array that refers to it is gone.
  // The array therefore stays valid after the table is destroyed, and the delete[] must stay
  // matched to the new[] above.
  nb::capsule owner(data, [](void* p) noexcept { delete[] static_cast<double*>(p); });
  return nb::ndarray<nb::numpy, double, nb::ndim<2>>(data, {genes, samples}, owner);
}

// Python receives plain tuples and must unpack them by position: name, reason, line, detail.
std::vector<std::tuple<std::string, std::string, int, std::string>> tableDropped(const PyTable& t) {
  std::vector<std::tuple<std::string, std::string, int, std::string>> out;
  for (const normscan::DroppedGene& drop : t.table.dropped()) {
    out.emplace_back(drop.name, reasonName(drop.reason), drop.line, drop.detail);
  }
  return out;
}

// A study that ran: what it was asked and what it gave, kept for its
// renderings.
struct Study {
  // A copy of the caller's table, so renderings made later do not depend on the Python Table,
  // whose file name can be reassigned or which may be gone.
  PyTable table;
  normscan::SampleGroups groups;
  normscan::StudyRequest request;
  normscan::StudyResult result;
  std::vector<std::string> warnings;

  std::string json() const {
    const normscan::StudyView view{table.table, groups, request, result, table.file, ""};
    return normscan::resultsText(view, normscan::TextFormat::Json);
  }
  // Any format other than "tsv" or "csv" falls through to the plain table; no error is raised.
  std::string text(const std::string& format) const {
    const normscan::TextFormat f = format == "tsv"   ? normscan::TextFormat::Tsv
                                   : format == "csv" ? normscan::TextFormat::Csv
                                                     : normscan::TextFormat::Table;
    const normscan::StudyView view{table.table, groups, request, result, table.file, ""};
    return normscan::resultsText(view, f);
  }
  // The only rendering that is given a command line; the other two pass an empty one.
  std::string report(const std::string& commandLine) const {
    const normscan::StudyView view{table.table, groups, request, result, table.file, commandLine};
    return normscan::reportHtml(view);
  }
};

// The pass being scored, for the progress callback.
struct Progress {
  // Guards the three fields below, which the observer's pass callbacks write and its cancelled
  // callback reads.
  std::mutex mutex;
  int k = 0;
  std::uint64_t total = 0;
  // Borrowed from the library's pass and valid only while that pass runs; null means there is
  // nothing to report.
  const std::atomic<std::uint64_t>* scored = nullptr;
};

// An error of the study, raised with its message: "memory" in the class
// name tells Python to raise MemoryError.
struct StudyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Fills the request, checks the table against it, settles the groups, then scores with the GIL
// released. Bad arguments raise ValueError directly, failures reported by the library go through
// StudyError, and an interrupt or a failing callback comes out as its own Python exception.
Study runStudy(const PyTable& table, const std::optional<std::vector<std::string>>& labels,
               const std::string& measure, bool allMeasures, const std::string& scale, int kMin,
               int kMax, std::size_t top, bool fast, const std::string& estimator, double vCutoff,
               double sdLimit, bool excludeInconsistent, int threads, double memoryMb,
               bool analyseSingles, int bootstrap, bool jackknife, std::uint64_t seed,
               nb::object progress) {
  Study study{table, {}, {}, {}, {}};
  normscan::StudyRequest& r = study.request;
  if (measure == "genorm") {
    r.measure = normscan::Measure::GeNorm;
  } else if (measure == "normfinder") {
    r.measure = normscan::Measure::NormFinder;
  } else if (measure == "bestkeeper") {
    r.measure = normscan::Measure::BestKeeper;
  } else if (measure == "deltact") {
    r.measure = normscan::Measure::DeltaCt;
  } else {
    throw nb::value_error("measure: genorm, normfinder, bestkeeper or deltact");
  }
  // None (given here as "") is the library's default: the published
  // estimator, the service interface's where the published one cannot run.
  if (!estimator.empty() && estimator != "published" && estimator != "service" &&
      estimator != "default") {
    throw nb::value_error("estimator: \"published\" or \"service\"");
  }
  r.allMeasures = allMeasures;
  r.scale = scaleOf(scale);
  r.kMin = kMin;
  r.kMax = kMax;
  r.top = top;
  r.fast = fast;
  // "published" leaves the estimator field alone and sets publishedOnly below; an empty string
  // does neither, so the request keeps its own default.
  if (estimator == "service" || estimator == "default") r.estimator = normscan::Estimator::Service;
  r.publishedOnly = estimator == "published";
  r.vCutoff = vCutoff;
  r.sdLimit = sdLimit;
  r.excludeInconsistent = excludeInconsistent;
  r.threads = threads;
  r.memoryMb = memoryMb;
  r.analyseSingles = analyseSingles;
  r.bootstrap = bootstrap;
  r.jackknife = jackknife;
  r.seed = seed;

  // Refers to the study's copy, not the argument, so the table scored is the one rendered later.
  const normscan::Table& t = study.table.table;
  // Runs before any scoring, so a request that cannot be met fails early; its plan also supplies
  // the warnings kept with the study.
  const normscan::StudyCheck tableCheck = normscan::checkTable(t, r);
  if (!tableCheck.ok()) {
    // The file name is put in front only when the failure concerns the table itself and a name is
    // known.
    throw StudyError(tableCheck.aboutTable && !table.file.empty()
                         ? table.file + ": " + tableCheck.failure
                         : tableCheck.failure);
  }
  study.warnings = tableCheck.plan.warnings;
  if (labels) {
    // One label per sample of the table: 5 labels for 6 samples raise "groups: 5 given for 6
    // samples".
    if (labels->size() != static_cast<std::size_t>(t.samples())) {
      throw nb::value_error(("groups: " + std::to_string(labels->size()) + " given for " +
                             std::to_string(t.samples()) + " samples")
                                .c_str());
    }
    study.groups = normscan::groupsFromLabels(*labels);
  } else if (r.measure == normscan::Measure::NormFinder || r.allMeasures) {
    // NormFinder's model needs a group; the other measures take groups only
    // as the strata of their resamples, and none given means none.
    study.groups = normscan::oneGroup(static_cast<std::size_t>(t.samples()));
  }

  // This and the flag below are captured by reference in the observer, so they must outlive the
  // runStudy call.
  Progress pass;
  bool interrupted = false;
  normscan::StudyObserver observer;
  // Touches no Python object, so it needs no GIL. The lock makes the three fields change together,
  // and a reader never pairs one pass's k with another's total.
  observer.passStarted = [&pass](const normscan::ScoringPass& p) {
    const std::lock_guard<std::mutex> lock(pass.mutex);
    pass.k = p.k;
    pass.total = p.combinations;
    pass.scored = p.scored;
  };
  // Clearing the pointer under the lock means a reader either finishes its load first or sees
  // null, and never follows it after the pass.
  observer.passFinished = [&pass](const normscan::ScoringPass&) {
    const std::lock_guard<std::mutex> lock(pass.mutex);
    pass.scored = nullptr;
  };
  // Asked on this thread a few times a second while the study scores: a
  // signal's handler (KeyboardInterrupt) runs here, and the progress
  // callback sees the pass.
  observer.cancelled = [&pass, &interrupted, &progress] {
    // The study runs with the GIL released, so it is taken back before signals are checked or the
    // callback is called.
    const nb::gil_scoped_acquire gil;
    // Non-zero means a signal handler raised. The exception stays set as Python's current error
    // and is picked up once the study has returned.
    if (PyErr_CheckSignals() != 0) {
      interrupted = true;
      return true;
    }
    if (!progress.is_none()) {
      int k = 0;
      std::uint64_t scored = 0, total = 0;
      {
        // Copies the numbers and drops the lock before the Python call, so a slow callback does
        // not hold up the start or end of a pass. Between passes the callback is skipped.
        const std::lock_guard<std::mutex> lock(pass.mutex);
        if (pass.scored == nullptr) return false;
        k = pass.k;
        total = pass.total;
        // Relaxed order is enough, as the count is only shown and no other data is read on the
        // strength of it.
        scored = pass.scored->load(std::memory_order_relaxed);
      }
      try {
        progress(k, scored, total);
      } catch (nb::python_error& e) {
        // Puts the callback's exception back as Python's current error instead of throwing it
        // through the library; returning true then asks the study to stop.
        e.restore();
        interrupted = true;
        return true;
      }
    }
    return false;
  };
  {
    // The inner scope takes the GIL back at its end, before the code below touches Python's error
    // state.
    const nb::gil_scoped_release release;
    study.result = normscan::runStudy(t, study.groups, r, observer);
  }
  // nb::python_error picks up the error left set above. Tested before the status, so the caller
  // sees KeyboardInterrupt or the callback's own exception rather than a message about a study
  // that did not finish.
  if (interrupted) throw nb::python_error();
  if (study.result.status != normscan::StudyStatus::Done) {
    throw StudyError(study.result.message);
  }
  return study;
}

}  // namespace

NB_MODULE(_normscan, m) {
  m.doc() = "The library call of normscan (use the package normscan).";
  // Only StudyError is caught; any other exception leaves the lambda, and nanobind passes it on to
  // its other translators.
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const StudyError& e) {
      const std::string message = e.what();
      // The Python type is chosen by the message's wording, so these phrases must match the
      // library's texts: one that contains "not enough memory" becomes MemoryError, one with none
      // of the three ValueError.
      const bool memory = message.find("not enough memory") != std::string::npos ||
                          message.find("memory allowed") != std::string::npos ||
                          message.find("of memory is available") != std::string::npos;
      PyErr_SetString(memory ? PyExc_MemoryError : PyExc_ValueError, e.what());
    }
  });

  m.def("version", [] { return std::string(normscan::versionNumber()); });
  m.def("version_text", [] { return normscan::versionText(); });

  // No constructor is bound, so Python gets a Table only from read_table or matrix_table. Reading
  // values builds a new array each time; writing to it does not change the table.
  nb::class_<PyTable>(m, "Table")
      .def_prop_ro("genes", [](const PyTable& t) { return t.table.geneNames(); })
      .def_prop_ro("samples", [](const PyTable& t) { return t.table.sampleNames(); })
      .def_prop_ro("values", &tableValues, nb::rv_policy::move)
      .def_prop_ro("genes_read", [](const PyTable& t) { return t.table.genesRead(); })
      .def_prop_ro("dropped", &tableDropped)
      .def_prop_ro("warnings", [](const PyTable& t) { return t.table.warnings(); })
      .def_prop_ro("samples_in_rows", [](const PyTable& t) { return t.table.samplesInRows(); })
      .def_prop_ro("scale",
                   [](const PyTable& t) {
                     return std::string(t.table.scale() == normscan::Scale::Ct ? "ct" : "linear");
                   })
      .def_rw("file", &PyTable::file);

  // No argument has a default here or in the functions below, so the Python caller passes every
  // one; the names are the keywords it may use.
  m.def("read_table", &readTable, nb::arg("data"), nb::arg("file"), nb::arg("separator"),
        nb::arg("skip"), nb::arg("id_column"), nb::arg("samples_in_rows"), nb::arg("decimal_comma"),
        nb::arg("scale"));
  m.def("matrix_table", &matrixTable, nb::arg("genes"), nb::arg("samples"), nb::arg("values"),
        nb::arg("scale"));

  // Also without a constructor: run is the only source, so a Study in Python is always one that
  // finished.
  nb::class_<Study>(m, "Study")
      .def("json", &Study::json)
      .def("text", &Study::text, nb::arg("format"))
      .def("report", &Study::report, nb::arg("command_line"))
      .def_ro("warnings", &Study::warnings)
      .def_prop_ro("threads", [](const Study& s) { return s.result.plan.threads; });

  // groups and progress may be None: no labels given, and no progress calls. An estimator left
  // open is passed as "".
  m.def("run", &runStudy, nb::arg("table"), nb::arg("groups").none(), nb::arg("measure"),
        nb::arg("all_measures"), nb::arg("scale"), nb::arg("k_min"), nb::arg("k_max"),
        nb::arg("top"), nb::arg("fast"), nb::arg("estimator"), nb::arg("v_cutoff"),
        nb::arg("sd_limit"), nb::arg("exclude_inconsistent"), nb::arg("threads"), nb::arg("memory"),
        nb::arg("analyse_singles"), nb::arg("bootstrap"), nb::arg("jackknife"), nb::arg("seed"),
        nb::arg("progress").none());
  // Exported because seed has no default in run, so callers can pass the library's own.
  m.attr("default_seed") = normscan::kDefaultResamplingSeed;
}

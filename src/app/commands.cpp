#include "app/commands.hpp"

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/analyses.hpp"
#include "app/output.hpp"
#include "app/progress.hpp"
#include "app/ranked.hpp"
#include "app/report.hpp"
#include "app/run.hpp"
#include "app/service_report.hpp"
#include "base/memory.hpp"
#include "base/stopwatch.hpp"
#include "cluster/transport.hpp"
#include "combinations/combinations.hpp"
#include "device/device.hpp"
#include "genorm/job.hpp"
#include "numeric/format.hpp"
#include "results/all_rows.hpp"
#include "results/result_file.hpp"
#include "service/meta_log.hpp"
#include "table/delimited.hpp"
#include "table/groups.hpp"

namespace normscan {

namespace {

// Dropped rows named in the summary unless --verbose.
constexpr std::size_t kNamedDrops = 5;

void writeError(const std::string& text) { std::fputs(text.c_str(), stderr); }

int fail(const std::string& message) {
  writeError("normscan: error: " + message + "\n");
  return 1;
}

void warn(const std::string& message) { writeError("normscan: warning: " + message + "\n"); }

// --quiet: the device's warnings are silenced too.
bool quietDevice = false;

// The whole of a regular file, or false with the reason.
bool readInput(const std::string& path, std::string& bytes, std::string& message) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    message = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    message = path + ": not a regular file";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      message = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  ::close(fd);
  return true;
}

const char* dropReasonText(DropReason reason) {
  switch (reason) {
    case DropReason::MissingValue:
      return "a missing value";
    case DropReason::NotPositive:
      return "a value of 0 or below (the linear scale takes positive quantities)";
    default:
      return "the same values as an earlier gene";
  }
}

// About how many bytes every row of k-combinations takes in the service
// interface's format.
double estimatedRowBytes(const GeneTable& table, int k) {
  double names = 0.0;
  for (const std::string& name : table.names) names += static_cast<double>(name.size());
  const double mean = table.names.empty() ? 0.0 : names / static_cast<double>(table.names.size());
  return static_cast<double>(k) * (mean + 3.0) + 20.0;
}

std::string bytesText(double bytes) {
  char text[32];
  if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  } else if (bytes >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.0f kB", std::ceil(bytes / 1e3));
  }
  return text;
}

// Free bytes of the file system that will hold path, or a negative value
// when it cannot be told.
double freeBytesFor(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return -1.0;
  return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
}

// Under an MPI launcher the streams of the processes are the launcher's
// pseudo-terminals whatever its own are connected to (a file, a pipe), so a
// cluster run takes none of them for a person's terminal: the results are
// tab-separated and the progress line is off unless asked for.
bool onTerminal(int descriptor) { return clusterSize() == 1 && ::isatty(descriptor) != 0; }

bool toStandardOutput(const CommandOptions& o) { return o.output.empty() || o.output == "-"; }

// Every row of one size to the output, in the service interface's order and
// format. false with message on a write failure.
bool writeEveryRow(const Run& run, int k, const PreparedJob& job, std::string& message) {
  const GeneTable& table = run.input.table;
  ResultFile file;
  const bool opened =
      toStandardOutput(run.o) ? file.attach(STDOUT_FILENO) : file.open(run.o.output.c_str());
  if (!opened) {
    message = run.o.output + ": " + std::strerror(errno);
    return false;
  }
  if (k == 1) {
    file.writeSingleHeader();
    for (const SingleRow& row : job.singles) file.writeSingleRow(table.names[row.gene], row.value);
  } else {
    file.writeCombinationHeader();
    AllRowsWriter writer(table.names, k, file, run.threads);
    RowSink sink = writer.sink();
    scoreAll(run, job, k, sink);
  }
  if (!file.close()) {
    message = (toStandardOutput(run.o) ? std::string("standard output") : run.o.output) +
              ": cannot write the rows (disk full?)";
    return false;
  }
  return true;
}

void printSummary(const Run& run, const std::vector<std::uint64_t>& counts) {
  const CommandOptions& o = run.o;
  const DelimitedTable& in = run.input;
  std::string text = versionText() + " " + commandName(o.measure) + "\n";
  text += "  table     " + o.table + " (" + separatorName(in.separator) + "-separated" +
          (o.layout.samplesInRows ? ", samples in rows" : "") + ")\n";
  text += "  genes     " + groupedNumber(static_cast<std::uint64_t>(in.genesRead)) + " read, " +
          groupedNumber(static_cast<std::uint64_t>(in.table.genes)) + " kept\n";
  for (const DropReason reason :
       {DropReason::MissingValue, DropReason::NotPositive, DropReason::Duplicate}) {
    std::vector<const DroppedRow*> drops;
    for (const DroppedRow& drop : in.dropped) {
      if (drop.reason == reason) drops.push_back(&drop);
    }
    if (drops.empty()) continue;
    text +=
        "  dropped   " + std::to_string(drops.size()) + " with " + dropReasonText(reason) + ": ";
    const std::size_t named = o.verbose ? drops.size() : std::min(drops.size(), kNamedDrops);
    for (std::size_t i = 0; i < named; ++i) {
      if (i > 0) text += ", ";
      text += drops[i]->name;
      if (!drops[i]->detail.empty()) text += " (as " + drops[i]->detail + ")";
    }
    if (named < drops.size()) {
      text += ", ... (" + std::to_string(drops.size() - named) + " more; --verbose lists all)";
    }
    text += "\n";
  }
  text += "  samples   " + std::to_string(in.table.samples) + "\n";
  if (o.measure == Measure::NormFinder || o.measure == Measure::All) {
    text += "  groups    " + std::to_string(run.groups.labels.size()) + ":";
    for (std::size_t g = 0; g < run.groups.labels.size(); ++g) {
      text += (g > 0 ? ", " : " ") + run.groups.labels[g] + " (" +
              std::to_string(run.groups.sizes[g]) + " samples)";
    }
    text += "\n";
  }
  text += std::string("  measure   ") + measureName(o.measure) + ", scale " +
          (o.scale == Scale::Ct ? "ct" : "linear") +
          (o.fast ? ", --fast (scores from moments in double precision)" : "") + "\n";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    const int k = o.kMin + static_cast<int>(i);
    text += "  k = " + std::to_string(k) + std::string(k < 10 ? "     " : "    ") +
            groupedNumber(counts[i]) + (k == 1 ? " genes" : " combinations");
    if (o.all) {
      text += ", every row: about " +
              bytesText(static_cast<double>(counts[i]) * estimatedRowBytes(in.table, k));
    }
    text += "\n";
  }
  text += "  threads   " + std::to_string(run.threads) + "\n";
  writeError(text);
}

// Values that look like the other scale: a warning, never an error.
void warnAboutScale(const Run& run) {
  const std::vector<float>& values = run.input.table.values;
  if (values.empty()) return;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  if (run.o.scale == Scale::Ct) {
    if (*low >= 0.0f && *high <= 1.0f) {
      warn("every value is between 0 and 1: relative quantities? use --scale linear");
    } else if (*high > 50.0f) {
      warn("values above 50 (up to " + numberText(*high) +
           ") are unusual for Ct: linear quantities? use --scale linear");
    }
  } else if (*low >= 5.0f && *high <= 45.0f) {
    warn("every value is between 5 and 45, as Ct values are: use --scale ct if they are");
  }
}

// BestKeeper's index is a geometric mean of the values on the log scale.
std::string bestKeeperValueProblem(const Run& run) {
  const GeneTable& table = run.input.table;
  for (int g = 0; g < table.genes; ++g) {
    for (int s = 0; s < table.samples; ++s) {
      const float v = table.row(g)[s];
      const bool positive = run.method == 1 ? v > 0.0f : v > 1.0f;
      if (!positive) {
        return "BestKeeper's index is the geometric mean of the values on the log scale, so "
               "they must be above 0" +
               std::string(run.method == 1 ? "" : " (linear quantities above 1)") + "; gene " +
               table.names[static_cast<std::size_t>(g)] + " has " + numberText(v) + " in sample " +
               run.input.samples[static_cast<std::size_t>(s)];
      }
    }
  }
  return "";
}

}  // namespace

int runCommand(const CommandOptions& o) {
  const Stopwatch total;
  // A GPU that cannot be used is worth a warning here (once), not a line of
  // output.
  quietDevice = o.quiet;
  setDeviceErrorReporter([](std::string_view text) {
    static std::string last;
    if (quietDevice || text == last) return;
    last = std::string(text);
    warn(last + (deviceUsable() ? "" : "; scoring on the CPU"));
  });
  if (!o.timings.empty()) openMetaLog(o.timings.c_str());
  Run run{o, {}, {}, o.scale == Scale::Ct ? 1 : 2, 1, 0.0f, false};
  if (o.threads > 0) omp_set_num_threads(o.threads);
  run.threads = std::max(1, omp_get_max_threads());
  run.progress = !o.quiet && (o.progress || onTerminal(STDERR_FILENO));

  Stopwatch stage;
  std::string bytes;
  std::string message;
  if (!readInput(o.table, bytes, message)) return fail(message);
  DelimitedOptions layout = o.layout;
  layout.positiveOnly = o.scale == Scale::Linear;
  TableError error;
  if (!parseDelimitedTable(bytes, layout, run.input, error)) {
    std::string where = o.table;
    if (error.line > 0) where += ":" + std::to_string(error.line);
    if (error.column > 0) where += ":" + std::to_string(error.column);
    return fail(where + ": " + error.message);
  }
  bytes = std::string();
  writeMetaRecord("fileread", stage.elapsedMs());
  const GeneTable& table = run.input.table;
  if (!o.quiet) {
    for (const std::string& warning : run.input.warnings) warn(warning);
  }
  if (table.genes < 2) {
    return fail(o.table + ": " + std::to_string(table.genes) + " of " +
                std::to_string(run.input.genesRead) +
                " genes left with complete values; the measures need at least 2 (" +
                std::to_string(run.input.dropped.size()) + " dropped: see the summary" +
                (o.scale == Scale::Linear ? "; --scale linear takes values above 0" : "") + ")");
  }
  if (o.kMax > table.genes) {
    return fail("-k " + std::to_string(o.kMax) + ": the table has " + std::to_string(table.genes) +
                " genes with complete values");
  }
  if (!o.quiet) warnAboutScale(run);

  const bool groupsApply = o.measure == Measure::NormFinder || o.measure == Measure::All;
  if (groupsApply) {
    if (!o.groupsFile.empty()) {
      std::string sheet;
      if (!readInput(o.groupsFile, sheet, message)) return fail(message);
      std::vector<std::string> unknown;
      if (!groupsFromSheet(sheet, run.input.samples, run.groups, unknown, message)) {
        return fail(o.groupsFile + ": " + message);
      }
      if (!unknown.empty() && !o.quiet) {
        warn(o.groupsFile + ": " + std::to_string(unknown.size()) +
             " sample(s) not in the table, ignored: " + unknown.front() +
             (unknown.size() > 1 ? ", ..." : ""));
      }
    } else if (!o.groups.empty()) {
      if (!groupsFromString(o.groups, run.input.samples.size(), run.groups, message)) {
        return fail(message);
      }
    } else {
      run.groups = groupsFromLabels(std::vector<std::string>(run.input.samples.size(), "all"));
    }
    for (std::size_t g = 0; g < run.groups.labels.size(); ++g) {
      if (run.groups.sizes[g] < 2) {
        return fail("group \"" + run.groups.labels[g] + "\" has " +
                    std::to_string(run.groups.sizes[g]) +
                    " sample; NormFinder needs at least 2 samples in every group");
      }
    }
  }
  if (o.measure == Measure::BestKeeper || o.measure == Measure::All) {
    const std::string problem = bestKeeperValueProblem(run);
    if (!problem.empty()) return fail(problem);
  }
  {
    // geNorm holds a gene x gene table of pairwise variations, and --fast a
    // gene x gene matrix of covariances in double precision: refused before
    // they are built when they cannot fit.
    const bool geNorm = o.measure == Measure::GeNorm || o.measure == Measure::All;
    const std::uint64_t available = availableMemoryBytes();
    std::uint64_t need = geNorm ? geNormTableFit(table.genes, available).bytes : 0;
    if (o.fast) need = std::max(need, 2 * geNormTableFit(table.genes, available).bytes);
    if (need > available) {
      return fail(std::string(o.fast ? "--fast" : "geNorm") + ": the gene x gene matrix of " +
                  groupedNumber(static_cast<std::uint64_t>(table.genes)) + " genes takes " +
                  bytesText(static_cast<double>(need)) + ", and " +
                  bytesText(static_cast<double>(available)) + " of memory is available");
    }
  }
  if (o.estimator == Estimator::Published && (o.kMin == 1 || o.kMax >= 2)) {
    const int least = o.kMax >= 2 && run.groups.labels.size() == 1 ? 4 : 3;
    if (table.genes < least) {
      return fail("--estimator published: needs at least " + std::to_string(least) +
                  " genes; the table has " + std::to_string(table.genes));
    }
  }

  std::vector<std::uint64_t> counts;
  for (int k = o.kMin; k <= o.kMax; ++k) {
    std::uint64_t count = 0;
    if (!calculateCombinationNumber(table.genes, k, count)) {
      return fail("-k " + std::to_string(k) + ": C(" + std::to_string(table.genes) + ", " +
                  std::to_string(k) + ") combinations do not fit in 64 bits");
    }
    counts.push_back(count);
  }
  if (o.all && !toStandardOutput(o)) {
    const double need = static_cast<double>(counts.front()) * estimatedRowBytes(table, o.kMin);
    const double free = freeBytesFor(o.output);
    if (free >= 0 && need > free) {
      return fail("--all: every row of " + groupedNumber(counts.front()) +
                  " combinations takes about " + bytesText(need) + ", and the file system of " +
                  o.output + " has " + bytesText(free) + " free");
    }
  }

  run.freeMb = o.memoryMb > 0 ? static_cast<float>(o.memoryMb)
                              : freeMbOverride(freeMegabytes(deviceSetup()));
  if (o.measure == Measure::All) {
    // Every combination's four scores and their sorted copies.
    for (std::size_t i = 0; i < counts.size(); ++i) {
      if (o.kMin + static_cast<int>(i) == 1) continue;
      const double need = static_cast<double>(combinedRankingBytes(counts[i]));
      const double budget = static_cast<double>(run.freeMb) * 1024.0 * 1024.0;
      if (need > budget) {
        return fail("all -k " + std::to_string(o.kMin + static_cast<int>(i)) + ": ranking " +
                    groupedNumber(counts[i]) + " combinations under four measures needs " +
                    bytesText(need) + " (" + std::to_string(combinedRankingBytes(1)) +
                    " bytes each); the memory allowed is " + bytesText(budget) + " (--memory)");
      }
    }
  }
  if (!o.quiet) printSummary(run, counts);

  // The single-gene analyses where single genes are reported or drawn.
  SingleAnalyses analyses;
  if (!o.all && (o.kMin == 1 || !o.report.empty())) {
    stage.restart();
    analyses = analyseSingles(run);
    writeMetaRecord("analyses", stage.elapsedMs());
  }

  std::vector<SizeResult> results;
  for (int k = o.kMin; k <= o.kMax; ++k) {
    stage.restart();
    const std::uint64_t count = counts[static_cast<std::size_t>(k - o.kMin)];
    SizeResult size;
    size.k = k;
    size.combinations = count;
    if (o.all) {
      const PreparedJob job = buildJob(run, o.measure, k, count);
      writeMetaRecord("algorithmSingle", stage.elapsedMs());
      if (!writeEveryRow(run, k, job, message)) return fail(message);
      continue;
    }
    if (k == 1) {
      size.rows = rankSingleGenes(run, analyses, o.top);
      if (analyses.combined) size.agreement = analyses.combined->agreement;
    } else if (o.measure == Measure::All) {
      size = combineCombinations(run, k, count);
    } else {
      const PreparedJob job = buildJob(run, o.measure, k, count);
      writeMetaRecord("algorithmSingle", stage.elapsedMs());
      size.rows = bestCombinations(run, job, k);
    }
    results.push_back(std::move(size));
  }

  if (!o.report.empty()) {
    StudyReport report{o, run.input, run.groups, analyses, {}, results, run.threads};
    report.singles = rankSingleGenes(run, analyses, static_cast<std::size_t>(table.genes));
    const std::string html = studyReportHtml(report);
    std::FILE* file = std::fopen(o.report.c_str(), "wb");
    if (file == nullptr) return fail(o.report + ": " + std::strerror(errno));
    const bool written = std::fwrite(html.data(), 1, html.size(), file) == html.size();
    if (std::fclose(file) != 0 || !written) return fail(o.report + ": cannot write the report");
  }

  if (!o.all) {
    OutputFormat format = o.format;
    if (format == OutputFormat::Auto) {
      format = toStandardOutput(o) && onTerminal(STDOUT_FILENO) ? OutputFormat::Table
                                                                : OutputFormat::Tsv;
    }
    const std::string text = resultsText(run, analyses, results, format);
    if (toStandardOutput(o)) {
      if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
          std::fflush(stdout) != 0) {
        return fail("standard output: cannot write the results");
      }
    } else {
      std::FILE* file = std::fopen(o.output.c_str(), "wb");
      if (file == nullptr) return fail(o.output + ": " + std::strerror(errno));
      const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
      if (std::fclose(file) != 0 || !written) return fail(o.output + ": cannot write the results");
    }
  }
  writeMetaRecord("total", total.elapsedMs());
  closeMetaLog();
  return 0;
}

namespace {

int runParsed(const CommandLine& line) {
  switch (line.action) {
    case CommandLine::Action::Print:
      std::fputs(line.text.c_str(), stdout);
      return 0;
    case CommandLine::Action::UsageError:
      writeError("normscan: " + line.text + "\n");
      return 2;
    default:
      return runCommand(line.options);
  }
}

}  // namespace

int runCommandLine(int argc, const char* const* argv) {
  const CommandLine line = parseCommandLine(argc, argv);
  try {
    return runParsed(line);
  } catch (const std::bad_alloc&) {
    return fail(
        "not enough memory for this table and these options (geNorm and --fast hold a gene x "
        "gene matrix; --memory bounds the batches)");
  } catch (const ClusterFailure& failure) {
    return fail(failure.what());
  }
}

}  // namespace normscan

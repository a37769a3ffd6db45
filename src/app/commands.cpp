/*
 * Carries one command line from its arguments to an exit status: inputs are read, the request is
 * checked, the study is run, and the results are rendered and put in place. runCommandLine readies
 * the standard streams and signal handlers, parses, and hands over to runCommand, which drives the
 * helpers in order. Results go to the -o outputs, while the summary, warnings, errors and progress
 * go to standard error. Outputs are prepared before an input is read, filled while they are still
 * temporary, and renamed only after the last check for an interrupt. Two file-level flags carry
 * state between functions: whether standard output was closed at the start, and --quiet for the
 * device error reporter.
 */
#include "app/commands.hpp"

#include <fcntl.h>
#include <omp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <normscan/render.hpp>
#include <normscan/study.hpp>
#include <normscan/version.hpp>
#include <string>
#include <vector>

#include "app/outputs.hpp"
#include "app/progress.hpp"
#include "app/service_report.hpp"
#include "base/stopwatch.hpp"
#include "cluster/transport.hpp"
#include "device/device.hpp"
#include "measures/measures.hpp"
#include "numeric/format.hpp"
#include "results/all_rows.hpp"
#include "results/result_file.hpp"
#include "results/text_table.hpp"
#include "service/meta_log.hpp"
#include "study/table.hpp"
#include "table/delimited.hpp"
#include "table/groups.hpp"
#include "table/quote.hpp"
#include "wells/wells.hpp"

namespace normscan {

namespace {

// Dropped rows named in the summary unless --verbose.
constexpr std::size_t kNamedDrops = 5;

void writeError(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Returns the exit status 1, so that a caller can report and leave in one statement, as in return
// fail(message). Usage errors do not come through here; runParsed gives them status 2.
int fail(const std::string& message) {
  writeError("normscan: error: " + message + "\n");
  return 1;
}

void warn(const std::string& message) { writeError("normscan: warning: " + message + "\n"); }

// Standard output was closed when the process started (it is /dev/null
// now): results for it would be lost.
bool standardOutputClosed = false;

// The whole of a regular file, or false with the reason.
bool readInput(const std::string& path, std::string& bytes, std::string& message) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the fstat below then
  // turns the FIFO away. It makes no difference to reading a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    message = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  // A failed fstat and a directory, pipe or device all end in the same message, without errno.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    message = path + ": not a regular file";
    return false;
  }
  // One byte more than the file holds, so that the read which finds its end
  // needs no larger buffer.
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t got = 0;
  for (;;) {
    // The buffer grows only if the file grew after the fstat. A file of 100 bytes gets 101: the
    // first read can return 100, and the next asks for 1 byte and gets 0, the end. If all 101 fill
    // up, the buffer becomes 101 * 2 + 4096 = 4298 bytes.
    if (got == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is built before close, which may change errno.
      message = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Cuts off the spare byte, and whatever a file that shrank meanwhile did not deliver, so that
  // the size of bytes is exactly what was read.
  bytes.resize(got);
  ::close(fd);
  return true;
}

// The text completes the summary's phrase "3 with ...". The default case stands for Duplicate, the
// one reason printSummary asks for that has no case of its own; a new reason needs a case here and
// a place in printSummary's list, or it is described as a duplicate or not shown.
const char* dropReasonText(DropReason reason) {
  switch (reason) {
    case DropReason::MissingValue:
      return "a missing value";
    case DropReason::NotPositive:
      return "a value of 0 or below (the linear scale takes positive quantities)";
    case DropReason::Constant:
      return "the same value in every sample (no variation to measure)";
    case DropReason::NotDetected:
      return "one Ct of 35 or above in every sample (never detected: a non-detect cap)";
    default:
      return "the same values as an earlier gene";
  }
}

// About how many bytes every row of k-combinations takes in the service
// interface's format.
double estimatedRowBytes(const std::vector<std::string>& genes, int k) {
  double names = 0.0;
  for (const std::string& name : genes) names += static_cast<double>(name.size());
  const double mean = genes.empty() ? 0.0 : names / static_cast<double>(genes.size());
  // Each of the k names counts with its mean length and 3 bytes more, and the row with 20 on top.
  // Names of 5 bytes on average and k = 3 give 3 * (5 + 3) + 20 = 44 bytes.
  return static_cast<double>(k) * (mean + 3.0) + 20.0;
}

// Free bytes of the file system that will hold path, or a negative value
// when it cannot be told.
double freeBytesFor(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // The slash stays in the folder, so that "/rows.tsv" gives "/" and not an empty path;
  // "out/rows.tsv" gives "out/", and a bare file name the current directory.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return -1.0;
  // f_bavail counts the blocks open to an unprivileged process, in units of f_frsize, so space
  // reserved for root is not promised to the run. The product is taken in double, as the estimate
  // it is compared with.
  return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
}

// Under an MPI launcher the streams of the processes are the launcher's
// pseudo-terminals whatever its own are connected to (a file, a pipe), so a
// cluster run takes none of them for a person's terminal: the results are
// tab-separated and the progress line is off unless asked for.
bool onTerminal(int descriptor) { return clusterSize() == 1 && ::isatty(descriptor) != 0; }

// The one output of --all and of the command table.
std::string firstOutput(const CommandOptions& o) {
  return o.outputs.empty() ? "-" : o.outputs.front();
}

// A name for output `path` in messages.
std::string outputName(const std::string& path) {
  return path == "-" ? std::string("standard output") : path;
}

// The command's request of the study.
StudyRequest requestOf(const CommandOptions& o) {
  StudyRequest request;
  request.measure = o.measure;
  request.allMeasures = o.allMeasures;
  request.scale = o.scale;
  request.kMin = o.kMin;
  request.kMax = o.kMax;
  request.top = o.top;
  request.fast = o.fast;
  request.estimator = o.estimator;
  request.publishedOnly = o.publishedOnly;
  request.vCutoff = o.vCutoff;
  request.sdLimit = o.sdLimit;
  request.excludeInconsistent = o.excludeInconsistent;
  request.threads = o.threads;
  request.memoryMb = o.memoryMb;
  // The single-gene analyses are requested through this flag only when --report is given.
  request.analyseSingles = !o.report.empty();
  request.bootstrap = o.bootstrap;
  request.jackknife = o.jackknife;
  request.seed = o.seed;
  return request;
}

TableLayout layoutOf(const DelimitedOptions& options) {
  TableLayout layout;
  // A separator setting other than the three named ones is passed on as 0, which is no separator
  // character itself.
  layout.separator = options.separator == Separator::Tab         ? '\t'
                     : options.separator == Separator::Comma     ? ','
                     : options.separator == Separator::Semicolon ? ';'
                                                                 : 0;
  layout.skip = options.skip;
  layout.idColumn = options.idColumn;
  layout.samplesInRows = options.samplesInRows;
  layout.decimalComma = options.decimalComma;
  return layout;
}

// The targets by their RDML type: "reference (ref) GAPDH, ACTB; of
// interest (toi) MIR21"; empty when no file gives one.
std::string targetTypesText(const WellSummary& w) {
  // The distinct types in order of first appearance, which is also the order of the text. Targets
  // with an empty type are left out of it altogether.
  std::vector<std::string> kinds;
  for (const std::string& type : w.targetTypes) {
    if (!type.empty() && std::find(kinds.begin(), kinds.end(), type) == kinds.end())
      kinds.push_back(type);
  }
  std::string text;
  for (const std::string& kind : kinds) {
    text += text.empty() ? "" : "; ";
    // Only ref and toi have a wording of their own; another type is shown as the file gives it,
    // passed through oneLine.
    text += kind == "ref" ? "reference (ref)" : kind == "toi" ? "of interest (toi)" : oneLine(kind);
    bool first = true;
    for (std::size_t g = 0; g < w.targetTypes.size(); ++g) {
      // targetTypes and targets run in parallel: entry g of both is the same target.
      if (w.targetTypes[g] != kind) continue;
      text += (first ? " " : ", ") + oneLine(w.targets[g]);
      first = false;
    }
  }
  return text;
}

// The summary's lines of a long table's reading: the files, the wells, the
// replicates and the non-detects.
std::string wellsSummary(const CommandOptions& o, const WellSummary& w) {
  std::string text;
  for (std::size_t f = 0; f < w.files.size(); ++f) {
    text += std::string(f == 0 ? "  table     " : "            ") + w.files[f] + " (" +
            w.formats[f] + ")\n";
  }
  text += "  wells     " + groupedNumber(static_cast<std::uint64_t>(w.wells)) + " read";
  if (w.controls > 0)
    text += ", " + std::to_string(w.controls) + " controls and standards left out";
  if (w.omitted > 0) text += ", " + std::to_string(w.omitted) + " omitted";
  text += "\n";
  text += std::string("  replicates ") +
          (w.rules.replicates == ReplicateSummary::Median ? "median" : "mean") + " of the wells";
  if (!w.flagged.empty()) {
    text += "; " + std::to_string(w.flagged.size()) + " group(s) spread over " +
            shortestText(w.rules.replicateSpread) + " cycles or with a non-detect: ";
    // Without --verbose at most kNamedDrops groups are named and the rest counted: of 8 flagged
    // groups, 5 are named and "3 more" follows.
    const std::size_t named =
        o.verbose ? w.flagged.size() : std::min(w.flagged.size(), kNamedDrops);
    for (std::size_t i = 0; i < named; ++i) {
      const ReplicateFlag& flag = w.flagged[i];
      text += (i > 0 ? ", " : "") + oneLine(flag.target) + " in " + oneLine(flag.sample) + " (" +
              numberText(flag.spread) +
              (flag.nonDetects > 0 ? ", " + std::to_string(flag.nonDetects) + " non-detect" : "") +
              (flag.droppedWellLine > 0
                   ? ", well of line " + std::to_string(flag.droppedWellLine) + " left out"
                   : "") +
              ")";
    }
    if (named < w.flagged.size()) {
      text += ", ... (" + std::to_string(w.flagged.size() - named) + " more; --verbose lists all)";
    }
  }
  text += "\n";
  if (w.corrected) {
    text += "  values    Cq * log2(E), the efficiency-corrected log2 quantity:";
    // Every target is listed, also one whose source is empty; that one is marked "(none given)"
    // beside the efficiency used for it.
    for (std::size_t g = 0; g < w.targets.size(); ++g) {
      text += (g > 0 ? ", " : " ") + oneLine(w.targets[g]) +
              " E = " + shortestText(w.efficiencies[g]) +
              (w.efficiencySources[g].empty() ? " (none given)" : "");
    }
    // Each source is named once, in order of first appearance, however many targets took their
    // efficiency from it.
    std::vector<std::string> sources;
    for (const std::string& source : w.efficiencySources) {
      if (!source.empty() && std::find(sources.begin(), sources.end(), source) == sources.end())
        sources.push_back(source);
    }
    text += "; from";
    for (std::size_t i = 0; i < sources.size(); ++i) text += (i > 0 ? ", " : " ") + sources[i];
    text += "\n";
  }
  const std::string types = targetTypesText(w);
  if (!types.empty()) text += "  targets   " + types + "\n";
  int nonDetects = 0;
  for (const int n : w.nonDetectsPerTarget) nonDetects += n;
  // Pairs that were not measured are reason enough to go on even with no non-detect: the line then
  // reads 0 pairs but still tells which policy was applied.
  if (nonDetects == 0 && w.notMeasured == 0) return text;
  // Lists the names with a count above zero. The limit applies to those entries alone, since zeros
  // are skipped before it is tested: 7 targets with non-detects among 50 give 5 names and "2
  // more".
  const auto counts = [&](const std::vector<std::string>& names, const std::vector<int>& n) {
    std::string list;
    std::size_t listed = 0, more = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (n[i] == 0) continue;
      if (!o.verbose && listed == kNamedDrops) {
        ++more;
        continue;
      }
      list += (list.empty() ? "" : ", ") + oneLine(names[i]) + " " + std::to_string(n[i]);
      ++listed;
    }
    if (more > 0) list += ", ... (" + std::to_string(more) + " more; --verbose lists all)";
    return list;
  };
  text += "  non-detects " + std::to_string(nonDetects) + " sample and target pair(s)";
  if (nonDetects > 0) {
    text += ": per target " + counts(w.targets, w.nonDetectsPerTarget) + "; per sample " +
            counts(w.samples, w.nonDetectsPerSample);
  }
  // The switch is on the policy that was applied, which can differ from the one asked for in
  // rules.nonDetects.
  switch (w.applied) {
    case NonDetectPolicy::DropSample: {
      std::string names;
      for (const std::string& name : w.droppedSamples)
        names += (names.empty() ? "" : ", ") + oneLine(name);
      text += "; drop-sample: sample(s) " + names +
              " dropped (keeps more values than dropping the targets)";
      break;
    }
    case NonDetectPolicy::FixedCq:
      text += "; read as Cq " + shortestText(w.rules.nonDetectCq);
      break;
    default:
      // Here neither samples were dropped nor a fixed Cq put in. If drop-sample was asked for, the
      // reading chose the targets instead, and the text says why; otherwise it is plain drop-gene.
      text += w.rules.nonDetects == NonDetectPolicy::DropSample
                  ? "; drop-sample: the targets are dropped instead (dropping the samples keeps "
                    "fewer values)"
                  : "; drop-gene: their targets are dropped";
  }
  return text + "\n";
}

void printSummary(const CommandOptions& o, const Table& in, const SampleGroups& groups,
                  const StudyRequest& request, const StudyPlan& plan) {
  // The text is gathered whole and written to standard error in one call, which leaves standard
  // output to the results. For the command table the function returns before request and plan are
  // read, so writeTableRead can pass empty ones.
  std::string text = versionText() + " " +
                     (o.tableOnly ? kTableCommand : commandName(o.measure, o.allMeasures)) + "\n";
  // Only a table read from wells has a well summary; a wide table has a null pointer here and gets
  // the single line with its separator.
  if (in.wells() != nullptr) {
    text += wellsSummary(o, *in.wells());
  } else {
    text += "  table     " + o.table + " (" + separatorName(in.separator()) + "-separated" +
            (o.layout.samplesInRows ? ", samples in rows" : "") + ")\n";
  }
  text += "  genes     " + groupedNumber(static_cast<std::uint64_t>(in.genesRead())) + " read, " +
          groupedNumber(static_cast<std::uint64_t>(in.genes())) + " kept\n";
  for (const DropReason reason :
       {DropReason::MissingValue, DropReason::NotPositive, DropReason::Duplicate,
        DropReason::Constant, DropReason::NotDetected}) {
    // One line for each reason that dropped something, in the fixed order of the list above and
    // not in the order of the table. The pointers lead into the table's own list, which does not
    // change meanwhile.
    std::vector<const DroppedGene*> drops;
    for (const DroppedGene& drop : in.dropped()) {
      if (drop.reason == reason) drops.push_back(&drop);
    }
    if (drops.empty()) continue;
    text +=
        "  dropped   " + std::to_string(drops.size()) + " with " + dropReasonText(reason) + ": ";
    const std::size_t named = o.verbose ? drops.size() : std::min(drops.size(), kNamedDrops);
    for (std::size_t i = 0; i < named; ++i) {
      if (i > 0) text += ", ";
      text += oneLine(drops[i]->name);
      // The detail names a counterpart, such as the earlier gene of a duplicate, and is shown for
      // whichever reason has one.
      if (!drops[i]->detail.empty()) text += " (as " + oneLine(drops[i]->detail) + ")";
    }
    if (named < drops.size()) {
      text += ", ... (" + std::to_string(drops.size() - named) + " more; --verbose lists all)";
    }
    text += "\n";
  }
  text += "  samples   " + std::to_string(in.samples()) + "\n";
  // NormFinder and the command all have groups in their model, so the line is shown even for the
  // default single group. For the other measures it appears only when groups were given, and then
  // says that they are strata.
  if (o.measure == Measure::NormFinder || o.allMeasures || !groups.group.empty()) {
    text += "  groups    " + std::to_string(groups.labels.size()) + ":";
    for (std::size_t g = 0; g < groups.labels.size(); ++g) {
      text += (g > 0 ? ", " : " ") + groups.labels[g] + " (" + std::to_string(groups.sizes[g]) +
              " samples)";
    }
    if (o.measure != Measure::NormFinder && !o.allMeasures) text += "; the strata of the resamples";
    text += "\n";
  }
  // The command table ends here: it has no scoring, sizes or threads to report.
  if (o.tableOnly) {
    writeError(text);
    return;
  }
  std::string measure = measureName(o.measure, o.allMeasures);
  // With a measure left out, the name of the command no longer tells what is ranked, so the text
  // is composed anew from the measures that remain and those that do not.
  if (!plan.leftOut.empty()) {
    std::vector<std::string> ranked, left;
    for (const Measure m : kEveryMeasure) {
      (plan.leftOutMeasure(m) ? left : ranked).push_back(measureName(m, false));
    }
    measure.clear();
    for (std::size_t i = 0; i < ranked.size(); ++i) {
      // The separator depends on the position: nothing before the first, "and" before the last, a
      // comma between. With three ranked and one left out, the two loops give "A, B and C (D left
      // out)".
      measure += (i == 0 ? "" : i + 1 == ranked.size() ? " and " : ", ") + ranked[i];
    }
    for (std::size_t i = 0; i < left.size(); ++i) {
      measure += (i == 0 ? " (" : ", ") + left[i] + (i + 1 == left.size() ? " left out)" : "");
    }
  }
  text += "  measure   " + measure + ", scale " + (o.scale == Scale::Ct ? "ct" : "linear") +
          (o.fast ? ", --fast (scores from moments in double precision)" : "") + "\n";
  for (std::size_t i = 0; i < plan.counts.size(); ++i) {
    // Entry i of the counts belongs to the size kMin + i: with kMin = 2, entry 1 is k = 3.
    const int k = o.kMin + static_cast<int>(i);
    // One space fewer after a k of two digits keeps the counts in one column.
    text += "  k = " + std::to_string(k) + std::string(k < 10 ? "     " : "    ") +
            groupedNumber(plan.counts[i]) + (k == 1 ? " genes" : " combinations");
    if (o.all) {
      text += ", every row: about " +
              bytesText(static_cast<double>(plan.counts[i]) * estimatedRowBytes(in.geneNames(), k));
    }
    text += "\n";
    for (const Measure m : kEveryMeasure) {
      // A single measure shows its own definition only; the command all shows one for each measure
      // still ranked, with its title in front.
      if ((!o.allMeasures && m != o.measure) || plan.leftOutMeasure(m)) continue;
      text += std::string("            ") +
              (o.allMeasures ? describe(m).title + std::string(": ") : "") +
              scoreDefinition(request, plan, m, k) + "\n";
    }
  }
  // Bootstrap is looked at first, so the jackknife line appears only when no bootstrap was
  // requested.
  if (o.bootstrap > 0) {
    text += "  resample  " + groupedNumber(static_cast<std::uint64_t>(o.bootstrap)) +
            " bootstrap resamples of the samples" +
            (groups.labels.size() > 1 ? " within each group" : "") + ", seed " +
            std::to_string(o.seed) + "\n";
  } else if (o.jackknife) {
    text += "  resample  jackknife: " + std::to_string(in.samples()) +
            " resamples, each leaving one sample out\n";
  }
  text += "  threads   " + std::to_string(plan.threads) + "\n";
  writeError(text);
}

// Every row of the one size to the output, in the service interface's
// order and format; the failure, if any, in `message`.
struct EveryRowOutput {
  // Held by reference: the options and the table must outlive this object. The stream's callbacks
  // capture this, so the object must also stay where it was built; runCommand keeps it behind a
  // unique_ptr for that.
  const CommandOptions& o;
  const Table& table;
  int threads;
  // Set when attaching or closing the file fails. It stays empty when writing rows fails in
  // between, and runCommand then asks writeFailure for the reason.
  std::string message;
  ResultFile file;
  std::unique_ptr<AllRowsWriter> writer;
  RowStream stream;
  // The genes' names as the rows write them: a name that holds a tab, a
  // line break or a quote in double quotes, as in the TSV of the N best.
  std::vector<std::string> names;

  // fd: the temporary file of -o, or standard output.
  EveryRowOutput(const CommandOptions& options, const Table& t, int threadCount, int fd)
      : o(options), table(t), threads(threadCount) {
    for (const std::string& name : table.geneNames()) names.push_back(delimitedCell(name, '\t'));
    // The study's calls come in the order begin, the rows, settle, end. For k = 1 the rows arrive
    // through singles and no writer is made; for larger k they go through the sink that begin
    // takes from the writer, so rows and settle depend on begin having run.
    stream.begin = [this, fd](int k) {
      if (!file.attach(fd)) {
        message = firstOutput(o) + ": " + std::strerror(errno);
        return false;
      }
      if (k == 1) {
        file.writeSingleHeader();
      } else {
        file.writeCombinationHeader();
        // The writer is made only after the header is written, so that no row can come before it.
        writer = std::make_unique<AllRowsWriter>(names, k, file, threads);
        rows = writer->sink();
      }
      return true;
    };
    stream.singles = [this](const std::vector<std::uint32_t>& genes,
                            const std::vector<float>& values) {
      for (std::size_t i = 0; i < genes.size(); ++i) {
        // genes holds indices into names, and values runs parallel to it, in the order in which
        // the study hands them over.
        file.writeSingleRow(names[genes[i]], values[i]);
      }
      return true;
    };
    stream.rows = [this](std::uint64_t first, std::size_t count, const float* r, const float* s) {
      return rows.take(first, count, r, s);
    };
    stream.settle = [this] { return rows.settle(); };
    stream.end = [this] {
      // The writer was built on the file, so it is destroyed before the file is closed. Closing
      // comes last and is checked, because a write can fail as late as that.
      writer.reset();
      if (!file.close()) {
        message = writeFailure();
        return false;
      }
      return true;
    };
  }

  // The error kept by the file is used rather than errno, which later calls may have changed. An
  // error of 0 is read as EIO, or the message would end in the text for success.
  std::string writeFailure() const {
    return outputName(firstOutput(o)) +
           ": cannot write the rows: " + std::strerror(file.error() != 0 ? file.error() : EIO);
  }

 private:
  // Set by begin from the writer, for combinations only; it is of use no longer than that writer
  // exists.
  RowSink rows;
};

// What the command shows and records while the study runs.
StudyObserver observerOf(const CommandOptions& o, bool progress,
                         std::unique_ptr<ProgressLine>& line) {
  // Callbacks that are not needed stay unset: those of the progress line without progress, those
  // of the records without --timings. The callbacks hold line by reference, so the caller's
  // pointer must outlive the observer.
  StudyObserver observer;
  if (progress) {
    const std::string label = commandName(o.measure, o.allMeasures);
    observer.passStarted = [&line, label](const ScoringPass& pass) {
      // The line is given the pass's own counter, so it must not outlast the pass; passFinished
      // drops it.
      line = std::make_unique<ProgressLine>(label + " k = " + std::to_string(pass.k),
                                            pass.combinations, *pass.scored);
    };
    observer.passFinished = [&line](const ScoringPass&) { line.reset(); };
    // The counter is shared with the callback, which keeps it alive after this function has
    // returned.
    auto resampled = std::make_shared<std::atomic<std::uint64_t>>(0);
    observer.resampled = [&line, label, resampled](int done, int total) {
      resampled->store(static_cast<std::uint64_t>(done), std::memory_order_relaxed);
      // The call with done = 0 opens the line and the one with done = total closes it; those
      // between only store the count. If the resampling breaks off early, the line stays open
      // until runCommand resets it after the study.
      if (done == 0) {
        line = std::make_unique<ProgressLine>(label, static_cast<std::uint64_t>(total), *resampled,
                                              ProgressLine::Count::Resamples);
      } else if (done == total) {
        line.reset();
      }
    };
  }
  if (!o.timings.empty()) {
    observer.stepDone = [](const char* step, double ms) { writeMetaRecord(step, ms); };
    // The later callbacks capture these events by copy, so they do not depend on this local
    // variable.
    const BatchEvents events = timingBatchEvents();
    observer.allocated = events.allocated;
    observer.batchStarted = [events](int batch, bool onDevice) {
      events.started(batch, 0, LaunchGeometry{}, onDevice);
    };
    observer.batchFinished = [events](const BatchReport& report) {
      RangeTimes times;
      times.onDevice = report.onDevice;
      times.scoringMs = report.scoringMs;
      times.writingMs = report.writingMs;
      times.device = {report.uploadMs, report.kernelMs, report.downloadMs};
      events.finished(report.batch, times, report.batchMs);
    };
  }
  return observer;
}

// The text to write to `path`: its format, else a table on a terminal and
// tab-separated otherwise.
TextFormat formatOf(const CommandOptions& o, const std::string& path) {
  switch (outputFormat(o, path)) {
    case OutputFormat::Table:
      return TextFormat::Table;
    case OutputFormat::Tsv:
      return TextFormat::Tsv;
    case OutputFormat::Csv:
      return TextFormat::Csv;
    case OutputFormat::Json:
      return TextFormat::Json;
    default:
      return path == "-" && onTerminal(STDOUT_FILENO) ? TextFormat::Table : TextFormat::Tsv;
  }
}

// The groups of the samples: NormFinder's model (one group when none was
// given), for the other measures the strata of the resamples (none when
// none was given); false after the failure was reported.
bool readGroups(const CommandOptions& o, const Table& table, SampleGroups& groups, int& status) {
  // The first source present decides, and they are not merged: the groups file, then --groups,
  // then the group column of a long table, then one group for the measures whose model needs one.
  // For other measures without a source, groups stays empty. status is written only on failure.
  std::string message;
  if (!o.groupsFile.empty()) {
    std::string sheet;
    if (!readInput(o.groupsFile, sheet, message)) {
      status = fail(message);
      return false;
    }
    if (isZipArchive(sheet)) {
      status = fail(o.groupsFile + ": a ZIP archive, not a text sheet of samples and groups");
      return false;
    }
    std::vector<std::string> unknown;
    if (!groupsFromSheet(sheet, table.sampleNames(), groups, unknown, message)) {
      status = fail(o.groupsFile + ": " + message);
      return false;
    }
    // Samples of the sheet that the table lacks do not stop the run, so one sheet can serve
    // several tables; the first is named and the rest counted.
    if (!unknown.empty()) {
      warn(o.groupsFile + ": " + std::to_string(unknown.size()) +
           " sample(s) not in the table, ignored: " + quote(unknown.front()) +
           (unknown.size() > 1 ? ", ..." : ""));
    }
  } else if (!o.groups.empty()) {
    if (!groupsFromString(o.groups, table.sampleNames().size(), groups, message)) {
      status = fail(message);
      return false;
    }
  } else if (table.wells() != nullptr && !table.wells()->groupLabels.empty()) {
    groups = groupsFromLabels(table.wells()->groupLabels);
  } else if (o.measure == Measure::NormFinder || o.allMeasures) {
    groups = oneGroup(table.sampleNames().size());
  }
  return true;
}

// Writes all of text to fd; false with errno set.
bool writeAllTo(int fd, const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  // write may take only part of the data, so the loop goes on from where it stopped. Empty text
  // writes nothing and succeeds.
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, but the callers put errno in their message.
      if (n == 0) errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The outputs of the command, in the order they are checked: each -o (also
// "-" and, without -o, standard output), --report, --timings.
struct CommandOutputs {
  // requests and files run in parallel: entry i of files belongs to entry i of requests, also for
  // standard output. The indices below are valid for both.
  std::vector<OutputRequest> requests;
  std::vector<AtomicOutput> files;
  int results = 0;  // the first of the -o outputs, indices into both
  int resultCount = 1;
  // The value -1 means that the option was not given; test for it before passing the index to
  // path, descriptor or commit.
  int report = -1, timings = -1;

  explicit CommandOutputs(const CommandOptions& o) {
    // The name of the option is kept with each request, so that a message can say which option an
    // unusable output came from.
    const char* option = o.all ? "--all -o" : "-o";
    if (o.outputs.empty()) requests.push_back({option, "-"});
    for (const std::string& path : o.outputs) requests.push_back({option, path});
    // Counted before the report and the timings are added. Two -o with --report and --timings give
    // results at 0 and 1, the report at 2 and the timings at 3. The count is at least 1, since a
    // run without -o has the request for "-".
    resultCount = static_cast<int>(requests.size());
    if (!o.report.empty()) {
      report = static_cast<int>(requests.size());
      requests.push_back({"--report", o.report});
    }
    if (!o.timings.empty()) {
      timings = static_cast<int>(requests.size());
      requests.push_back({"--timings", o.timings});
    }
    files = std::vector<AtomicOutput>(requests.size());
  }

  const std::string& path(int index) const {
    return requests[static_cast<std::size_t>(index)].path;
  }
  bool toStandardOutput(int index) const { return path(index) == "-"; }
  // The descriptor to write output `index` to.
  int descriptor(int index) const {
    return toStandardOutput(index) ? STDOUT_FILENO
                                   : files[static_cast<std::size_t>(index)].descriptor();
  }
  // Renames a file output into place; the failure, or empty.
  std::string commit(int index) {
    // Standard output has no temporary file to rename; what was written to it is already out.
    if (toStandardOutput(index)) return "";
    if (files[static_cast<std::size_t>(index)].commit()) return "";
    return path(index) + ": cannot write it: " + std::strerror(errno);
  }
};

// The meta log writes to the --timings output while the run lasts.
struct LentMetaLog {
  // The log is lent the descriptor and never owns it. Because runCommand declares this object
  // after its outputs, it is destroyed before them, and the log lets go of the descriptor before
  // the output that owns it is gone, on every early return too.
  explicit LentMetaLog(int fd) { setMetaLogDescriptor(fd); }
  ~LentMetaLog() { setMetaLogDescriptor(-1); }
  // A copy would switch the log off when it is destroyed, while the run still writes to it.
  LentMetaLog(const LentMetaLog&) = delete;
  LentMetaLog& operator=(const LentMetaLog&) = delete;
};

// The command table: the genes x samples table as every command would
// score it, tab-separated, every value in its shortest form that reads back.
int writeTableRead(const CommandOptions& o, const Table& table, CommandOutputs& outputs) {
  if (!o.quiet) printSummary(o, table, {}, {}, {});
  std::string text = "gene";
  for (const std::string& sample : table.sampleNames()) text += "\t" + delimitedCell(sample, '\t');
  text += "\n";
  const GeneTable& genes = geneTable(table);
  // The values lie row by row, one row for each gene: with 3 samples, gene 2 starts at index 6.
  // The index is computed in std::size_t, so that the product does not overflow an int for a large
  // table.
  const std::vector<double> values = doubleValues(genes);
  for (int g = 0; g < genes.genes; ++g) {
    text += delimitedCell(genes.names[static_cast<std::size_t>(g)], '\t');
    const double* row = values.data() + static_cast<std::size_t>(g) * genes.samples;
    for (int s = 0; s < genes.samples; ++s) text += "\t" + shortestText(row[s]);
    text += "\n";
  }
  if (!writeAllTo(outputs.descriptor(outputs.results), text)) {
    return fail(outputName(firstOutput(o)) + ": cannot write the table: " + std::strerror(errno));
  }
  // The rename follows only after the whole text was written, so a failed write leaves no partial
  // table under the output's name.
  const std::string failure = outputs.commit(outputs.results);
  return failure.empty() ? 0 : fail(failure);
}

}  // namespace

// --quiet, for the device error reporter (a plain function).
static bool quietDevice = false;

// Returns 0 only when every requested output was written and put in place, 1 after a reported
// failure, and what reportInterrupt gives after a signal. Up to the study a failure ends the run
// at once; from the rendering on, failures are collected so that one bad output does not cost the
// others.
int runCommand(const CommandOptions& o) {
  const Stopwatch total;
  // A GPU error is worth a warning here (once), not a line of output. A
  // build with the GPU kernels on a machine without a usable GPU scores on
  // the CPU, its default: that says where the run goes, as the summary
  // does, and --quiet hides it with the summary.
  quietDevice = o.quiet;
  setDeviceErrorReporter([](std::string_view text) {
    static std::string last;
    // Only a repeat of the latest text is dropped: A, A, B, A gives three warnings.
    if (text == last) return;
    last = std::string(text);
    if (deviceUsable()) {
      warn(last);
    } else if (!quietDevice) {
      warn(last + "; scoring on the CPU");
    }
  });
  // --quiet wins over --progress; without either, the line appears only when standard error is a
  // terminal.
  const bool progress = !o.quiet && (o.progress || onTerminal(STDERR_FILENO));
  for (const std::string& warning : o.warnings) warn(warning);

  // Every output is checked, and its temporary file made, before the table
  // is read: a run never computes for an output it cannot write.
  CommandOutputs outputs(o);
  // The list covers every file the run reads, the sheets as well as the tables. An option that
  // adds another input needs a line here, so that prepareOutputs is told of it.
  std::vector<std::string> inputs = o.tables;
  if (!o.groupsFile.empty()) inputs.push_back(o.groupsFile);
  if (!o.wells.efficienciesFile.empty()) inputs.push_back(o.wells.efficienciesFile);
  if (!o.wells.targetSheetFile.empty()) inputs.push_back(o.wells.targetSheetFile);
  const std::string unwritable = prepareOutputs(outputs.requests, inputs, outputs.files);
  if (!unwritable.empty()) return fail(unwritable);
  for (std::size_t i = 0; i < outputs.requests.size(); ++i) {
    // Writes to /dev/null succeed, so a standard output closed at the start would not show up
    // later as a failed write; it has to be refused here.
    if (standardOutputClosed && outputs.requests[i].path == "-") {
      return fail(std::string(outputs.requests[i].option) + " -: standard output is closed");
    }
  }
  // Without --timings the descriptor is -1, as after the run, and the log has nowhere to write.
  const LentMetaLog metaLog(outputs.timings >= 0 ? outputs.descriptor(outputs.timings) : -1);

  // Read: the table as it comes.
  const Stopwatch reading;
  std::string message;
  // Sized for all tables at once, so the strings do not move while the sources are made from them.
  std::vector<std::string> bytes(o.tables.size());
  std::vector<TableSource> sources;
  for (std::size_t i = 0; i < o.tables.size(); ++i) {
    if (!readInput(o.tables[i], bytes[i], message)) return fail(message);
    sources.push_back({o.tables[i], bytes[i]});
  }
  // A copy, since the options are const and the two sheets below fill in its efficiencies and
  // targets.
  WellRules rules = o.wells;
  if (!rules.efficienciesFile.empty()) {
    std::string sheet;
    if (!readInput(rules.efficienciesFile, sheet, message)) return fail(message);
    TableError bad;
    if (!readEfficiencies(sheet, rules.efficiencies, bad)) {
      return fail(rules.efficienciesFile + (bad.line > 0 ? ":" + std::to_string(bad.line) : "") +
                  ": " + bad.message);
    }
  }
  if (!rules.targetSheetFile.empty()) {
    std::string sheet;
    if (!readInput(rules.targetSheetFile, sheet, message)) return fail(message);
    TableError bad;
    if (!readTargetSheet(sheet, rules.targetSheet, bad)) {
      return fail(rules.targetSheetFile + ":" + std::to_string(bad.line) + ": " + bad.message);
    }
  }
  Table table;
  TableError error;
  if (!readTables(sources, {layoutOf(o.layout), rules}, o.scale, table, error)) {
    // An error that names no file is put down to o.table. Line and column are added only when
    // known, as in "table.tsv:7:3: ...".
    std::string where = error.file.empty() ? o.table : error.file;
    if (error.line > 0) where += ":" + std::to_string(error.line);
    if (error.column > 0) where += ":" + std::to_string(error.column);
    return fail(where + ": " + error.message);
  }
  // The text of the inputs is freed before the study, which needs memory of its own; the sources
  // go first, as they were made from it.
  sources.clear();
  bytes.clear();
  writeMetaRecord("fileread", reading.elapsedMs());
  if (const int signal = interruptingSignal()) return reportInterrupt(signal);
  for (const std::string& warning : table.warnings()) warn(warning);
  if (!o.wells.groupColumn.empty() && table.wells() == nullptr) {
    return fail(o.table +
                ": --group-column: a wide table has no column of groups (it reads as "
                "a wide table; --layout long reads it as a long one)");
  }
  // The command table leaves before the checks of the study, so it also writes a table that no
  // measure could score.
  if (o.tableOnly) return writeTableRead(o, table, outputs);

  // Check: the table, its groups, the request.
  StudyRequest request = requestOf(o);
  // A first check of the table alone, so that its failure is reported before a groups file is even
  // opened. checkStudy below judges the table together with the groups.
  const StudyCheck tableCheck = checkTable(table, request);
  if (!tableCheck.ok()) {
    return fail(tableCheck.aboutTable ? o.table + ": " + tableCheck.failure : tableCheck.failure);
  }
  for (const std::string& warning : tableCheck.plan.warnings) warn(warning);
  SampleGroups groups;
  int status = 0;
  if (!readGroups(o, table, groups, status)) return status;
  // Groups given for a measure without a group model matter only to the bootstrap. The run goes on
  // without it, but the user is told that the option has no effect, under the name of the option
  // the groups came from.
  if (!groups.group.empty() && o.measure != Measure::NormFinder && !o.allMeasures &&
      o.bootstrap == 0) {
    warn(std::string(!o.groupsFile.empty() ? "--groups-file"
                     : !o.groups.empty()   ? "--groups"
                                           : "--group-column") +
         ": " + measureName(o.measure, false) +
         " takes no groups; they stratify the --bootstrap resamples only, and change nothing "
         "here");
  }
  const StudyCheck check = checkStudy(table, groups, request);
  if (!check.ok()) return fail(check.failure);
  for (const LeftOutMeasure& left : check.plan.leftOut) {
    warn("all: " + std::string(measureName(left.measure, false)) + " left out: " + left.reason +
         "; the combined ranking and agreement are of the other measures");
  }
  // The warnings of the groups and the estimators, beyond the table's.
  for (std::size_t i = tableCheck.plan.warnings.size(); i < check.plan.warnings.size(); ++i) {
    // The second check's list starts with the warnings of the first, in the same order, and those
    // were shown already. With 2 from the table and 5 in all, entries 2 to 4 are shown here.
    warn(check.plan.warnings[i]);
  }
  // --all has a single size, so kMin and the first count describe the whole output. The size is
  // estimated before the scoring, so that a long run does not end on a full disk; for standard
  // output there is no file system to ask.
  if (o.all && firstOutput(o) != "-") {
    const int k = o.kMin;
    const double need =
        static_cast<double>(check.plan.counts.front()) * estimatedRowBytes(table.geneNames(), k);
    const double free = freeBytesFor(firstOutput(o));
    // A negative value means that the free space could not be told, and the run then goes on. One
    // million rows of about 44 bytes need some 44 MB, and are refused only if less than that is
    // free.
    if (free >= 0 && need > free) {
      return fail("--all: every row of " + groupedNumber(check.plan.counts.front()) +
                  " combinations takes about " + bytesText(need) + ", and the file system of " +
                  firstOutput(o) + " has " + bytesText(free) + " free");
    }
  }
  if (!o.quiet) printSummary(o, table, groups, request, check.plan);
  if (const int signal = interruptingSignal()) return reportInterrupt(signal);

  // Run.
  std::unique_ptr<EveryRowOutput> everyRow;
  if (o.all) {
    everyRow = std::make_unique<EveryRowOutput>(o, table, check.plan.threads,
                                                outputs.descriptor(outputs.results));
    // The request keeps a plain pointer into everyRow, which therefore has to live until runStudy
    // has returned.
    request.everyRow = &everyRow->stream;
  }
  std::unique_ptr<ProgressLine> line;
  StudyObserver observer = observerOf(o, progress, line);
  // Lets the study ask, while it runs, whether a signal has arrived.
  observer.cancelled = [] { return interruptingSignal() != 0; };
  const StudyResult result = runStudy(table, groups, request, observer);
  // A run that broke off may have left its progress line open; it is closed before a message goes
  // to the same stream.
  line.reset();
  // The signal is looked at before the status, so a study cancelled by it is reported as an
  // interrupt and not as a failure.
  if (const int signal = interruptingSignal()) return reportInterrupt(signal);
  if (result.status == StudyStatus::Failed) return fail(result.message);
  if (result.status == StudyStatus::Cancelled) return fail(result.message);
  if (result.status == StudyStatus::Stopped) {
    // The row stream ended the run. begin and end leave their reason in message; a failed write of
    // rows leaves it empty, and the file's own error is used.
    return fail(everyRow->message.empty() ? everyRow->writeFailure() : everyRow->message);
  }

  // Render and write: each output that can be written is, and each that
  // cannot is named.
  std::vector<std::string> failures;
  const StudyView view{table, groups, request, result, o.table, o.commandLine};
  bool reportWritten = false;
  if (outputs.report >= 0) {
    reportWritten = writeAllTo(outputs.descriptor(outputs.report), reportHtml(view));
    // The message is built straight after the write, while errno still holds its reason.
    if (!reportWritten) {
      failures.push_back(outputs.path(outputs.report) +
                         ": cannot write the report: " + std::strerror(errno));
    }
  }
  // Each -o from the one result, each format rendered once.
  std::vector<bool> resultsWritten(static_cast<std::size_t>(outputs.resultCount), o.all);
  // With --all the rows were written during the study, so the flags start out true and only the
  // rename is left to do.
  if (!o.all) {
    std::map<TextFormat, std::string> texts;
    for (int i = outputs.results; i < outputs.results + outputs.resultCount; ++i) {
      const TextFormat format = formatOf(o, outputs.path(i));
      auto text = texts.find(format);
      // Outputs of the same format share one text: a.tsv, b.tsv and c.json are rendered twice, not
      // three times, and the two TSV files are identical.
      if (text == texts.end()) text = texts.emplace(format, resultsText(view, format)).first;
      resultsWritten[static_cast<std::size_t>(i)] = writeAllTo(outputs.descriptor(i), text->second);
      if (!resultsWritten[static_cast<std::size_t>(i)]) {
        failures.push_back(outputName(outputs.path(i)) +
                           ": cannot write the results: " + std::strerror(errno));
      }
    }
  }
  // Recorded while the log still has its descriptor, so the total includes the rendering but not
  // the renames below.
  writeMetaRecord("total", total.elapsedMs());
  // The last check for a signal: up to here no file output has been renamed, and an interrupted
  // run leaves the earlier files under those names untouched.
  if (const int signal = interruptingSignal()) return reportInterrupt(signal);
  for (int i = outputs.results; i < outputs.results + outputs.resultCount; ++i) {
    // An output that was not written whole is not renamed; its failure is already in the list.
    if (!resultsWritten[static_cast<std::size_t>(i)]) continue;
    if (std::string failure = outputs.commit(i); !failure.empty()) failures.push_back(failure);
  }
  if (reportWritten) {
    if (std::string failure = outputs.commit(outputs.report); !failure.empty()) {
      failures.push_back(failure);
    }
  }
  if (outputs.timings >= 0) {
    // The log gives up the descriptor before its file is renamed, so nothing is added afterwards.
    // Its writes report no failure when they happen, so the error it kept is asked for here, and a
    // log with lost records is not put in place.
    setMetaLogDescriptor(-1);
    if (const int lost = metaLogError(); lost != 0) {
      failures.push_back(outputs.path(outputs.timings) +
                         ": cannot write the timings: " + std::strerror(lost));
    } else if (std::string failure = outputs.commit(outputs.timings); !failure.empty()) {
      failures.push_back(failure);
    }
  }
  // The failures come out together at the end, each on its own line; the value of fail is not
  // needed, as the status follows from the list.
  for (const std::string& failure : failures) fail(failure);
  return failures.empty() ? 0 : 1;
}

namespace {

// Text that was asked for goes to standard output with status 0; a usage error goes to standard
// error with status 2, which a script can tell from the 1 of a failed run.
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

// The streams come first and the signal handlers second, both before an option is looked at, so
// that every file opened later finds the standard descriptors taken and the handlers in place.
int runCommandLine(int argc, const char* const* argv) {
  // Before anything is opened: no file of the run may take a standard
  // stream's descriptor (and receive what is meant for it).
  standardOutputClosed = openClosedStandardStreams();
  // Under an MPI launcher the scoring is spread over the ranks, out of reach
  // of the study's cancel, and the launcher follows its signal with SIGKILL
  // within seconds: a signal ends rank 0 at once, its temporary files
  // removed.
  installInterruptHandlers(clusterSize() > 1);
  const CommandLine line = parseCommandLine(argc, argv);
  try {
    return runParsed(line);
  } catch (const std::bad_alloc&) {
    // By now the stack of runCommand has been unwound and its tables are freed, which leaves
    // memory for building this message. The run ends with status 1, like other failures.
    return fail(
        "not enough memory for this table and these options (geNorm and --fast hold a gene x "
        "gene matrix; --memory bounds the batches)");
  }
}

}  // namespace normscan

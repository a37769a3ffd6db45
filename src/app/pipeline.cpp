/*
 * Carries one positional command from its arguments to its exit value as a fixed sequence: protect
 * the input from the outputs, take the lock, check the options, read and filter the table, count
 * the combinations, then score and write. Stages print their lines and record their times in the
 * meta log as they finish. A stage that rejects the run hands its message to fail(), and
 * runPositional returns that result at once, so later stages can rely on the earlier checks. After
 * the filter, the gene count comes from the filtered table and no longer from the command line.
 */
#include "app/pipeline.hpp"

#include <omp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/service_report.hpp"
#include "base/stopwatch.hpp"
#include "base/threads.hpp"
#include "cli/positional.hpp"
#include "cluster/spread.hpp"
#include "combinations/combinations.hpp"
#include "device/device.hpp"
#include "genorm/job.hpp"
#include "measures/build.hpp"
#include "results/all_rows.hpp"
#include "results/result_file.hpp"
#include "service/console.hpp"
#include "service/error_log.hpp"
#include "service/lock_file.hpp"
#include "service/meta_log.hpp"
#include "service/paths.hpp"
#include "service/signals.hpp"
#include "table/filter.hpp"
#include "table/reader.hpp"

namespace normscan {

namespace {

// The result of interrupt() is passed through so that a caller can write "return fail(...)" and do
// no further work. The error file is written here, so its name must be set, or cleared when it
// must not be touched, before the first call.
int fail(const std::string& message) {
  printLine("ERROR: " + message);
  writeToErrorFile(message);
  return interrupt();
}

// Every value other than 1 and 2 is named BestKeeper, so this is called only after checkPositional
// has accepted the options.
const char* algorithmName(int algorithm) {
  switch (algorithm) {
    case 1:
      return "GeNorm";
    case 2:
      return "NormFinder";
    default:
      return "BestKeeper";
  }
}

void echoOptions(const PositionalOptions& o, Scale scale) {
  printLine(std::string("Algorithm: ") + algorithmName(o.algorithm.value) + " (" +
            std::to_string(o.algorithm.value) + ")");
  printLine("Combination Length: " + std::to_string(o.k.value));
  printLine(std::string("File Name: ") + o.input);
  printLine(std::string("Output File Name: ") + o.output);
  printLine(std::string("Error File Name: ") + o.errorLog);
  printLine("Mir Number: " + std::to_string(o.genes.value));
  printLine("Sample Number: " + std::to_string(o.samples.value));
  printLine(std::string("Method: ") + (scale == Scale::Ct ? "qPCR (log)" : "seq-uarray (expr)"));
}

// Each number is followed by a space, the last one too: groups 1, 1, 2 give the line "1 1 2 "
// below its heading.
void echoGroups(const std::vector<int>& groups) {
  std::string line;
  for (const int g : groups) {
    line += std::to_string(g);
    line += ' ';
  }
  printLine("groups: ");
  printLine(line);
}

// The table as the run sees it: read, filtered, with its lines on standard
// output; empty on failure (the message is set).
struct TableStage {
  GeneTable table;
  // Null means success. Otherwise it points to a string literal, which stays valid when the stage
  // is returned by value.
  const char* failure = nullptr;
};

TableStage readAndFilter(const PositionalOptions& o, Scale scale) {
  TableStage stage;
  RawTable raw;
  // A status without a case of its own would leave the switch and be treated like Ok, so a new
  // failure needs its own case and message here.
  switch (readInputFile(o.input, o.genes.value, o.samples.value, raw)) {
    case ReadStatus::Ok:
      break;
    case ReadStatus::CannotOpen:
      stage.failure = "Input file does not exist!";
      return stage;
    case ReadStatus::NotRegular:
      stage.failure = "Input file is not a regular file!";
      return stage;
    case ReadStatus::TooManyRows:
      stage.failure = "Input file has more rows than the mir number!";
      return stage;
    case ReadStatus::TooManyColumns:
      stage.failure = "Input file has more columns than the sample number!";
      return stage;
  }
  writeMetaRecord("fileread", raw.readMs);
  printLine("+ File read");
  // Both numbers are the ones given on the command line, not counts taken from the file.
  printLine("before filtering MIRS: " + std::to_string(o.genes.value) +
            ", SAMPLES: " + std::to_string(o.samples.value));
  stage.table = filterInputData(raw, o.genes.value, o.samples.value, scale);
  printLine("MIRS after filtering: " + std::to_string(stage.table.genes));
  printLine(" after filtering MIRS: " + std::to_string(stage.table.genes) +
            ", SAMPLES: " + std::to_string(o.samples.value));
  return stage;
}

// One algorithm's part of the run: the result file with the single-gene
// rows (k = 1) or every combination row (k > 1), the combinations scored on
// every rank of a cluster run. The failure message, or empty.
std::string runJob(const BuiltJob& job, const ClusterWork& work, const char* outputPath,
                   float freeMb, const Stopwatch& single) {
  const GeneTable& table = *work.table;
  const int k = work.job.k;
  const std::string cannotWrite = "Cannot write output file!";
  ResultFile file;
  if (!file.open(outputPath)) return cannotWrite;
  if (k == 1) {
    file.writeSingleHeader();
    for (const SingleRow& row : job.singles) file.writeSingleRow(table.names[row.gene], row.value);
  }
  // Recorded for every k. The stopwatch was started by the caller before the job was built, so
  // this time covers the build and, for k = 1, the writing of the rows; the later "algorithm"
  // record starts from the same moment and includes it.
  writeMetaRecord("algorithmSingle", single.elapsedMs());
  if (k > 1) {
    file.writeCombinationHeader();
    // The writer formats rows for as many threads as OpenMP may use, so the thread cap must be
    // applied before this point. It refers to the open file and has to be finished with before
    // close().
    AllRowsWriter writer(table.names, k, file, omp_get_max_threads());
    RowSink sink = writer.sink();
    const BatchEvents events = serviceBatchEvents(job.combinations.megabyteUnit);
    const ClusterOutcome outcome =
        runClusterBatches(job.combinations, freeMb, sink, events, {.work = &work});
    if (!outcome.failure.empty()) return outcome.failure;
    // A run that stopped without a message of its own is reported as a failed write.
    if (!outcome.completed) return cannotWrite;
  }
  // The result of close() counts too: rows are only taken as written once it succeeds.
  return file.close() ? "" : cannotWrite;
}

// True when the result file, a log or the lock file is the input file
// itself; errorLog says whether the error log is among them.
bool writesOverInput(const PositionalOptions& o, bool& errorLog) {
  // Assigned before the other comparisons, which stop at the first match, so the caller always
  // learns whether the error log is the input.
  errorLog = sameFile(o.input, o.errorLog);
  return errorLog || sameFile(o.input, o.output) || sameFile(o.input, o.metaLog) ||
         sameFile(o.input, lockFileName());
}

}  // namespace

int runPositional(int argc, const char* const* argv) {
  openMissingStandardStreams();
  if (wantsUsage(argc, argv)) {
    for (const std::string_view line : usageLines()) printLine(line);
    removeLockPath();
    return end(false);
  }

  const Stopwatch total;
  // argv[5] is read without a check here, so wantsUsage must already have turned away shorter
  // command lines. Naming the file this early lets the very first rejection reach it.
  setErrorFileName(argv[5]);
  const PositionalOptions options = parsePositional(argc, argv);
  // Before anything is opened for writing, which would truncate, overwrite
  // or delete the input.
  bool errorLogIsInput = false;
  if (writesOverInput(options, errorLogIsInput)) {
    // fail() writes its message to the error file; with the name cleared, the message cannot land
    // in the input.
    if (errorLogIsInput) setErrorFileName(nullptr);
    return fail("Output file is the input file!");
  }
  if (isPipe(options.output) || isPipe(options.errorLog) || isPipe(options.metaLog)) {
    // The name is cleared for the same reason as above: the message must not go to a pipe.
    if (isPipe(options.errorLog)) setErrorFileName(nullptr);
    return fail("Output file is not a regular file!");
  }
  // The handlers go in before the lock file exists, so a caught signal never meets the default
  // action while the lock is held.
  installSignalHandler();
  installOutOfMemoryHandler();
  if (!createLockFile()) {
    printLine("Cannot create lock file!");
    writeToErrorFile("Cannot create lock file!");
    return interrupt();
  }

  const Scale scale = positionalScale(options);
  openMetaLog(options.metaLog);
  const PositionalCheck check = checkPositional(options);
  // The groups are echoed before the failure is looked at, so a rejected run still shows the
  // groups it read.
  if (check.groupsRead) echoGroups(check.groups);
  if (check.failure != nullptr) return fail(check.failure);
  echoOptions(options, scale);
  // OMP_NUM_THREADS beyond the cap is taken as the cap; threads the system
  // cannot start end the run here rather than in the runtime, which would
  // exit on its own and leave the lock file.
  if (omp_get_max_threads() > kMaxThreads) omp_set_num_threads(kMaxThreads);
  if (!threadsStartProblem(omp_get_max_threads()).empty()) return fail("Cannot start threads!");

  const TableStage read = readAndFilter(options, scale);
  if (read.failure != nullptr) return fail(read.failure);
  const GeneTable& table = read.table;
  const int genes = table.genes;
  const int k = options.k.value;
  if (genes <= 1) return fail("Too few MiRs!");
  // k can only be compared now, since filtering may have removed genes: with 10 genes given and 4
  // kept, k = 5 is rejected here.
  if (k > genes) return fail("Incorrect combination length!");

  Stopwatch stage;
  std::uint64_t combinations = 0;
  if (!calculateCombinationNumber(genes, k, combinations)) return fail("Too many combinations!");
  printLine("Combination number: " + std::to_string(combinations));
  for (const std::uint64_t step : combinationSteps(genes, k)) printLine(std::to_string(step));
  // At least 1, because k is no larger than genes. For 10 genes and k = 3 it is 8, out of 120
  // combinations.
  printLine("First group size: " + std::to_string(genes - k + 1));
  printLine("+ Indeces calculated");
  writeMetaRecord("combdet", stage.elapsedMs());

  stage.restart();
  const float freeMb = freeMbOverride(printDeviceLines(deviceSetup()));
  writeMetaRecord("setup", stage.elapsedMs());

  stage.restart();
  const Measure measure = static_cast<Measure>(options.algorithm.value);
  // The work holds a pointer to the table, so the stage read above must outlive the scoring. The
  // cast before it needs the values of Measure to match the algorithm numbers of the command line.
  const ClusterWork work{{measure, scale, k, check.groups, combinations}, 0, &table};
  // Tested before the job is built, so a table too large for geNorm ends as an ordinary rejected
  // run.
  if (measure == Measure::GeNorm && !genorm::geNormTableFit(genes).fits)
    return fail("Not enough memory!");
  const BuiltJob job = buildScoringJob(work.job, table);
  if (measure == Measure::NormFinder) printLine("Group number: " + std::to_string(job.groupCount));
  const std::string failure = runJob(job, work, options.output, freeMb, stage);
  if (!failure.empty()) return fail(failure);
  writeMetaRecord("algorithm", stage.elapsedMs());

  deviceReset();
  writeMetaRecord("total", total.elapsedMs());
  return end(false);
}

}  // namespace normscan

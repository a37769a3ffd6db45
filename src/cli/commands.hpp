// The commands for people at a terminal: `normscan genorm TABLE`,
// `normscan normfinder TABLE`, `normscan bestkeeper TABLE`, with their
// options. Parsing returns what to do (run, or print help, the version or a
// usage error) without doing it, so tests and fuzzing call it alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <normscan/study.hpp>
#include <normscan/types.hpp>
#include <string>
#include <vector>

#include "numeric/scale.hpp"
#include "table/delimited.hpp"

namespace normscan {

enum class OutputFormat { Auto, Table, Tsv, Csv, Json };

// The command's name ("genorm", "all") and the measure's ("geNorm", "all
// four measures").
const char* commandName(Measure measure, bool allMeasures);
const char* measureName(Measure measure, bool allMeasures);

struct CommandOptions {
  Measure measure = Measure::GeNorm;  // the command's measure, unless allMeasures
  bool allMeasures = false;           // the command all: every measure, combined
  bool tableOnly = false;             // the command table: write the table as read
  std::string table;                  // the input path (the first of several)
  std::vector<std::string> tables;    // every input path
  DelimitedOptions layout;
  WellRules wells;  // long tables and run exports
  Scale scale = Scale::Ct;
  std::string groups;      // one character per sample (NormFinder)
  std::string groupsFile;  // sample name, group label per line (NormFinder)
  double vCutoff = 0.15;   // geNorm: the V below which the number of genes is enough
  Estimator estimator = Estimator::Published;  // NormFinder
  bool publishedOnly = false;        // --estimator published given: no fallback where it cannot run
  double sdLimit = 1.0;              // BestKeeper: inconsistent above it
  bool excludeInconsistent = false;  // BestKeeper: leave them out of the index
  bool fast = false;  // scores from moments computed once per run, in double precision
  int kMin = 1;       // combination sizes kMin .. kMax
  int kMax = 1;
  std::size_t top = 10;    // the N best of each size
  bool all = false;        // every row instead, to `output`
  int bootstrap = 0;       // resamples of the samples, with replacement
  bool jackknife = false;  // one resample per sample, leaving it out
  std::uint64_t seed = kDefaultResamplingSeed;
  std::vector<std::string> outputs;          // every -o in order; none, or "-": standard output
  OutputFormat format = OutputFormat::Auto;  // every output's; Auto: by the file's extension
  int threads = 0;                           // 0: every core
  double memoryMb = 0.0;                     // the batch budget; 0: the memory available
  bool progress = false;                     // also when standard error is not a terminal
  bool quiet = false;
  bool verbose = false;
  std::string timings;                // a file for the timing records, or ""
  std::string report;                 // an HTML report to write, or ""
  std::string commandLine;            // the arguments as given, for the report
  std::vector<std::string> warnings;  // about the command line (a deprecated word)
};

// The command that writes the table as read.
inline constexpr const char* kTableCommand = "table";
// The command of the web server (src/serve), started before any parsing.
inline constexpr const char* kServeCommand = "serve";

// Writing more rows than this takes --all.
inline constexpr std::size_t kMaxTopRows = 10'000'000;

struct CommandLine {
  enum class Action { Run, Print, UsageError };
  Action action = Action::Run;
  // Print: the help or version text for standard output; UsageError: one
  // line naming the option, for standard error.
  std::string text;
  CommandOptions options;
};

// Which face the command line speaks to: the service interface when there
// is no argument, when the first one is a number, or when there are nine or
// more and the first is no command (the positional form); the commands for
// people otherwise.
bool isServiceCommandLine(int argc, const char* const* argv);

// Parses argv (argv[1] is the command or an option such as --help).
CommandLine parseCommandLine(int argc, const char* const* argv);

// The format output `path` is written in: --format when given, else the
// file's extension (.tsv, .csv, .json, .txt for the aligned table); Auto
// for standard output and other names (a table on a terminal, TSV
// otherwise).
OutputFormat outputFormat(const CommandOptions& options, const std::string& path);

// What the parser's validators cannot see: combinations of options. The
// first problem as a usage message naming the option, or "" when none.
std::string checkCommandOptions(const CommandOptions& options);

}  // namespace normscan

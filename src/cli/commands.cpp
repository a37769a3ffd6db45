/*
 * Turns an argument vector into a filled CommandOptions, or into a text to print or a usage error.
 * CLI11 parses into the options directly, or into a set of words where a value needs mapping;
 * after parsing, the words become enums, sizes and rules, and checkCommandOptions then tests the
 * combinations that no single option can judge. All subcommands write to the same options object,
 * which works because exactly one of them is accepted per run. Parse errors are caught here and
 * handed back as an action with a text. Separate helpers tell the service interface's positional
 * form from the subcommands and choose an output format per file.
 */
#include "cli/commands.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <normscan/version.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/threads.hpp"
#include "cli/positional.hpp"
#include "measures/measures.hpp"
#include "table/quote.hpp"

namespace normscan {

namespace {

// CLI11's ranges let "nan" through (no comparison with it is true).
const CLI::Validator kNotNaN(
    [](std::string& text) {
      // Only NaN is refused here. Text that strtod cannot read gives 0 and passes this check;
      // judging whether it is a number at all is left to CLI11's conversion to the option's type.
      const double value = std::strtod(text.c_str(), nullptr);
      return std::isnan(value) ? std::string("expected a number, got ") + text : std::string();
    },
    "");

// A count of lines, with a short message (CLI11's own range names the
// largest double in full).
const CLI::Validator kLineCount(
    [](std::string& text) {
      int value = 0;
      const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
      // from_chars stops quietly at the first character it cannot use, so 12x would read as 12.
      // Requiring the end pointer to reach the end of the text refuses that, and the error code
      // refuses numbers too large for an int.
      const bool whole = parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
      return whole && value >= 0 ? std::string()
                                 : "expected a number of lines, 0 or more, got " + quote(text);
    },
    "");

// An empty --groups would mean no groups at all, which is also what leaving
// the option out means: more likely an unset variable of a script.
const CLI::Validator kNotEmpty(
    [](std::string& text) {
      return text.empty() ? std::string(
                                "is empty; give one character per sample, or leave the option "
                                "out for one group")
                          : std::string();
    },
    "");

constexpr const char* kPositionalForm =
    "The service interface, for programs that call normscan (a number first):\n"
    "  normscan ALGO K TABLE OUT ERRORLOG METALOG MIRS SAMPLES METHOD [GROUPS]\n"
    "  (normscan without arguments prints its usage; see the README, \"Service interface\")";

// "3" or "1-3": the sizes kMin .. kMax, each at least 1.
bool parseSizes(const std::string& text, int& kMin, int& kMax) {
  // Accepts a part only if it is wholly digits that make an int of at least 1. An empty part, as
  // in -3 or 3-, fails at once.
  const auto number = [](std::string_view part, int& value) {
    if (part.empty()) return false;
    const auto parsed = std::from_chars(part.data(), part.data() + part.size(), value);
    return parsed.ec == std::errc() && parsed.ptr == part.data() + part.size() && value >= 1;
  };
  // Splits at the first dash. 1-3 gives kMin 1 and kMax 3; in 1-2-3 the second part is 2-3, which
  // fails because the number ends before the text does; 3-1 fails the final order test. A lone 3
  // sets both ends to 3.
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!number(text, kMin)) return false;
    kMax = kMin;
    return true;
  }
  return number(std::string_view(text).substr(0, dash), kMin) &&
         number(std::string_view(text).substr(dash + 1), kMax) && kMin <= kMax;
}

// The number of single-character insertions, deletions, substitutions and
// swaps of two neighbours that turn a into b.
std::size_t editDistance(std::string_view a, std::string_view b) {
  // d[i][j] holds the distance between the first i characters of a and the first j of b. The first
  // column and row are pure deletions and insertions, so their values are simply i and j; every
  // other cell builds on cells already filled.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours in swapped order cost one edit on top of the prefixes before both. From tpo
      // to top the distance is therefore 1, where substitutions alone would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// For CLI11's message of arguments not expected ("The following argument
// was not expected: --topp"), the command's own long option nearest to
// each unknown long option: " (did you mean --top?)", or for several
// " (did you mean --top for --topp, --size for --sise?)"; empty when none
// is near. Near is two edits at most, and one for a name of up to five
// letters, so that a short word does not match every short name.
std::string nearestOptions(const CLI::App& command, const std::string& message) {
  // The arguments that were not expected follow the first colon and space, separated by spaces. A
  // message without that mark yields no suggestion.
  const std::size_t colon = message.find(": ");
  if (colon == std::string::npos) return "";
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  std::vector<std::pair<std::string, std::string>> found;  // unknown, nearest
  std::size_t unknown = 0;
  std::string_view rest = std::string_view(message).substr(colon + 2);
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Passes over short options, plain values and a bare --, and counts only long options, since
    // that count decides the wording of the hint.
    if (word.size() < 3 || word.substr(0, 2) != "--") continue;
    ++unknown;
    // Drops an attached value so that it does not add to the distance: --topp=5 is compared as
    // --topp.
    word = word.substr(0, word.find('='));
    // One more than the largest distance accepted below, so the first acceptable name wins. Later
    // names must be strictly nearer, which leaves ties with the option listed first.
    std::size_t best = 3;
    std::string nearest;
    for (const std::string& name : names) {
      const std::size_t distance = editDistance(word, name);
      // The subtraction takes off the two dashes. --top has 3 letters and allows one edit, so
      // --topp matches it at distance 1; --format has 6 letters and allows two.
      const std::size_t near = name.size() - 2 <= 5 ? 1 : 2;
      if (distance <= near && distance < best) {
        best = distance;
        nearest = name;
      }
    }
    if (!nearest.empty()) found.emplace_back(std::string(word), nearest);
  }
  if (found.empty()) return "";
  // The short form is used only when a single long option was unknown. With two unknown and one
  // match, the longer form below has to say which of them the suggestion belongs to.
  if (unknown == 1) return " (did you mean " + found.front().second + "?)";
  // CLI11 lists them last first.
  std::reverse(found.begin(), found.end());
  std::string text;
  for (const auto& [word, nearest] : found) {
    text += (text.empty() ? "" : ", ") + nearest + " for " + word;
  }
  return " (did you mean " + text + "?)";
}

// Option values read as words and mapped after parsing.
struct Words {
  // The initial values stand when an option is not given, so they must agree with the defaults
  // that the help shows. Empty separator, format and shape words are mapped later to automatic
  // detection.
  std::string sizes = "1";
  std::string separator;
  std::string scale = "ct";
  std::string format;
  std::string estimator = "published";
  std::string shape;
  std::string replicates = "mean";
  std::string nonDetects = "drop-gene";
};

// --non-detects: drop-gene, drop-sample or cq=VALUE.
bool parseNonDetects(const std::string& text, WellRules& rules) {
  if (text == "drop-gene" || text == "drop-sample") {
    rules.nonDetects =
        text == "drop-gene" ? NonDetectPolicy::DropGene : NonDetectPolicy::DropSample;
    return true;
  }
  // rfind from position 0 can only match at the start, which makes this a prefix test.
  if (text.rfind("cq=", 0) != 0) return false;
  const char* begin = text.c_str() + 3;
  const char* end = text.c_str() + text.size();
  // The number must use up the rest of the text: cq=40 gives 40, while cq=40x is refused.
  // from_chars also reads inf and nan, so the finiteness test is needed. The rules are written
  // before the verdict is known, and the caller must not use them after a false return.
  const auto parsed = std::from_chars(begin, end, rules.nonDetectCq);
  rules.nonDetects = NonDetectPolicy::FixedCq;
  return parsed.ec == std::errc() && parsed.ptr == end && std::isfinite(rules.nonDetectCq) &&
         std::fabs(rules.nonDetectCq) < 1e6;
}

// The options of long tables and run exports (one row per well).
void addWells(CLI::App& command, CommandOptions& o, Words& words) {
  const std::string wells = "Long tables and run exports (one row per well)";
  // CLI11 keeps references to the bound variables and writes to them during the parse, so o and
  // words must outlive the parser. The blank description on a check keeps CLI11's own list of
  // values out of the help, where type_name already spells them out.
  command
      .add_option("--layout", words.shape,
                  "wide: one row per gene, one column per sample; long: one row per well or "
                  "measurement (sample, target, value columns); default: from the header")
      ->check(CLI::IsMember({"wide", "long"}).description(""))
      ->type_name("wide|long")
      ->group(wells);
  command
      .add_option("--sample-column", o.wells.sampleColumn,
                  "The column of the sample names (default: Sample or Sample Name)")
      ->type_name("NAME")
      ->group(wells);
  command
      .add_option("--target-column", o.wells.targetColumn,
                  "The column of the targets (default: Target, Target Name, Detector, Gene or "
                  "Assay)")
      ->type_name("NAME")
      ->group(wells);
  command
      .add_option("--value-column", o.wells.valueColumn,
                  "The column of the values (default: Cq, Ct, Cp or Crt, else Cq Mean or Ct Mean)")
      ->type_name("NAME")
      ->group(wells);
  command
      .add_option("--group-column", o.wells.groupColumn,
                  "The column of the samples' groups (NormFinder's groups, the strata of the "
                  "resamples); in RDML, the property of the samples' annotations that holds them")
      ->type_name("NAME")
      ->group(wells);
  command
      .add_option("--target-from-name", o.wells.targetFromName,
                  "LightCycler 480 and Rotor-Gene exports: a regular expression (ECMAScript, "
                  "searched in each well's Name) whose first group is the target and second "
                  "group, if any, the sample; without a second group the sample is the rest "
                  "of the Name, spaces, _, - and . trimmed from its ends. Example: "
                  "'^(.+)_([^_]+)$' reads GAPDH_S1 as target GAPDH, sample S1")
      ->type_name("PATTERN")
      ->group(wells);
  command
      .add_option("--target-sheet", o.wells.targetSheetFile,
                  "LightCycler 480 and Rotor-Gene exports: the target of each position (Pos, "
                  "or the tube's No.), one position and its target a line; the Name is the "
                  "sample")
      ->type_name("FILE")
      ->group(wells);
  command
      .add_option("--efficiencies", o.wells.efficienciesFile,
                  "Amplification efficiencies, one target and its E (1.95, or 95 %) a line: "
                  "every value becomes Cq * log2(E) (over an RDML file's efficiencies)")
      ->type_name("FILE")
      ->group(wells);
  // default_str only sets what the help prints. The value used when the option is absent is the
  // one words starts with, so a change of default has to be made in both places.
  command
      .add_option("--replicates", words.replicates,
                  "The value of a sample and target's replicate wells: their mean or median")
      ->check(CLI::IsMember({"mean", "median"}).description(""))
      ->type_name("mean|median")
      ->default_str("mean")
      ->group(wells);
  // The NaN check accompanies the range because a range test alone accepts nan: no comparison with
  // it is true. The range then bounds the spread to 0 up to a million cycles.
  command
      .add_option("--replicate-spread", o.wells.replicateSpread,
                  "Flag a replicate group whose highest and lowest well differ by more cycles")
      ->check(kNotNaN)
      ->check(CLI::Range(0.0, 1e6).description(""))
      ->type_name("CYCLES")
      ->default_str("0.5")
      ->group(wells);
  command
      .add_flag("--drop-outlier-wells", o.wells.dropOutlierWells,
                "In a group of three or more wells spread beyond --replicate-spread, leave out "
                "the one furthest from the mean of the others")
      ->group(wells);
  // Has no check of its own, because cq=VALUE is open-ended. parseNonDetects reads the word after
  // the parse and reports what it cannot use.
  command
      .add_option("--non-detects", words.nonDetects,
                  "A sample and target whose wells all failed: drop-gene (drop the target), "
                  "drop-sample (drop the samples instead when that keeps more values), or "
                  "cq=VALUE (read them as that Cq)")
      ->type_name("drop-gene|drop-sample|cq=VALUE")
      ->default_str("drop-gene")
      ->group(wells);
  command
      .add_option("--cycles", o.wells.cycles,
                  "The run's cycle count: a Cq at or beyond it is a non-detect")
      ->check(kNotNaN)
      ->check(CLI::Range(1.0, 1e6).description(""))
      ->type_name("N")
      ->group(wells);
}

void addCommon(CLI::App& command, CommandOptions& o, Words& words) {
  // Binds a list, so several paths can be given. After the parse the first one is also copied to
  // o.table.
  command
      .add_option("TABLE", o.tables,
                  "The expression table: a header line (a label, then the sample names) and "
                  "one line per gene (its name, then one value per sample); tab, comma or "
                  "semicolon separated. Or long tables and run exports (one row per well), "
                  "one or more files merged by sample and target")
      ->type_name("")
      ->required();

  const std::string layout = "Table layout";
  // The words stand for characters that are awkward to pass through a shell. parseCommandLine maps
  // them to the Separator enum, and leaving the option out means detection.
  command.add_option("--sep", words.separator, "The separator (default: from the header line)")
      ->check(CLI::IsMember({"tab", "comma", "semicolon"}).description(""))
      ->type_name("tab|comma|semicolon")
      ->group(layout);
  command
      .add_flag("--id-column", o.layout.idColumn,
                "The second column is an id (row number, assay id) to ignore")
      ->group(layout);
  command.add_option("--skip", o.layout.skip, "Skip this many lines before the header")
      ->check(kLineCount)
      ->type_name("N")
      ->group(layout);
  command
      .add_flag("--samples-in-rows", o.layout.samplesInRows,
                "One line per sample and one column per gene")
      ->group(layout);
  command
      .add_flag("--decimal-comma", o.layout.decimalComma,
                "Values are written with a decimal comma (19,002)")
      ->group(layout);
  addWells(command, o, words);

  const std::string values = "Values";
  command
      .add_option("--scale", words.scale,
                  "ct: a log scale (Ct, Cq, delta-Ct, log2 values; negative values allowed); "
                  "linear: positive quantities (relative quantities, counts, CPM, intensities), "
                  "taken to log2 where the measure needs it")
      ->check(CLI::IsMember({"ct", "linear"}).description(""))
      ->type_name("ct|linear")
      ->default_str("ct")
      ->group(values);

  const std::string scoring = "Scoring";
  // Read as text because a range such as 2-4 is not a number. parseSizes turns it into kMin and
  // kMax after the parse, so a malformed size is reported there and not by CLI11.
  command
      .add_option("-k,--size", words.sizes,
                  "Genes per combination: N, or a range N-M scored size by size")
      ->type_name("N|N-M")
      ->default_str("1")
      ->group(scoring);
  // The lower bound is 1, so a request for no rows is refused. The upper bound is kMaxTopRows.
  command.add_option("--top", o.top, "Report the N best of each size, best first")
      ->check(CLI::Range(std::size_t{1}, kMaxTopRows).description(""))
      ->type_name("N")
      ->default_str("10")
      ->group(scoring);
  // 0 is accepted and means no bootstrap: checkCommandOptions sees a conflict with --jackknife or
  // --all only when the count is above 0.
  command
      .add_option("--bootstrap", o.bootstrap,
                  "Score B resamples of the samples (drawn with replacement, within each group "
                  "where groups are given) and tell how often each gene and combination is first "
                  "and among the N best, and the spread of its rank")
      ->check(CLI::Range(0, 1'000'000).description(""))
      ->type_name("B")
      ->group(scoring);
  command
      .add_flag("--jackknife", o.jackknife,
                "Resample by leaving out one sample at a time (one resample per sample) instead")
      ->group(scoring);
  // No range is set here; the upper limit, kMaxResamplingSeed, is tested in checkCommandOptions.
  command.add_option("--seed", o.seed, "The seed of the bootstrap's draws")
      ->type_name("S")
      ->default_str(std::to_string(kDefaultResamplingSeed))
      ->group(scoring);
  command
      .add_flag("--all", o.all,
                "Write every row, in list order and the service interface's format, to -o FILE")
      ->group(scoring);
  command
      .add_option("--threads", o.threads,
                  "Threads (default: every core); at most " + std::to_string(kMaxThreads) +
                      ": scoring is bound by the cores, and each thread takes a stack")
      ->check(CLI::Range(1, kMaxThreads).description(""))
      ->type_name("N")
      ->group(scoring);
  // Bounded in MB from 1 to 1e9, with the NaN check beside the range for the same reason as in the
  // well options.
  command.add_option("--memory", o.memoryMb, "Memory for one batch in MB (default: available)")
      ->check(kNotNaN)
      ->check(CLI::Range(1.0, 1.0e9).description(""))
      ->type_name("MB")
      ->group(scoring);

  const std::string output = "Output";
  // An option bound to a list would otherwise go on taking the arguments that follow it. With one
  // value per -o, in "-o out.tsv data.tsv" the second name is left for TABLE.
  command
      .add_option("-o,--output", o.outputs,
                  "Write the results to FILE; several -o write several files from one run, each "
                  "in --format or by its extension (.tsv, .csv, .json, .txt: the aligned table; "
                  "TSV otherwise)")
      ->allow_extra_args(false)
      ->type_name("FILE")
      ->group(output);
  command
      .add_option("--format", words.format,
                  "table, tsv, csv or json (default: an aligned table on a terminal, TSV "
                  "otherwise)")
      ->check(CLI::IsMember({"table", "tsv", "csv", "json"}).description(""))
      ->type_name("table|tsv|csv|json")
      ->group(output);
  command.add_flag("--progress", o.progress, "Show progress also when stderr is not a terminal")
      ->group(output);
  command.add_flag("-q,--quiet", o.quiet, "No progress and no summary (warnings still show)")
      ->group(output);
  command.add_flag("-v,--verbose", o.verbose, "List every dropped row in the summary")
      ->group(output);
  command.add_option("--timings", o.timings, "Write the timing records of every stage to FILE")
      ->type_name("FILE")
      ->group(output);
  command
      .add_option("--report", o.report,
                  "Write a report with the plots of the study to FILE.html (one self-contained "
                  "page)")
      ->type_name("FILE.html")
      ->group(output);
}

}  // namespace

// With allMeasures set, the measure argument is ignored, so callers may pass whatever value it
// happens to hold.
const char* commandName(Measure measure, bool allMeasures) {
  return allMeasures ? kAllCommand : describe(measure).command;
}

const char* measureName(Measure measure, bool allMeasures) {
  return allMeasures ? kAllTitle : describe(measure).title;
}

bool isServiceCommandLine(int argc, const char* const* argv) {
  // No arguments at all, or a number in first place, selects the service interface without looking
  // further.
  if (argc < 2 || startsWithNumber(argv[1])) return true;
  // A first word that is exactly a subcommand's name is never taken for the service form, however
  // many arguments follow.
  for (const MeasureDescriptor& measure : kMeasureTable) {
    if (std::string_view(argv[1]) == measure.command) return false;
  }
  if (std::string_view(argv[1]) == kAllCommand) return false;
  if (std::string_view(argv[1]) == kTableCommand) return false;
  // What remains is a first word that is neither a number nor one of the names above. The service
  // form has nine required arguments, ALGO to METHOD, so argc must be at least 10 with the program
  // name. A shorter line, or one starting with a dash, goes to the subcommand parser, which can
  // explain what is wrong.
  return argc >= 10 && argv[1][0] != '-';
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  CommandOptions& o = line.options;
  CLI::App app(
      "normscan finds the most stable reference genes (normalisers) of an expression "
      "table: every gene, or every combination of k genes, scored with geNorm, "
      "NormFinder, BestKeeper or delta-Ct.",
      "normscan");
  app.set_version_flag("--version", versionText());
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  // Exactly one subcommand has to be given. The code after the parse relies on this when it takes
  // the front of get_subcommands without testing for an empty list.
  app.require_subcommand(1);
  app.footer(kPositionalForm);
  Words words;

  struct Command {
    Measure measure;
    bool all;
    const char* help;
  };
  // One row per scoring subcommand. In the last row the all flag decides the name and the options,
  // and its Measure is only a filler that still ends up in o.measure.
  const Command commands[] = {
      {Measure::GeNorm, false,
       "geNorm: the pairwise variation of log ratios and the stepwise elimination of the least "
       "stable gene"},
      {Measure::NormFinder, false,
       "NormFinder: a two-way model of the sample groups, variation within and shift between "
       "the groups"},
      {Measure::BestKeeper, false,
       "BestKeeper: the correlation with the BestKeeper index (the geometric mean of all genes), "
       "and its descriptive statistics"},
      {Measure::DeltaCt, false,
       "The comparative delta-Ct method: the mean standard deviation of a gene's delta-Ct "
       "against the others"},
      {Measure::GeNorm, true,
       "All four measures at once: each one's value and rank, a combined rank and their "
       "agreement"},
  };
  // Leads from the subcommand that CLI11 reports as chosen back to its row. The values point into
  // the commands array, which lives as long as this function.
  std::map<CLI::App*, const Command*> measures;
  // Each subcommand with --estimator has its own option object, though they all write to the same
  // word. They are collected so that the code after the parse can tell whether the user gave the
  // option.
  std::vector<const CLI::Option*> estimatorOptions;
  for (const Command& c : commands) {
    CLI::App* command = app.add_subcommand(commandName(c.measure, c.all), c.help);
    addCommon(*command, o, words);
    const bool all = c.all;
    // --fast is registered only where the measure's descriptor says it has a fast path, and for
    // the command that runs all measures. Elsewhere it is an unexpected argument and gets the
    // usual error.
    if (all || describe(c.measure).hasFast) {
      command
          ->add_flag("--fast", o.fast,
                     "Score every gene and combination from variances and covariances computed "
                     "once per run, in double precision: as accurate, many times faster; the "
                     "default is the service interface's arithmetic, bit for bit")
          ->group("Scoring");
    }
    if (all || c.measure == Measure::GeNorm) {
      command
          ->add_option("--v-cutoff", o.vCutoff,
                       "geNorm: the pairwise variation V(n/n+1) below which n genes are enough")
          ->check(kNotNaN)
          ->check(CLI::Range(0.0, 1e9).description(""))
          ->type_name("V")
          ->default_str("0.15")
          ->group("geNorm");
    }
    {
      // NormFinder models the groups; every other measure takes them only to
      // draw each bootstrap resample within each group.
      const bool modelled = all || c.measure == Measure::NormFinder;
      // Added to the help of both group options, so that users of a measure without a group model
      // learn that groups change only how the resamples are drawn.
      const std::string use =
          modelled ? "" : "; for this measure they only stratify the --bootstrap resamples";
      auto* groups = command->add_option(
          "--groups", o.groups,
          "The group of each sample, one character per sample in table order (00001111)" + use);
      auto* sheet = command->add_option(
          "--groups-file", o.groupsFile,
          "A sheet of sample name and group label, one sample per line (tab, comma or "
          "semicolon separated)" +
              use);
      groups->type_name("CHARS")->check(kNotEmpty);
      sheet->type_name("FILE");
      const std::string heading = modelled ? "NormFinder (groups default: one group)"
                                           : "Groups (default: none; they stratify resamples)";
      // The two sources of groups exclude each other, so giving both is already a parse error and
      // later code need not choose between them.
      groups->excludes(sheet)->group(heading);
      sheet->group(heading);
    }
    if (all || c.measure == Measure::NormFinder) {
      estimatorOptions.push_back(
          command
              ->add_option("--estimator", words.estimator,
                           "published: the bias-corrected estimator of the original method, in "
                           "double precision (single genes and pairs; larger combinations take the "
                           "service interface's); service: the estimator of the service interface "
                           "(default: an old name of service)")
              ->check(CLI::IsMember({"published", "service", "default"}).description(""))
              ->type_name("published|service")
              ->default_str("published")
              ->group("NormFinder (groups default: one group)"));
    }
    if (all || c.measure == Measure::BestKeeper) {
      command
          ->add_option("--sd-limit", o.sdLimit,
                       "BestKeeper: a gene whose SD (mean absolute deviation, Ct) is above it "
                       "is flagged inconsistent")
          ->check(kNotNaN)
          ->check(CLI::Range(0.0, 1e9).description(""))
          ->type_name("SD")
          ->default_str("1")
          ->group("BestKeeper");
      command
          ->add_flag("--exclude-inconsistent", o.excludeInconsistent,
                     "BestKeeper: leave the inconsistent genes out of the index, as the method "
                     "advises")
          ->group("BestKeeper");
    }
    measures[command] = &c;
  }
  CLI::App* tableCommand = app.add_subcommand(
      kTableCommand,
      "Write the genes x samples table every command would score (after replicates, roles and "
      "non-detects) as TSV, to check what was read");
  addCommon(*tableCommand, o, words);
  // The table command takes over the common options and then drops those that concern scoring or
  // reports. get_option throws for a name that is not registered, so an option renamed or removed
  // in addCommon must be changed in this list too.
  for (const char* name :
       {"--size", "--top", "--bootstrap", "--jackknife", "--seed", "--all", "--threads", "--memory",
        "--format", "--progress", "--timings", "--report"}) {
    tableCommand->remove_option(tableCommand->get_option(name));
  }
  tableCommand->get_option("--output")->description("Write the table to FILE (TSV)");
  // Listed with the others; the program starts the server before it
  // parses a command line.
  CLI::App* serveCommand = app.add_subcommand(
      kServeCommand,
      "Serve a web page and an HTTP API that run these commands as jobs, on this machine "
      "unless --host (normscan serve --help)");
  // Lets the server's own options through the parse. Without this they would end as unexpected
  // arguments, and the clearer message for serve further down would not be reached.
  serveCommand->allow_extras();

  // Tests the first word before CLI11 sees it, so that a misspelt command gets a message that
  // lists the commands. A first argument with a dash is an option of the program itself and is
  // left to the parser.
  if (argc >= 2 && argv[1][0] != '-') {
    bool known = false;
    for (const Command& c : commands)
      known = known || std::string_view(argv[1]) == commandName(c.measure, c.all);
    known = known || std::string_view(argv[1]) == kTableCommand ||
            std::string_view(argv[1]) == kServeCommand;
    if (!known) {
      line.action = CommandLine::Action::UsageError;
      line.text =
          std::string("unknown command \"") + argv[1] +
          "\"; the commands are genorm, normfinder, bestkeeper, deltact, all, table and serve "
          "(normscan --help)";
      return line;
    }
  }
  // CLI11 signals help and version requests by exceptions that derive from ParseError, as
  // ExtrasError does. The specific handlers must stay ahead of the general one, or a request for
  // help would be reported as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    line.action = CommandLine::Action::Print;
    line.text = app.help();
    return line;
  } catch (const CLI::CallForAllHelp&) {
    line.action = CommandLine::Action::Print;
    line.text = app.help("", CLI::AppFormatMode::All);
    return line;
  } catch (const CLI::CallForVersion&) {
    line.action = CommandLine::Action::Print;
    line.text = versionText() + "\n";
    return line;
  } catch (const CLI::ExtrasError& error) {
    line.action = CommandLine::Action::UsageError;
    line.text = error.what();
    // Suggestions come from the options of the command in use, or of the program when the line
    // starts with an option. get_subcommand throws for an unknown name, which cannot happen here
    // because the first word was checked before the parse.
    const CLI::App* command = argc >= 2 && argv[1][0] != '-' ? app.get_subcommand(argv[1]) : &app;
    line.text += nearestOptions(*command, line.text);
    return line;
  } catch (const CLI::ParseError& error) {
    line.action = CommandLine::Action::UsageError;
    line.text = error.what();
    return line;
  }
  if (app.get_subcommands().front() == serveCommand) {
    line.action = CommandLine::Action::UsageError;
    line.text = "serve: the server takes its own command line (normscan serve --help)";
    return line;
  }
  if (app.get_subcommands().front() == tableCommand) {
    // For the table command o.measure and o.allMeasures keep their initial values; tableOnly is
    // what marks the run.
    o.tableOnly = true;
  } else {
    const Command* chosen = measures.at(app.get_subcommands().front());
    o.measure = chosen->measure;
    o.allMeasures = chosen->all;
  }
  if (!o.tables.empty()) o.table = o.tables.front();
  o.commandLine = "normscan";
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    // An argument that is empty or holds a blank, a quote, a backslash, a dollar sign or a
    // backtick is put in single quotes in the recorded command line. A path with a space so stays
    // visible as one argument, and an empty one shows as a pair of quotes.
    const bool plain =
        !argument.empty() && argument.find_first_of(" \t'\"\\$`") == std::string_view::npos;
    o.commandLine += plain ? " " + std::string(argument) : " '" + std::string(argument) + "'";
  }
  // From here on the words are turned into typed options. A failure returns at once, so after a
  // usage error the options may be only partly filled and are not meant to be run.
  if (!parseSizes(words.sizes, o.kMin, o.kMax)) {
    line.action = CommandLine::Action::UsageError;
    line.text = "-k: expected N or a range N-M of sizes from 1, got \"" + words.sizes + "\"";
    return line;
  }
  // The membership check has already refused other words, so the last branch is reached only when
  // --sep was not given. The shape and format chains below fall through to Detect and Auto in the
  // same way.
  o.layout.separator = words.separator == "tab"         ? Separator::Tab
                       : words.separator == "comma"     ? Separator::Comma
                       : words.separator == "semicolon" ? Separator::Semicolon
                                                        : Separator::Detect;
  o.scale = words.scale == "linear" ? Scale::Linear : Scale::Ct;
  o.wells.shape = words.shape == "wide"   ? TableShape::Wide
                  : words.shape == "long" ? TableShape::Long
                                          : TableShape::Detect;
  o.wells.replicates =
      words.replicates == "median" ? ReplicateSummary::Median : ReplicateSummary::Mean;
  if (!parseNonDetects(words.nonDetects, o.wells)) {
    line.action = CommandLine::Action::UsageError;
    line.text =
        "--non-detects: expected drop-gene, drop-sample or cq=VALUE (a Cq such as "
        "cq=40), got " +
        quote(words.nonDetects);
    return line;
  }
  // Both service and its old name default take the second branch; the old name gets a warning a
  // few lines on.
  o.estimator = words.estimator == "published" ? Estimator::Published : Estimator::Service;
  for (const CLI::Option* option : estimatorOptions) {
    // True only if the user wrote --estimator published. The word starts as published, so its
    // value alone cannot tell a request from the default; the option's count can. Options of
    // subcommands that were not chosen have a count of 0 and change nothing.
    o.publishedOnly =
        o.publishedOnly || (option->count() > 0 && o.estimator == Estimator::Published);
  }
  if (words.estimator == "default") {
    o.warnings.push_back(
        "--estimator default: an old name of --estimator service, the service interface's "
        "estimator; the default is now the published one");
  }
  o.format = words.format == "table"  ? OutputFormat::Table
             : words.format == "tsv"  ? OutputFormat::Tsv
             : words.format == "csv"  ? OutputFormat::Csv
             : words.format == "json" ? OutputFormat::Json
                                      : OutputFormat::Auto;
  // Comes last because it reads the mapped fields, such as kMin, kMax and format, and not the
  // words. An empty text means that no conflict was found, and the action then stays as it was.
  line.text = checkCommandOptions(o);
  if (!line.text.empty()) line.action = CommandLine::Action::UsageError;
  return line;
}

OutputFormat outputFormat(const CommandOptions& o, const std::string& path) {
  // An explicit --format applies to every output file, whatever its extension. Only without one
  // does the path decide, which lets one run write out.csv and out.json side by side.
  if (o.format != OutputFormat::Auto) return o.format;
  const auto endsWith = [&path](std::string_view end) {
    // The path must be longer than the extension, so a file named just .csv does not count as one.
    // The comparison is case-sensitive: OUT.CSV falls through to Auto, as does a path of "-".
    return path.size() > end.size() && path.compare(path.size() - end.size(), end.size(), end) == 0;
  };
  if (endsWith(".csv")) return OutputFormat::Csv;
  if (endsWith(".json")) return OutputFormat::Json;
  if (endsWith(".txt")) return OutputFormat::Table;
  if (endsWith(".tsv")) return OutputFormat::Tsv;
  return OutputFormat::Auto;
}

// Tests rules that span several options and returns the message of the first one broken, or an
// empty string. It reads nothing but the options object, so it works equally for options filled
// without a command line. When several rules are broken, the order of the tests decides which
// message appears.
std::string checkCommandOptions(const CommandOptions& o) {
  for (const std::string& table : o.tables) {
    if (table.empty()) return "TABLE: the path of the table is empty";
  }
  // A group column in the table and groups given on the command line would be two sources for the
  // same thing, so either form of the latter is refused beside it.
  if (!o.wells.groupColumn.empty() && (!o.groups.empty() || !o.groupsFile.empty())) {
    return "--group-column: the groups come from the file; leave out --groups and --groups-file";
  }
  // parseSizes sets both ends alike for a single size, so -k 3 passes and -k 2-3 does not.
  if (o.all && o.kMin != o.kMax) return "--all: writes one size at a time; give -k N, not a range";
  if (o.all && o.outputs.empty()) return "--all: needs -o FILE (or -o - for standard output)";
  if (o.all && o.outputs.size() > 1) return "--all: writes every row to one -o FILE";
  if (o.tableOnly && o.outputs.size() > 1) return "table: writes the table to one -o FILE";
  // Explicit TSV passes because it agrees with the tab-separated rows that --all writes; the other
  // formats are refused, not ignored.
  if (o.all && o.format != OutputFormat::Auto && o.format != OutputFormat::Tsv) {
    return "--all: writes the service interface's tab-separated rows; --format does not apply";
  }
  if (o.bootstrap > 0 && o.jackknife) return "--bootstrap and --jackknife: one or the other";
  if (o.seed > kMaxResamplingSeed) return "--seed: 0 to " + std::to_string(kMaxResamplingSeed);
  if (o.all && (o.bootstrap > 0 || o.jackknife)) {
    return "--all: resampling ranks the N best of each resample; use --top";
  }
  if (o.quiet && o.verbose) return "--quiet and --verbose: choose one";
  // Reached only when a single size and a single output were given with --all, since those cases
  // return earlier.
  if (o.all && o.allMeasures) {
    return "--all: the combined ranking needs every combination's ranks; use --top";
  }
  return "";
}

}  // namespace normscan

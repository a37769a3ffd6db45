// The commands for people through the real binary: mistakes and their exit
// statuses, the N best against a full sort of every row, the same numbers
// as the service interface, the progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "numeric/format.hpp"
#include "random_table.hpp"
#include "seed.hpp"

namespace normscan::test {
namespace {

const char* const kTable = kPeoplesTable;

struct MistakeCase {
  std::vector<std::string> args;  // "T" stands for the table's path
  int status;
  std::string message;  // the start of standard error
};

TEST(Commands, MistakesHaveOneLineAndTheirExitStatus) {
  TempDir dir;
  const std::string table = dir.write("t.tsv", kTable);
  dir.write("comma.tsv", "Gene\tS1\tS2\nA\t19,0020131\t2\nB\t3\t4\n");
  dir.write("one.tsv", "Gene\tS1\tS2\nA\t1\t2\nB\tNA\t4\n");
  dir.write("low.tsv", "Gene\tS1\tS2\nA\t0.5\t2\nB\t3\t4\n");
  dir.write("quote.tsv", "Gene\tS1\tS2\nA\t1\t2\n\"B\t3\t4\nC\t5\t6\n");
  dir.write("sign.tsv", "Gene\tS1\tS2\nA\t1\t2\nB\t3\t+-5\n");
  dir.write("linefeed.tsv", "Gene\tS1\tS2\nA\t1\t2\nB\t\"3\n4\"\t5\n");
  const std::string body = std::string(kTable).substr(std::string(kTable).find('\n') + 1);
  dir.write("twice.tsv", "Gene\tS1\tS2\tS1\tS3\n" + body);
  dir.write("groups.tsv", "S1\ta\nS2\ta\nS3\tb\n");
  dir.write("dup.csv", "Well,Sample,Target,Cq\nA1,S1,A,20\nA1,S1,A,20\n");
  dir.write("p1.csv", "Sample,Target,Cq\nS1,A,20\nS2,A,21\n");
  dir.write("p2.csv", "Sample,Target,Cq\nS1,B,20\nS2,B,21\n");
  mkfifo(dir.file("fifo").c_str(), 0644);
  const MistakeCase cases[] = {
      {{"genorm"}, 2, "normscan: TABLE is required\n"},
      {{"genorm", "T", "--top", "0"}, 2, "normscan: --top: "},
      {{"genorm", "T", "-k", "3-1"}, 2, "normscan: -k: expected N or a range N-M"},
      {{"genorm", "T", "--scale", "log"}, 2, "normscan: --scale: "},
      {{"genorm", "T", "--all"}, 2, "normscan: --all: needs -o FILE"},
      {{"genorm", "T", "--all", "-k", "1-2", "-o", "x"}, 2, "normscan: --all: writes one size"},
      {{"genorm", "T", "--all", "-o", "x", "-o", "y"},
       2,
       "normscan: --all: writes every row to one"},
      {{"genorm", "T", "-o", "r.tsv", "-o", "./r.tsv"},
       1,
       "normscan: error: -o ./r.tsv: is also the file of -o\n"},
      {{"genrom", "T"}, 2, "normscan: unknown command \"genrom\""},
      {{"genorm", ""}, 2, "normscan: TABLE: the path of the table is empty\n"},
      {{"all", "T", "--memory", "nan"}, 2, "normscan: --memory: expected a number, got nan\n"},
      {{"normfinder", "T", "--groups", "01", "--groups-file", "g"}, 2, "normscan: --groups"},
      {{"genorm", "missing.tsv"}, 1, "normscan: error: missing.tsv: No such file or directory\n"},
      {{"genorm", "fifo"}, 1, "normscan: error: fifo: not a regular file\n"},
      {{"genorm", "comma.tsv"},
       1,
       "normscan: error: comma.tsv:2:2: \"19,0020131\" is not a number (decimal comma? use "
       "--decimal-comma)\n"},
      {{"genorm", "one.tsv"}, 1, "normscan: error: one.tsv: 1 of 2 genes left"},
      {{"genorm", "T", "-k", "5"}, 1, "normscan: error: -k 5: the table has 4 genes"},
      {{"normfinder", "T", "--groups", "001"},
       1,
       "normscan: error: --groups: has 3 characters for 4 samples"},
      {{"genorm", "T", "--groups", "001", "--bootstrap", "5"},
       1,
       "normscan: error: --groups: has 3 characters for 4 samples"},
      {{"normfinder", "T", "--groups", "0001"},
       1,
       "normscan: error: group \"1\" has 1 sample; NormFinder needs at least 2"},
      {{"normfinder", "T", "--groups", ""}, 2, "normscan: --groups: is empty; give one character"},
      {{"genorm", "T", "--skip", "-1"},
       2,
       "normscan: --skip: expected a number of lines, 0 or more, got \"-1\"\n"},
      {{"genorm", "quote.tsv"},
       1,
       "normscan: error: quote.tsv:3: a quote opened on this line is never closed\n"},
      {{"genorm", "sign.tsv"}, 1, "normscan: error: sign.tsv:3:3: \"+-5\" is not a number\n"},
      {{"genorm", "linefeed.tsv"},
       1,
       "normscan: error: linefeed.tsv:3:2: \"3\\n4\" is not a number\n"},
      {{"genorm", "one.tsv", "--quiet"},
       1,
       "normscan: error: one.tsv: 1 of 2 genes left with complete values; the measures need at "
       "least 2 (dropped: B with a missing value)\n"},
      {{"genorm", "T", "--topp", "5"},
       2,
       "normscan: The following argument was not expected: --topp (did you mean --top?)\n"},
      {{"normfinder", "T", "--group=0011"},
       2,
       "normscan: The following argument was not expected: --group=0011 (did you mean "
       "--groups?)\n"},
      {{"genorm", "T", "--sise", "2", "--quiett"},
       2,
       "normscan: The following arguments were not expected: --quiett --sise (did you mean "
       "--size for --sise, --quiet for --quiett?)\n"},
      {{"bestkeeper", "T", "--fats", "--sd-limti", "2"},
       2,
       "normscan: The following arguments were not expected: --sd-limti --fats (did you mean "
       "--fast for --fats, --sd-limit for --sd-limti?)\n"},
      {{"genorm", "T", "--x"}, 2, "normscan: The following argument was not expected: --x\n"},
      {{"genorm", "T", "--unheard-of"},
       2,
       "normscan: The following argument was not expected: --unheard-of\n"},
      {{"bestkeeper", "T", "--exclude-inconsistent", "--sd-limit", "0.1"},
       1,
       "normscan: error: --exclude-inconsistent: every gene's SD is above --sd-limit 0.1"},
      {{"all", "T", "--exclude-inconsistent", "--sd-limit", "0.1", "-k", "2"},
       1,
       "normscan: error: --exclude-inconsistent: every gene's SD is above --sd-limit 0.1"},
      {{"genorm", "T", "--non-detects", "cq"},
       2,
       "normscan: --non-detects: expected drop-gene, drop-sample or cq=VALUE"},
      {{"normfinder", "T", "--group-column", "G", "--groups", "01"},
       2,
       "normscan: --group-column: the groups come from the file"},
      {{"genorm", "dup.csv"}, 1, "normscan: error: dup.csv:3:1: well \"A1\" holds sample"},
      {{"genorm", "p1.csv", "p2.csv"}, 1, "normscan: error: p1.csv:1: shares no target"},
      {{"genorm", "T", "p1.csv"}, 1, "normscan: error: "},
      {{"bestkeeper", "low.tsv", "--scale", "linear"},
       1,
       "normscan: error: BestKeeper's index is the geometric mean"},
  };
  for (const MistakeCase& c : cases) {
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "T") a = table;
    }
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const RunOutput run = runNormscan(dir, args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fileExists(dir.file("lock")));
  }
  // A warning is never hidden, also under --quiet: the repeated sample name,
  // then the error it leads to.
  const RunOutput twice =
      runNormscan(dir, {"normfinder", "twice.tsv", "--groups-file", "groups.tsv", "--quiet"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(lines(twice.err),
            (std::vector<std::string>{
                "normscan: warning: the sample name \"S1\" is given to 2 samples (1 and 3)",
                "normscan: error: groups.tsv: samples 1 and 3 of the table are both named \"S1\": "
                "a sheet cannot tell them apart (rename them, or give --groups)"}));
}

// The measures without groups of their own take --groups and --groups-file
// alike to draw each bootstrap resample within each group, and change
// nothing else with them.
TEST(Commands, GroupsStratifyTheResamplesOfEveryMeasure) {
  TempDir dir;
  const std::string table = dir.write("t.tsv", kTable);
  dir.write("g.tsv", "sample\tgroup\nS1\t1\nS2\t1\nS3\t0\nS4\t0\n");
  for (const char* command : {"genorm", "bestkeeper", "deltact"}) {
    SCOPED_TRACE(command);
    const auto run = [&](std::vector<std::string> more) {
      std::vector<std::string> args = {command, table, "-q", "--format", "json"};
      args.insert(args.end(), more.begin(), more.end());
      const RunOutput out = runNormscan(dir, args);
      EXPECT_EQ(out.status, 0) << out.err;
      return out;
    };
    const RunOutput chars = run({"--bootstrap", "40", "--groups", "1100"});
    const RunOutput sheet = run({"--bootstrap", "40", "--groups-file", "g.tsv"});
    const RunOutput none = run({"--bootstrap", "40"});
    EXPECT_EQ(chars.out, sheet.out);
    EXPECT_EQ(chars.err, "");
    EXPECT_NE(chars.out.find("\"stratified\":true"), std::string::npos) << chars.out;
    EXPECT_NE(none.out.find("\"stratified\":false"), std::string::npos) << none.out;
    EXPECT_NE(chars.out.substr(chars.out.find("\"resampling\"")),
              none.out.substr(none.out.find("\"resampling\"")));
    // Without --bootstrap they change nothing, which a warning says.
    const RunOutput unused = runNormscan(dir, {command, table, "-q", "--groups", "1100"});
    EXPECT_EQ(unused.status, 0);
    EXPECT_EQ(unused.out, runNormscan(dir, {command, table, "-q"}).out);
    EXPECT_EQ(lines(unused.err).size(), 1u) << unused.err;
    EXPECT_NE(unused.err.find("--groups: "), std::string::npos) << unused.err;
  }
}

TEST(Commands, HelpVersionAndTheResultsWithNoSideChannel) {
  TempDir dir;
  const std::string table = dir.write("t.tsv", kTable);
  const RunOutput help = runNormscan(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* word : {"genorm", "normfinder", "bestkeeper", "normscan ALGO K TABLE"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const RunOutput version = runNormscan(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("normscan ", 0), 0u) << version.out;

  // Not a terminal: TSV on standard output, the summary on standard error.
  const RunOutput run = runNormscan(dir, {"bestkeeper", table, "--top", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out).size(), 3u);
  // BestKeeper's descriptive statistics beside each gene's score.
  EXPECT_EQ(lines(run.out)[0],
            "rank\tgene\tstability\tn\tgm\tam\tmin\tmax\tsd\tcv\tmin_fold\tmax_fold\tsd_fold\tr\t"
            "r2\tslope\tintercept\tp\tinconsistent\tnote");
  EXPECT_NE(run.err.find("  genes     4 read, 4 kept\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\r"), std::string::npos) << "no progress line off a terminal";
  // No lock file, error log or meta log without an option asking for one.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"t.tsv"});

  // -o, --format, --quiet and --timings.
  const RunOutput json = runNormscan(dir, {"genorm", table, "-k", "2", "--format", "json", "-o",
                                           "r.json", "--quiet", "--timings", "meta.log"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  const std::string text = readFile(dir.file("r.json"));
  EXPECT_NE(text.find("\"results\":[{\"k\":2,\"rank\":1,\"genes\":["), std::string::npos) << text;
  const std::string meta = readFile(dir.file("meta.log"));
  for (const char* stage :
       {"time\tfileread\t", "time\talgorithmSingle\t", "time\tkernel0\t", "time\ttotal\t"}) {
    EXPECT_NE(meta.find(stage), std::string::npos) << stage << "\n" << meta;
  }
  const RunOutput csv = runNormscan(dir, {"normfinder", table, "--format", "csv", "-q"});
  EXPECT_EQ(lines(csv.out)[0], "rank,gene,stability,intragroup,intergroup all,note");
}

// Several -o: one run writes each file as the run for it alone would, in
// --format or by the file's extension.
TEST(Commands, SeveralOutputsOfOneRunEqualSeparateRuns) {
  TempDir dir;
  const std::string table = dir.write("t.tsv", kTable);
  const std::vector<std::string> run = {"normfinder", table, "-k", "1-2", "--groups", "0011", "-q"};
  std::vector<std::string> once = run;
  for (const char* file : {"r.tsv", "r.csv", "r.json", "r.txt", "r.out"}) {
    once.insert(once.end(), {"-o", file});
  }
  ASSERT_EQ(runNormscan(dir, once).status, 0);
  const std::pair<const char*, const char*> formats[] = {
      {"r.tsv", "tsv"}, {"r.csv", "csv"}, {"r.json", "json"}, {"r.txt", "table"}, {"r.out", "tsv"}};
  for (const auto& [file, format] : formats) {
    std::vector<std::string> alone = run;
    alone.insert(alone.end(), {"--format", format, "-o", "alone"});
    ASSERT_EQ(runNormscan(dir, alone).status, 0) << format;
    EXPECT_EQ(readFile(dir.file(file)), readFile(dir.file("alone"))) << file;
  }
  // --format given: every file in it, whatever its name.
  std::vector<std::string> csv = run;
  csv.insert(csv.end(), {"--format", "csv", "-o", "c.json", "-o", "c.tsv"});
  ASSERT_EQ(runNormscan(dir, csv).status, 0);
  EXPECT_EQ(readFile(dir.file("c.json")), readFile(dir.file("r.csv")));
  EXPECT_EQ(readFile(dir.file("c.tsv")), readFile(dir.file("r.csv")));
}

// The rows of a result file written with --all: name, ranking, stability.
struct Row {
  std::string name;
  double ranking = 0.0;
  double stability = 0.0;
  std::size_t index = 0;
};

std::vector<Row> allRows(const std::string& text, int k) {
  std::vector<Row> rows;
  const std::vector<std::string> all = lines(text);
  for (std::size_t i = 1; i < all.size(); ++i) {
    std::istringstream fields(all[i]);
    Row row;
    std::getline(fields, row.name, '\t');
    std::string a, b;
    std::getline(fields, a, '\t');
    std::getline(fields, b, '\t');
    row.ranking = k == 1 ? 0.0 : std::strtod(a.c_str(), nullptr);
    row.stability = std::strtod((k == 1 ? a : b).c_str(), nullptr);
    row.index = i - 1;
    rows.push_back(row);
  }
  return rows;
}

TEST(Commands, TheBestRowsAreTheHeadOfAFullSort) {
  const Seed seed(31);
  std::mt19937 rng(seed.value());
  TempDir dir;
  // Values on a coarse grid (ties), copies of genes, and a constant gene
  // (no BestKeeper score: ranked last).
  TableSpec spec;
  spec.genes = 13;
  spec.samples = 6;
  spec.grid = 12;
  spec.copies = true;
  spec.plants = {{Plant::Constant, 4}};
  const std::vector<float> values = randomTable(rng, spec);
  const std::string table = dir.write("t.tsv", tableText(values, spec.genes, spec.samples));
  constexpr int kTop = 25;
  for (const char* measure : {"genorm", "normfinder", "bestkeeper"}) {
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE(std::string(measure) + " k " + std::to_string(k));
      const std::vector<std::string> common = {measure,       table, "--skip",          "2",
                                               "--id-column", "-k",  std::to_string(k), "-q"};
      std::vector<std::string> every = common;
      every.insert(every.end(), {"--all", "-o", "all.tsv"});
      ASSERT_EQ(runNormscan(dir, every).status, 0);
      std::vector<Row> rows = allRows(readFile(dir.file("all.tsv")), k);
      std::vector<std::string> top = common;
      top.insert(top.end(), {"--top", std::to_string(kTop)});
      const RunOutput best = runNormscan(dir, top);
      ASSERT_EQ(best.status, 0) << best.err;

      const bool genorm = std::string(measure) == "genorm";
      if (genorm && k == 1) {
        std::reverse(rows.begin(), rows.end());  // the elimination, least stable first
      } else {
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
          const bool aNan = std::isnan(a.stability), bNan = std::isnan(b.stability);
          if (aNan != bNan) return bNan;
          if (genorm && a.ranking != b.ranking) return a.ranking < b.ranking;
          if (!aNan && a.stability != b.stability) return a.stability < b.stability;
          return a.index < b.index;
        });
      }
      // The file of every row prints six digits: rows whose printed scores
      // tie may come in either order. So the best rows' scores, cut to six
      // digits, must be those of the full sort, row by row, and within each
      // run of equal printed scores the same genes (all of them, but for the
      // run cut off at the end).
      const std::vector<std::string> got = lines(best.out);
      ASSERT_EQ(got.size(), std::min<std::size_t>(kTop, rows.size()) + 1);
      const auto sixDigits = [](double value) {
        return std::isnan(value) ? std::string("NA") : numberText(value);
      };
      // A TSV score, read as the float it is where it is one's text.
      const auto readBack = [&](const std::string& field) {
        if (field == "NA") return std::string("NA");
        const float single = std::strtof(field.c_str(), nullptr);
        return sixDigits(shortestText(single) == field ? double(single)
                                                       : std::strtod(field.c_str(), nullptr));
      };
      const auto key = [&](const Row& row) {
        return sixDigits(row.stability) + (genorm ? "/" + sixDigits(row.ranking) : "");
      };
      std::vector<std::pair<std::string, std::string>> selected;  // key, name
      for (std::size_t i = 1; i < got.size(); ++i) {
        std::vector<std::string> f;
        std::istringstream fields(got[i]);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        ASSERT_GE(f.size(), 3u);
        const std::string printed =
            readBack(f[2]) + (genorm ? "/" + (k == 1 ? "0" : readBack(f[3])) : "");
        selected.emplace_back(printed, f[1]);
      }
      for (std::size_t i = 0; i < selected.size(); ++i) {
        EXPECT_EQ(selected[i].first, key(rows[i])) << "row " << i + 1;
      }
      for (std::size_t i = 0; i < selected.size();) {
        std::size_t end = i;
        std::vector<std::string> mine, theirs;
        while (end < selected.size() && selected[end].first == selected[i].first) {
          mine.push_back(selected[end++].second);
        }
        for (const Row& row : rows) {
          if (key(row) == selected[i].first) theirs.push_back(row.name);
        }
        std::sort(mine.begin(), mine.end());
        std::sort(theirs.begin(), theirs.end());
        if (end < selected.size()) {
          EXPECT_EQ(mine, theirs) << "the rows scored " << selected[i].first;
        } else {
          EXPECT_TRUE(std::includes(theirs.begin(), theirs.end(), mine.begin(), mine.end()));
        }
        i = end;
      }
    }
  }
}

// The command for people that writes what the service interface's run of
// algorithm, method and k writes, to people.tsv: a table in its layout,
// every row.
std::vector<std::string> everyRowArgs(int algorithm, const std::string& table, int method, int k,
                                      const std::string& groups) {
  const char* command[] = {"genorm", "normfinder", "bestkeeper"};
  std::vector<std::string> args = {command[algorithm - 1],
                                   table,
                                   "--skip",
                                   "2",
                                   "--id-column",
                                   "--scale",
                                   method == 1 ? "ct" : "linear",
                                   "-k",
                                   std::to_string(k),
                                   "--all",
                                   "-o",
                                   "people.tsv",
                                   "-q"};
  if (!groups.empty()) args.insert(args.end(), {"--groups", groups, "--estimator", "service"});
  return args;
}

// geNorm's single genes in every row of the command for people: the
// published mean M of the set each gene left, where the service interface
// writes M (n - 1) / n of the same elimination; the last two share it.
void expectPublishedM(const std::string& people, const std::string& service) {
  const std::vector<std::string> a = lines(people), b = lines(service);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_GE(a.size(), 3u);
  const std::size_t genes = a.size() - 1;
  std::vector<std::string> lastA, lastB;
  for (std::size_t i = 1; i < a.size(); ++i) {
    const std::size_t tab = a[i].rfind('\t'), tabB = b[i].rfind('\t');
    const double left = static_cast<double>(std::max<std::size_t>(genes - (i - 1), 2));
    const double m = std::stod(a[i].substr(tab + 1)), working = std::stod(b[i].substr(tabB + 1));
    EXPECT_NEAR(m, working * left / (left - 1), 3e-5 * m) << a[i] << " / " << b[i];
    if (i + 2 > genes) {
      lastA.push_back(a[i].substr(0, tab));
      lastB.push_back(b[i].substr(0, tabB));
    } else {
      EXPECT_EQ(a[i].substr(0, tab), b[i].substr(0, tabB));
    }
  }
  std::sort(lastA.begin(), lastA.end());
  std::sort(lastB.begin(), lastB.end());
  EXPECT_EQ(lastA, lastB);
}

// Whether the commands score what the service interface scores: on linear
// values geNorm's combinations and BestKeeper take geometric means of the
// quantities (tests/study/log_scale_test.cpp), the service interface
// arithmetic ones.
bool sameDefinition(int algorithm, int method, int k) {
  return method == 1 || algorithm == 2 || (algorithm == 1 && k == 1);
}

TEST(Commands, GiveTheServiceInterfacesNumbers) {
  const Seed seed(32);
  std::mt19937 rng(seed.value());
  for (const int method : {1, 2}) {
    TempDir dir;
    TableSpec spec;
    spec.genes = 11;
    spec.samples = 8;
    spec.scale = method == 1 ? Scale::Ct : Scale::Linear;
    const std::string table =
        dir.write("t.tsv", tableText(randomTable(rng, spec), spec.genes, spec.samples));
    for (int algorithm = 1; algorithm <= 3; ++algorithm) {
      for (int k = 1; k <= 2; ++k) {
        if (!sameDefinition(algorithm, method, k)) continue;
        SCOPED_TRACE("method " + std::to_string(method) + " algorithm " +
                     std::to_string(algorithm) + " k " + std::to_string(k));
        const std::string groups = "00001111";
        ASSERT_EQ(runNormscan(dir, standardArgs(dir, algorithm, k, table, spec.genes, spec.samples,
                                                method, algorithm == 2 ? groups : ""))
                      .status,
                  0);
        const std::vector<std::string> args =
            everyRowArgs(algorithm, table, method, k, algorithm == 2 ? groups : "");
        ASSERT_EQ(runNormscan(dir, args).status, 0);
        if (algorithm == 1 && k == 1) {
          expectPublishedM(readFile(dir.file("people.tsv")), readFile(dir.file("out.tsv")));
          continue;
        }
        EXPECT_EQ(readFile(dir.file("people.tsv")), readFile(dir.file("out.tsv")));
      }
    }
  }
}

// Runs the binary with standard error on a pseudo-terminal and standard
// output on a pipe; returns what each received.
struct TerminalRun {
  int status = -1;
  std::string terminal;
  std::string out;
};

TerminalRun runOnTerminal(const TempDir& dir, const std::vector<std::string>& args) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int outFds[2];
  EXPECT_EQ(pipe(outFds), 0);
  std::vector<std::string> argvText = {NORMSCAN_BINARY};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, STDERR_FILENO);
    dup2(outFds[1], STDOUT_FILENO);
    for (const int fd : {master, slave, outFds[0], outFds[1]}) close(fd);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    execv(NORMSCAN_BINARY, argv.data());
    _exit(127);
  }
  close(slave);
  close(outFds[1]);
  TerminalRun run;
  char buffer[4096];
  // The terminal first (the progress line), until the child closes it.
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    run.terminal.append(buffer, static_cast<std::size_t>(got));
  }
  for (;;) {
    const ssize_t got = read(outFds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    run.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(master);
  close(outFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(Commands, ProgressOnATerminalOnlyAndClearedAtTheEnd) {
  const Seed seed(33);
  std::mt19937 rng(seed.value());
  TempDir dir;
  TableSpec spec;
  spec.genes = 150;
  spec.samples = 20;
  const std::string table =
      dir.write("t.tsv", tableText(randomTable(rng, spec), spec.genes, spec.samples));
  // geNorm on one thread: a second or more of scoring, several updates.
  const std::vector<std::string> args = {
      "genorm", table, "--skip", "2", "--id-column", "-k", "3", "--threads", "1", "--top", "3"};
  const TerminalRun run = runOnTerminal(dir, args);
  ASSERT_EQ(run.status, 0) << run.terminal;
  EXPECT_NE(run.terminal.find(" / 551,300 combinations"), std::string::npos) << run.terminal;
  EXPECT_NE(run.terminal.find(" left\033[K"), std::string::npos) << run.terminal;
  // Cleared at the end: the last thing on the terminal is an erased line.
  ASSERT_GE(run.terminal.size(), 4u);
  EXPECT_EQ(run.terminal.substr(run.terminal.size() - 4), "\r\033[K");
  EXPECT_EQ(run.out.find("combinations"), std::string::npos) << "nothing of it on stdout";
  EXPECT_EQ(lines(run.out).size(), 4u);

  std::vector<std::string> quiet = args;
  quiet.push_back("--quiet");
  const TerminalRun silent = runOnTerminal(dir, quiet);
  ASSERT_EQ(silent.status, 0);
  EXPECT_EQ(silent.terminal, "");

  // Resamples: the one being scored of all of them, on the same line.
  const std::vector<std::string> resampling = {
      "genorm",    table, "--skip", "2", "--id-column", "-k", "2",
      "--threads", "1",   "--top",  "3", "--bootstrap", "60"};
  const TerminalRun resampled = runOnTerminal(dir, resampling);
  ASSERT_EQ(resampled.status, 0) << resampled.terminal;
  EXPECT_NE(resampled.terminal.find("genorm: resample "), std::string::npos) << resampled.terminal;
  EXPECT_NE(resampled.terminal.find(" of 60 ("), std::string::npos) << resampled.terminal;
  EXPECT_EQ(resampled.terminal.substr(resampled.terminal.size() - 4), "\r\033[K");
  EXPECT_EQ(resampled.out.find("resample"), std::string::npos) << "nothing of it on stdout";
  std::vector<std::string> quietResampling = resampling;
  quietResampling.push_back("-q");
  EXPECT_EQ(runOnTerminal(dir, quietResampling).terminal, "");
}

// The tables of the workplace's data folder, when it is there: every
// command gives the service interface's rows where both keep the same genes.
TEST(Commands, SharedDataGivesTheServiceInterfacesNumbers) {
  const std::string data = std::string(NORMSCAN_SOURCE_DIR) + "/../shared/data";
  if (!fileExists(data + "/datasets.tsv")) GTEST_SKIP() << "no " << data;
  const std::vector<std::string> sheet = lines(readFile(data + "/datasets.tsv"));
  int compared = 0;
  for (std::size_t i = 1; i < sheet.size(); ++i) {
    std::vector<std::string> f;
    std::istringstream fields(sheet[i]);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    const std::string file = data + "/" + f[1];
    const std::string method = f[2];
    const std::string groups = f[7];
    const std::vector<std::string> text = lines(readFile(file));
    const int genes = static_cast<int>(text.size()) - 3;
    const int samples = static_cast<int>(std::count(text[2].begin(), text[2].end(), '\t')) - 1;
    TempDir dir;
    for (int algorithm = 1; algorithm <= 3; ++algorithm) {
      if (!sameDefinition(algorithm, std::stoi(method), 2)) continue;
      SCOPED_TRACE(f[0] + " algorithm " + std::to_string(algorithm));
      const RunOutput service =
          runNormscan(dir, standardArgs(dir, algorithm, 2, file, genes, samples, std::stoi(method),
                                        algorithm == 2 ? groups : ""));
      if (service.status != 0) continue;  // "Too few MiRs!": relative quantities
      const std::vector<std::string> args =
          everyRowArgs(algorithm, file, std::stoi(method), 2, algorithm == 2 ? groups : "");
      const RunOutput people = runNormscan(dir, args);
      const std::string expected = readFile(dir.file("out.tsv"));
      const std::string got = readFile(dir.file("people.tsv"));
      // Linear tables with values below 1 keep more genes here.
      if (people.status != 0 || lines(got).size() != lines(expected).size()) continue;
      EXPECT_EQ(got, expected);
      ++compared;
    }
  }
  EXPECT_GT(compared, 20);
}

}  // namespace
}  // namespace normscan::test

namespace normscan::test {
namespace {

// --fast scores from moments in double precision: the same best rows as the
// exact path where their scores are apart, each score within the exact
// path's single-precision error.
TEST(Commands, FastGivesTheSameBestRows) {
  const Seed seed(34);
  std::mt19937 rng(seed.value());
  TempDir dir;
  TableSpec spec;
  spec.genes = 40;
  spec.samples = 12;
  const std::string table =
      dir.write("t.tsv", tableText(randomTable(rng, spec), spec.genes, spec.samples));
  for (const char* measure : {"genorm", "normfinder", "bestkeeper"}) {
    SCOPED_TRACE(measure);
    const std::vector<std::string> args = {measure, table, "--skip", "2", "--id-column",
                                           "-k",    "2",   "--top",  "5", "-q"};
    std::vector<std::string> fast = args;
    fast.push_back("--fast");
    const RunOutput exact = runNormscan(dir, args);
    const RunOutput quick = runNormscan(dir, fast);
    ASSERT_EQ(exact.status, 0) << exact.err;
    ASSERT_EQ(quick.status, 0) << quick.err;
    const std::vector<std::string> a = lines(exact.out), b = lines(quick.out);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 1; i < a.size(); ++i) {
      std::vector<std::string> fa, fb;
      std::istringstream sa(a[i]), sb(b[i]);
      for (std::string f; std::getline(sa, f, '\t');) fa.push_back(f);
      for (std::string f; std::getline(sb, f, '\t');) fb.push_back(f);
      const double x = std::stod(fa[2]), y = std::stod(fb[2]);
      EXPECT_NEAR(x, y, 1e-3 * std::fabs(x)) << a[i] << " / " << b[i];
    }
  }
  // The published estimator scores single genes and pairs its own way, and
  // --fast the sizes above.
  const RunOutput mixed =
      runNormscan(dir, {"normfinder", table, "--skip", "2", "--id-column", "--fast", "--estimator",
                        "published", "-k", "1-3", "--top", "1", "--format", "json", "-q"});
  ASSERT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_NE(mixed.out.find("{\"k\":2,\"count\":780,\"estimator\":\"published\""), std::string::npos)
      << mixed.out;
  EXPECT_NE(mixed.out.find("{\"k\":3,\"count\":9880,\"estimator\":\"service\",\"definition\":"
                           "\"the service interface's estimator (the published one defines single "
                           "genes and pairs only); from moments in double precision"),
            std::string::npos)
      << mixed.out;
}

}  // namespace
}  // namespace normscan::test

namespace normscan::test {
namespace {

// geNorm's and delta-Ct's gene x gene tables (geNorm's single-precision
// table of its combinations, delta-Ct's pairwise deviations of single genes
// a triangle of doubles), and --fast's matrix of covariances, are refused
// with their size before they are built when the memory left to the
// process (here its address-space limit) cannot hold them. (geNorm's single
// genes alone go without their triangle then.)
TEST(Commands, AGeneMatrixTooLargeIsRefusedWithItsSize) {
  if (sanitizerBuild()) GTEST_SKIP() << "no address-space limit under the sanitizers";
  TempDir dir;
  std::string text = "Gene\tS1\tS2\tS3\n";
  for (int g = 0; g < 20000; ++g) {
    text += "G" + std::to_string(g) + "\t" + std::to_string(14 + g % 17) + "." +
            std::to_string(g % 997) + "\t2" + std::to_string(g % 10) + "\t3" +
            std::to_string(g % 7) + "." + std::to_string(g) + "\n";
  }
  const std::string table = dir.write("big.tsv", text);
  const std::string limit = std::string("ulimit -v 1000000; ") + kExecBinary;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"genorm", table, "-q", "-k", "2"},
       "normscan: error: geNorm: the gene x gene matrix of 20,000 genes takes 1.6 GB"},
      {{"deltact", table, "-q"},
       "normscan: error: delta-Ct: the gene x gene matrix of 20,000 genes takes 1.6 GB"},
      {{"bestkeeper", table, "-q", "--fast", "-k", "2"},
       "normscan: error: --fast: the gene x gene matrix of 20,000 genes takes 3.2 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const RunOutput run = runNormscan(dir, c.args, {}, limit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// A table of `genes` genes (G0, G1, ..) and four samples, values all apart.
std::string fourSampleTable(int genes) {
  std::string text = "Gene\tS1\tS2\tS3\tS4\n";
  for (int g = 0; g < genes; ++g) {
    text += "G" + std::to_string(g) + "\t2" + std::to_string(g % 10) + "." +
            std::to_string(g % 97) + "\t1" + std::to_string(g % 7) + ".5\t2" +
            std::to_string(g % 3) + "." + std::to_string(g % 89) + "\t22.0" +
            std::to_string(g % 13) + "\n";
  }
  return text;
}

// More threads than the cap is a usage error; threads the system cannot
// start (here for want of address space for their stacks), asked by
// --threads or OMP_NUM_THREADS, are a normscan error before any work, not
// the OpenMP runtime's exit or a crash.
TEST(Commands, ThreadsBeyondWhatCanRunAreRefused) {
  if (sanitizerBuild()) GTEST_SKIP() << "no address-space limit under the sanitizers";
  TempDir dir;
  const std::string table = dir.write("t.tsv", fourSampleTable(30));
  const std::string limit = std::string("ulimit -v 300000; ") + kExecBinary;
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string shell;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"genorm", table, "-k", "2", "-q", "--threads", "65536"},
       {},
       "",
       2,
       "normscan: --threads: Value 65536 not in range 1 to 4096"},
      {{"genorm", table, "-k", "2", "-q", "--threads", "200"},
       {},
       limit,
       1,
       "normscan: error: --threads 200: only "},
      {{"normfinder", table, "-k", "2", "-q"},
       {{"OMP_NUM_THREADS", "40000"}},
       limit,
       1,
       "normscan: error: threads: 4096: only "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunOutput run = runNormscan(dir, c.args, c.env, c.shell);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// What a run holds whatever its batches, beyond what an address-space
// limit leaves (the second thread's stack and malloc arena counted), stops
// it before any work and says so: the combined ranking of every pair of
// 2,000 genes (80 MB), and the N best rows kept on every thread.
TEST(Commands, APlanBeyondTheAddressSpaceIsRefusedUpFront) {
  if (sanitizerBuild()) GTEST_SKIP() << "no address-space limit under the sanitizers";
  TempDir dir;
  const std::string table = dir.write("t.tsv", fourSampleTable(2000));
  struct Case {
    std::vector<std::string> args;
    const char* kb;
    std::string message;
  };
  const std::string ranking =
      "normscan: error: all -k 2: ranking 1,999,000 combinations under four measures needs 80.0 "
      "MB (40 bytes each); the memory allowed is ";
  const Case cases[] = {
      {{"all", table, "-k", "2"}, "100000", ranking},
      {{"all", table, "-k", "2"}, "150000", ranking},
      // The ranking fits, its peak beside the scoring does not.
      {{"all", table, "-k", "2"},
       "200000",
       "normscan: error: all -k 2: ranking 1,999,000 combinations under four measures needs 80.0 "
       "MB (40 bytes each), 143.9 MB at its peak with the scores being collected, sorted and "
       "scored and the gene x gene matrix; the memory allowed is "},
      {{"bestkeeper", table, "-k", "2", "--top", "10000000"},
       "150000",
       "normscan: error: -k 2: scoring 1,999,000 combinations needs 111.9 MB (the scores of a "
       "slice, "
       "the 1,999,000 best on each of 2 threads); the memory allowed is "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " under " + c.kb + " kB");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "--threads", "2"});
    const RunOutput run =
        runNormscan(dir, args, {}, std::string("ulimit -v ") + c.kb + "; " + kExecBinary);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("(the address-space limit (ulimit -v))\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace normscan::test

namespace normscan::test {
namespace {

// Two genes whose scores differ beyond the sixth digit: the aligned table
// shows them tied, TSV and JSON tell them apart, and both read back to the
// same numbers.
TEST(Commands, FilesForProgramsCarryEveryDigit) {
  TempDir dir;
  const std::string table = dir.write("t.tsv",
                                      "gene\ts1\ts2\ts3\ts4\ts5\ts6\n"
                                      "A\t20\t21\t22\t23\t24\t25\n"
                                      "B\t30\t31\t32\t33\t34\t35.00001\n"
                                      "C\t18\t18.5\t19.7\t18.2\t18.9\t19.1\n"
                                      "D\t25\t24\t26.5\t25.5\t24.2\t25.1\n");
  const auto run = [&](const char* format) {
    const RunOutput out = runNormscan(dir, {"deltact", table, "-q", "--format", format});
    EXPECT_EQ(out.status, 0) << out.err;
    return out.out;
  };
  const auto fields = [](const std::string& line, char separator) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) f.push_back(field);
    return f;
  };
  const std::vector<std::string> terminal = lines(run("table"));
  const std::vector<std::string> tsv = lines(run("tsv"));
  const std::string json = run("json");
  ASSERT_GE(terminal.size(), 3u);
  ASSERT_EQ(tsv.size(), 5u);
  const auto shown = [&](std::size_t row) {
    std::istringstream in(terminal[row]);
    std::string rank, gene, stability;
    in >> rank >> gene >> stability;
    return stability;
  };
  EXPECT_EQ(shown(1), shown(2));
  EXPECT_NE(fields(tsv[1], '\t')[2], fields(tsv[2], '\t')[2]);

  const std::string key = "\"stability\":";
  std::size_t at = json.find("\"results\":");
  ASSERT_NE(at, std::string::npos);
  for (std::size_t row = 1; row < tsv.size(); ++row) {
    SCOPED_TRACE(tsv[row]);
    at = json.find(key, at);
    ASSERT_NE(at, std::string::npos);
    at += key.size();
    const double fromJson = std::strtod(json.c_str() + at, nullptr);
    const std::string cell = fields(tsv[row], '\t')[2];
    char* end = nullptr;
    const double fromTsv = std::strtod(cell.c_str(), &end);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(fromTsv, fromJson);
  }
}

// Idle OpenMP threads sleep unless the user chose how they wait: the
// binary sets the passive policy only where neither it nor GNU OpenMP's
// spin count is set (GNU OpenMP shows both under OMP_DISPLAY_ENV).
TEST(Commands, IdleThreadsSleepUnlessTheUserSetsTheirWait) {
  struct WaitCase {
    Env env;
    std::string shown;
  };
  const WaitCase cases[] = {
      {{}, "GOMP_SPINCOUNT = '0'"},
      {{{"OMP_WAIT_POLICY", "active"}}, "OMP_WAIT_POLICY = 'ACTIVE'"},
      {{{"GOMP_SPINCOUNT", "7"}}, "GOMP_SPINCOUNT = '7'"},
  };
  const bool userSet =
      std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr;
  for (const WaitCase& c : cases) {
    if (c.env.empty() && userSet) continue;  // this test's own environment chose
    TempDir dir;
    Env env = c.env;
    env.emplace_back("OMP_DISPLAY_ENV", "verbose");
    const RunOutput run = runProgram(NORMSCAN_BINARY, dir, {"--version"}, env);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find(c.shown), std::string::npos) << c.shown << "\n" << run.err;
    EXPECT_EQ(run.out.rfind("normscan ", 0), 0u) << run.out;
  }
}

}  // namespace
}  // namespace normscan::test

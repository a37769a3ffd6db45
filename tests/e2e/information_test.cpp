// Answers a researcher can publish: genes without information are left out
// with their reason and never ranked, `all` runs the measures that can take
// the values, and every warning reaches standard error, also under --quiet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"

namespace normscan::test {
namespace {

// Five genes that vary, two that never amplified (the instrument's cap of
// 40 and a constant 35.17) and one constant below any cap.
constexpr const char* kUndetected =
    "Gene\tS1\tS2\tS3\tS4\tS5\tS6\n"
    "A\t20.1\t20.5\t19.8\t20.3\t21.0\t20.2\n"
    "B\t22.3\t22.1\t22.9\t22.0\t22.8\t22.4\n"
    "C\t25.0\t25.6\t24.7\t25.3\t25.9\t25.1\n"
    "D\t18.2\t18.9\t18.1\t18.6\t19.3\t18.4\n"
    "E\t27.1\t26.8\t27.5\t27.0\t27.9\t27.3\n"
    "Cap\t40\t40\t40\t40\t40\t40\n"
    "Late\t35.17\t35.17\t35.17\t35.17\t35.17\t35.17\n"
    "Flat\t24\t24\t24\t24\t24\t24\n";

// Relative quantities scaled to a maximum of 1, as geNorm's classic input:
// BestKeeper's index cannot take them.
constexpr const char* kRelative =
    "Gene\tS1\tS2\tS3\tS4\tS5\n"
    "A\t0.50\t0.42\t1.00\t0.61\t0.77\n"
    "B\t0.31\t0.35\t0.52\t1.00\t0.44\n"
    "C\t1.00\t0.63\t0.81\t0.72\t0.58\n"
    "D\t0.22\t0.48\t0.33\t0.19\t1.00\n";

TEST(Information, GenesWithoutInformationAreLeftOutWithTheirReason) {
  TempDir dir;
  const std::string table = dir.write("t.tsv", kUndetected);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> in;   // in standard output
    std::vector<std::string> err;  // in standard error
  };
  // Each case looks where its output goes: JSON on standard output, the summary on standard error,
  // which needs a run without -q, and the report in a file that is read after the loop.
  const Case cases[] = {
      {{"all", table, "--format", "json", "-q"},
       {"{\"gene\":\"Cap\",\"line\":7,\"reason\":\"not detected\"}",
        "{\"gene\":\"Late\",\"line\":8,\"reason\":\"not detected\"}",
        "{\"gene\":\"Flat\",\"line\":9,\"reason\":\"constant\"}", "\"genes_kept\":5"},
       {}},
      {{"all", table},
       {},
       {"  dropped   2 with one Ct of 35 or above in every sample (never detected: a non-detect "
        "cap): Cap, Late\n",
        "  dropped   1 with the same value in every sample (no variation to measure): Flat\n"}},
      {{"bestkeeper", table, "--report", "r.html", "-q"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const RunOutput run = runNormscan(dir, c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& text : c.in) EXPECT_NE(run.out.find(text), std::string::npos) << text;
    for (const std::string& text : c.err) EXPECT_NE(run.err.find(text), std::string::npos) << text;
    // Never ranked by any measure, and no "no score" left to flag.
    for (const char* gene : {"\tCap\t", "\tLate\t", "\tFlat\t", "no score"}) {
      // The tabs around a name match a whole field of a result row, so the JSON list of dropped
      // genes, where names stand in quotes, does not trip this check.
      EXPECT_EQ(run.out.find(gene), std::string::npos) << gene << "\n" << run.out;
    }
  }
  // Written by the last case above, so this has to come after the loop; the relative name r.html
  // lands in dir.
  const std::string report = readFile(dir.file("r.html"));
  EXPECT_NE(report.find("never detected (one Ct of 35 or above in every sample)"),
            std::string::npos);

  // A constant linear quantity: left out, not scored with an SD of 1e-15.
  const RunOutput linear =
      runNormscan(dir, {"bestkeeper",
                        dir.write("l.tsv",
                                  "Gene\tS1\tS2\tS3\tS4\nA\t200\t410\t230\t350\n"
                                  "B\t1200\t1900\t1500\t1700\nC\t80\t80\t80\t80\n"
                                  "D\t700\t650\t900\t620\n"),
                        "--scale", "linear", "-q"});
  ASSERT_EQ(linear.status, 0) << linear.err;
  EXPECT_EQ(linear.out.find("\tC\t"), std::string::npos) << linear.out;
}

// The largest value of each gene in kRelative is 1.00, whose logarithm is 0, while a geometric
// mean needs positive values. Under `all` that costs only BestKeeper its place and the run still
// succeeds; asked for by itself, the same table ends with status 1.
TEST(Information, AllRanksWithTheMeasuresThatCanTakeTheValues) {
  TempDir dir;
  const std::string table = dir.write("rq.tsv", kRelative);
  // No -q here: the second check on standard error reads the summary's measure line, which quiet
  // runs do not print.
  const RunOutput json =
      runNormscan(dir, {"all", table, "--scale", "linear", "-k", "1-2", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.err.find("normscan: warning: all: BestKeeper left out: BestKeeper's index is the "
                          "geometric mean"),
            std::string::npos)
      << json.err;
  EXPECT_NE(json.err.find("  measure   geNorm, NormFinder and comparative delta-Ct (BestKeeper "
                          "left out), scale linear\n"),
            std::string::npos)
      << json.err;
  EXPECT_NE(json.out.find("\"measures\":[\"genorm\",\"normfinder\",\"deltact\"],\"left_out\":[{"
                          "\"measure\":\"bestkeeper\",\"reason\":\"BestKeeper's index"),
            std::string::npos)
      << json.out;
  // The colon makes this match a JSON key only. The name itself does appear, as the value of
  // "measure" in the left_out list checked above, where a comma follows it.
  EXPECT_EQ(json.out.find("\"bestkeeper\":"), std::string::npos) << "no BestKeeper rank or rho";

  // The table format has to say in its own text that a measure is missing, since under -q there is
  // no summary to tell the reader.
  const RunOutput text =
      runNormscan(dir, {"all", table, "--scale", "linear", "--format", "table", "-q"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("BestKeeper is left out of the combined ranking and the agreement"),
            std::string::npos)
      << text.out;
  // A column or mean that still counted the missing measure could show up as nan.
  EXPECT_EQ(text.out.find("nan"), std::string::npos) << text.out;
  // BestKeeper alone still refuses the values.
  EXPECT_EQ(runNormscan(dir, {"bestkeeper", table, "--scale", "linear"}).status, 1);
}

// Each case is a table that can be scored but looks like a mistake, so the run must succeed and
// still warn. The loop checks the warning of each under -q; the runs after it check that repeated
// names stay distinct in the results and that following the advice of the transposed case silences
// the warning.
TEST(Information, WarningsReachStandardErrorUnderQuiet) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    std::string warning;  // after "normscan: warning: "
  };
  // Ct-like values from a fixed sequence, two decimals.
  unsigned state = 12345;
  // The generator's unsigned arithmetic wraps around, so the sequence is the same on each run. The
  // remainder is 0 to 1999, giving values from 15 to 34.99: inside the 5 to 45 range of the Ct
  // warning and below the non-detect limit of 35. The state is shared by both tables below, so
  // changing how many values the first draws changes the second.
  const auto ct = [&state] {
    state = state * 1103515245u + 12345u;
    return std::to_string(15 + static_cast<int>((state >> 16) % 2000) / 100.0);
  };
  std::string transposed = "Sample";
  for (const char* gene : {"ACTB", "GAPDH", "B2M", "HPRT1", "TBP", "UBC", "YWHAZ", "SDHA"}) {
    transposed += std::string("\t") + gene;
  }
  transposed += "\n";
  // Three samples as rows and eight genes as columns, the opposite of the default layout; the gene
  // symbols in the header and names such as ctrl_1 in the first column are the signs of it.
  for (int s = 1; s <= 3; ++s) {
    transposed += "ctrl_" + std::to_string(s);
    for (int g = 0; g < 8; ++g) transposed += "\t" + ct();
    transposed += "\n";
  }
  std::string outliers = "Gene\tS1\tS2\tS3\tS4\tS5\tS6\tS7\tS8\tS9\tS10\n";
  for (int g = 0; g < 6; ++g) {
    outliers += "G" + std::to_string(g + 1);
    // Six genes by ten samples make 60 values. G3 in S5 is set to 1, outside 5 to 45, which gives
    // the "59 of the 60" in the expected warning: a single outlier must not hide it.
    for (int s = 0; s < 10; ++s) outliers += "\t" + (g == 2 && s == 4 ? std::string("1") : ct());
    outliers += "\n";
  }
  const Case cases[] = {
      {"duplicate names",
       "Gene\tS1\tS2\tS3\nUBC\t20.1\t20.5\t19.8\nB\t22.3\t22.1\t22.9\nUBC\t25.0\t25.6\t24.7\n",
       {},
       "the gene name \"UBC\" is given to 2 genes (lines 2 and 4); each is named with its line, as "
       "\"UBC (line 2)\""},
      {"shifted copies",
       "Gene\tS1\tS2\tS3\nA\t20.1\t20.5\t19.8\nB\t22.3\t22.1\t22.9\nA2\t23.1\t23.5\t22.8\n",
       {},
       "genes \"A\" and \"A2\" are copies of each other shifted by 3 on the log scale (a repeated "
       "assay?)"},
      {"transposed", transposed, {}, "use --samples-in-rows"},
      {"Ct as linear, with an outlier",
       outliers,
       {"--scale", "linear"},
       "59 of the 60 values are between 5 and 45, as Ct values are: use --scale ct if they are"},
      {"wrong scale",
       "Gene\tS1\tS2\tS3\nA\t0.1\t0.5\t0.8\nB\t0.3\t0.1\t0.9\n",
       {},
       "every value is between 0 and 1: relative quantities? use --scale linear"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"genorm", dir.write("t.tsv", c.text), "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunOutput run = runNormscan(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Searching backwards from position 0 matches only at the very start, so nothing may come
    // before the warning on standard error.
    EXPECT_EQ(run.err.rfind("normscan: warning: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("  genes "), std::string::npos) << "no summary under -q";
  }
  // The two UBC are told apart in the results too.
  const RunOutput names =
      runNormscan(dir, {"genorm", dir.write("t.tsv", cases[0].text), "-q", "--format", "csv"});
  // The commas on both sides match the whole CSV field, so the line number has to be part of the
  // gene's name in the results.
  EXPECT_NE(names.out.find(",UBC (line 2),"), std::string::npos) << names.out;
  EXPECT_NE(names.out.find(",UBC (line 4),"), std::string::npos) << names.out;
  // The same table the right way round warns of nothing.
  const RunOutput right =
      runNormscan(dir, {"genorm", dir.write("t.tsv", transposed), "--samples-in-rows", "-q"});
  // With -q there is no summary either, so an empty standard error means that no warning was given
  // at all.
  EXPECT_EQ(right.err, "");
}

}  // namespace
}  // namespace normscan::test

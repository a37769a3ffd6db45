// The analyses through the commands: their keys in JSON, the checks of
// their options, BestKeeper's guard against inconsistent genes, and the
// combined ranking's memory plan.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "random_table.hpp"
#include "seed.hpp"

namespace normscan::test {
namespace {

// Twelve Ct genes over eight samples in two groups; the last two have one
// impossible well each in the same sample (Ct 2), as the planted outliers of
// an instrument export do. They pull the BestKeeper index with them.
std::string studyTable(std::mt19937& rng) {
  // One distribution serves both the sample effects and the well noise, so all of them come from
  // the caller's generator in a fixed order. Moving a draw changes every value after it.
  std::normal_distribution<double> noise(0.0, 0.25);
  // One shift per sample, added to every gene alike in that sample. It gives the ordinary genes a
  // common course over the samples, which is what an index can correlate with.
  std::vector<double> effect(8);
  for (double& e : effect) e = noise(rng);
  std::string text = "Gene\tc1\tc2\tc3\tc4\tt1\tt2\tt3\tt4\n";
  for (int g = 0; g < 12; ++g) {
    text += "G" + std::to_string(g + 1);
    for (int s = 0; s < 8; ++s) {
      // Indexes 10 and 11 are G11 and G12, and sample index 5 is column t2. The tests below look
      // for these two names, so the genes and the names must move together.
      const bool outlier = g >= 10 && s == 5;
      // An ordinary gene lies near Ct 20 + g, and its noise has a standard deviation of 0.25, 0.5
      // or 0.75 in turn: G1 gets 0.25, G3 gets 0.75 and G4 starts again at 0.25. An outlier well
      // draws no noise, and its 2 stands against a level of 30 or 31.
      const double value =
          outlier ? 2.0 : 20 + g + effect[static_cast<std::size_t>(s)] + (1 + g % 3) * noise(rng);
      text += "\t" + std::to_string(value);
    }
    text += "\n";
  }
  return text;
}

TEST(Analyses, JsonHasEveryAnalysisKey) {
  const Seed seed(41);
  std::mt19937 rng(seed.value());
  TempDir dir;
  const std::string table = dir.write("t.tsv", studyTable(rng));
  // One command line and the pieces of JSON it must print. Each piece is searched for on its own,
  // so the order between pieces is not checked; a piece that spans several keys does pin their
  // order and nesting.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> keys;
  };
  // The keys with numbers follow from the table: the first geNorm step still has all 12 genes, and
  // n is the 8 samples. The bestkeeper case needs the planted outliers, since it expects at least
  // one gene with "inconsistent":true.
  const Case cases[] = {
      {{"genorm", table, "-k", "1-2"},
       {"\"results\":[{\"k\":1,\"rank\":1,\"genes\":[",
        "\"genorm\":{\"steps\":[{\"genes_left\":12,", "\"removed\":[", "\"v\":null",
        "\"optimal_number\":", "\"v_cutoff\":0.15", "\"ranking\":"}},
      {{"normfinder", table, "--groups", "00001111", "--estimator", "published", "-k", "1-2"},
       {"\"normfinder\":{\"estimator\":\"published\",\"genes\":[{\"gene\":\"G1\",\"stability\":",
        "\"intragroup\":", "\"intergroup\":[", "\"pairs\":[{\"genes\":["}},
      {{"bestkeeper", table},
       {"\"bestkeeper\":{\"sd_limit\":1,", "\"n\":8,", "\"gm\":", "\"am\":", "\"min\":", "\"max\":",
        "\"sd\":", "\"cv\":", "\"min_fold\":", "\"max_fold\":", "\"sd_fold\":", "\"r\":", "\"r2\":",
        "\"slope\":", "\"intercept\":", "\"p\":", "\"inconsistent\":true"}},
      {{"deltact", table, "-k", "1-2"}, {"\"deltact\":{\"genes\":[{\"gene\":\"G1\",\"mean_sd\":"}},
      {{"all", table, "--groups", "00001111", "-k", "1-2"},
       {"\"combined\":{\"genes\":[{\"gene\":", "\"ranks\":{\"genorm\":", "\"normfinder\":",
        "\"bestkeeper\":", "\"deltact\":", "\"k\":2,\"ranks\":{",
        "\"agreement\":[{\"k\":1,\"measures\":[\"genorm\",\"normfinder\"],"
        "\"rho\":"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    // Appended here for every case, so that a new case lists only what is particular to its
    // command.
    args.insert(args.end(), {"--format", "json", "-q"});
    const RunOutput run = runNormscan(dir, args);
    // A failed run ends the whole test, since its output would only add a missing-key failure for
    // each key.
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& key : c.keys) {
      // The output is cut to 2000 characters in the failure message only; the search covers all of
      // it.
      EXPECT_NE(run.out.find(key), std::string::npos) << key << "\n" << run.out.substr(0, 2000);
    }
  }
}

// Runs one table three ways: with the outlier genes in the index, with them left out, and through
// the combined ranking. For G11, seven wells near 30 and one at 2 have a mean of 26.5 and a mean
// absolute deviation of 49 / 8 = 6.1, far above the SD limit of 1, so the noise drawn cannot
// change the flag.
TEST(Analyses, InconsistentGenesAreFlaggedAndCanLeaveTheIndex) {
  const Seed seed(42);
  std::mt19937 rng(seed.value());
  TempDir dir;
  const std::string table = dir.write("t.tsv", studyTable(rng));
  // The outliers make the index: BestKeeper ranks them first, and flags
  // them.
  const RunOutput flagged = runNormscan(dir, {"bestkeeper", table, "--top", "2", "-q"});
  ASSERT_EQ(flagged.status, 0) << flagged.err;
  // The header and the two rows of --top 2. The check must stop the test, because the loop below
  // indexes rows 1 and 2.
  ASSERT_EQ(lines(flagged.out).size(), 3u);
  // The braces copy both strings into a list that lives as long as the loop, so the temporary
  // vectors returned by lines() may go.
  for (const std::string& row : {lines(flagged.out)[1], lines(flagged.out)[2]}) {
    // Either gene may come first, as their scores differ only through the noise. The tabs on both
    // sides make the match a whole cell rather than a part of a name or note.
    EXPECT_TRUE(row.find("\tG11\t") != std::string::npos ||
                row.find("\tG12\t") != std::string::npos)
        << flagged.out;
    // The flag and the start of the note are matched as neighbouring cells, which also pins the
    // order of those two columns.
    EXPECT_NE(row.find("\tyes\tinconsistent: SD "), std::string::npos) << row;
  }
  // Out of the index they are the least correlated with it.
  const RunOutput excluded =
      runNormscan(dir, {"bestkeeper", table, "--exclude-inconsistent", "--top", "12", "-q"});
  ASSERT_EQ(excluded.status, 0) << excluded.err;
  const std::vector<std::string> ranked = lines(excluded.out);
  // All 12 genes must still be listed: leaving the index does not take a gene out of the ranking.
  ASSERT_EQ(ranked.size(), 13u);
  // Row 0 is the header. With the two genes absent from ranks 1 to 10 and 12 rows in all, only
  // ranks 11 and 12 are left for them.
  for (std::size_t i = 1; i <= 10; ++i) {
    EXPECT_EQ(ranked[i].find("\tG11\t"), std::string::npos) << excluded.out;
    EXPECT_EQ(ranked[i].find("\tG12\t"), std::string::npos) << excluded.out;
  }
  // The combined ranking puts them in its lower half.
  const RunOutput all = runNormscan(dir, {"all", table, "--top", "12", "-q"});
  ASSERT_EQ(all.status, 0) << all.err;
  const std::vector<std::string> combined = lines(all.out);
  ASSERT_EQ(combined.size(), 13u);
  // Ranks 1 to 6 are the upper half of twelve. Where the two genes fall within the lower half is
  // left open.
  for (std::size_t i = 1; i <= 6; ++i) {
    EXPECT_EQ(combined[i].find("\tG11\t"), std::string::npos) << all.out;
    EXPECT_EQ(combined[i].find("\tG12\t"), std::string::npos) << all.out;
  }
}

// The worked table of four genes (geNorm leaves G4, G3, then G1 and G2
// with a published M of V(G1, G2) = sqrt(1/3)), and its first three genes.
const char kFourGenes[] =
    "G\tS1\tS2\tS3\tS4\nG1\t20\t21\t22\t23\nG2\t25\t25\t26\t28\nG3\t30\t32\t31\t33\n"
    "G4\t18\t22\t19\t25\n";
// One gene short of the four that the published estimator needs for pairs in one group; the
// fallback and the refusal below both depend on that.
const char kThreeGenes[] =
    "G\tS1\tS2\tS3\tS4\nG1\t20\t21\t22\t23\nG2\t25\t25\t26\t28\nG3\t30\t32\t31\t33\n";

// The commands show the published definitions by default, and name the
// definition and arithmetic of every size in the summary, JSON and report.
TEST(Analyses, PublishedDefinitionsByDefaultAndNamed) {
  TempDir dir;
  const std::string four = dir.write("four.tsv", kFourGenes);
  const std::string three = dir.write("three.tsv", kThreeGenes);
  const std::string report = dir.file("r.html");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out;         // parts of standard output (or of the report)
    std::vector<std::string> err;         // parts of standard error
    // The default lets a case that forbids nothing leave this part out.
    std::vector<std::string> notIn = {};  // in neither
  };
  // The counts are the combinations of four genes: 4 single genes, 6 pairs, 4 triples. Where a tab
  // or line end closes an expected score, it pins the last digit, so a longer or rounded number
  // fails. G3's 0.79795 is the mean of the pairwise deviations 0.57735, 0.81650 and 1 among G1, G2
  // and G3, the set it left.
  const Case cases[] = {
      {"NormFinder's published estimator, one group",
       {"normfinder", four, "-q"},
       0,
       {"1\tG3\t0.408248290463863\t"},
       {}},
      {"the service interface's estimator on request",
       {"normfinder", four, "-q", "--estimator", "service"},
       0,
       {"1\tG3\t0.38188133\t"},
       {},
       {"warning"}},
      {"its old name, with a warning",
       {"normfinder", four, "-q", "--estimator", "default"},
       0,
       {"1\tG3\t0.38188133\t"},
       {"normscan: warning: --estimator default: an old name of --estimator service"}},
      {"-k 1-3: sizes above pairs take the service interface's estimator, and say so",
       {"normfinder", four, "-k", "1-3", "--format", "json", "--threads", "2"},
       0,
       {"\"normfinder\":{\"estimator\":\"published\"",
        "{\"k\":1,\"count\":4,\"estimator\":\"published\",\"definition\":\"the published "
        "estimator (bias-corrected), double precision\"}",
        "{\"k\":2,\"count\":6,\"estimator\":\"published\"",
        "{\"k\":3,\"count\":4,\"estimator\":\"service\",\"definition\":\"the service "
        "interface's estimator (the published one defines single genes and pairs only); single "
        "precision\"}"},
       {"  k = 1     4 genes\n            the published estimator (bias-corrected), double "
        "precision\n",
        "  k = 3     4 combinations\n            the service interface's estimator (the published "
        "one defines single genes and pairs only); single precision\n"}},
      {"a table too small for published pairs falls back, with a warning",
       {"normfinder", three, "-k", "1-2", "-q"},
       0,
       {"1\t1\tG1\t"},
       {"normscan: warning: NormFinder: the published estimator needs at least 4 genes for pairs "
        "in one group and the table has 3: the service interface's estimator scores them"}},
      {"unless the published estimator was asked for",
       {"normfinder", three, "-k", "1-2", "-q", "--estimator", "published"},
       1,
       {},
       {"normscan: error: --estimator published: needs at least 4 genes; the table has 3"}},
      {"geNorm's single genes: the published M, not M (n - 1) / n",
       {"genorm", four, "-q"},
       0,
       {"1\tG1\t0.5773502691896257\t0.5773502691896257\t", "3\tG3\t0.7979489500391174\t",
        "4\tG4\t1.499763047539358\t"},
       {},
       {"0.2886"}},
      {"in every row of --all too",
       {"genorm", four, "-q", "--all", "-o", "-"},
       0,
       {"G4\t1.49976\nG3\t0.797949\nG", "\t0.57735\n"},
       {},
       {"0.2886"}},
      {"and JSON",
       {"genorm", four, "-q", "--format", "json"},
       0,
       {"{\"k\":1,\"rank\":1,\"genes\":[\"G1\"],\"stability\":0.5773502691896257}",
        "\"definition\":\"published M"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOutput run = runNormscan(dir, c.args);
    // The test goes on after a wrong status, so the missing parts of both streams are reported
    // too.
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& part : c.out) {
      EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
    for (const std::string& part : c.err) {
      EXPECT_NE(run.err.find(part), std::string::npos) << part << "\n" << run.err;
    }
    // Both streams are searched, because a forbidden warning would appear on standard error and a
    // forbidden score on standard output.
    for (const std::string& part : c.notIn) {
      EXPECT_EQ(run.out.find(part), std::string::npos) << part << "\n" << run.out;
      EXPECT_EQ(run.err.find(part), std::string::npos) << part << "\n" << run.err;
    }
  }

  // The reports: the estimator and arithmetic of each size, geNorm's chart
  // of the single genes in published M.
  ASSERT_EQ(runNormscan(dir, {"normfinder", four, "-q", "-k", "1-2", "--report", report}).status,
            0);
  // Read before the geNorm run below, which writes its report to the same path.
  const std::string normfinder = readFile(report);
  EXPECT_NE(normfinder.find("scores, k = 1</dt><dd>the published estimator (bias-corrected), "
                            "double precision"),
            std::string::npos);
  // Sizes 1 and 2 both take the published estimator in double precision here, so no part of the
  // report may speak of single precision.
  EXPECT_EQ(normfinder.find("single-precision arithmetic"), std::string::npos);
  ASSERT_EQ(runNormscan(dir, {"genorm", four, "-q", "--report", report}).status, 0);
  const std::string genorm = readFile(report);
  // The differences G1 - G2 are -5, -4, -4 and -5, with mean -4.5 and squares summing to 1; over n
  // - 1 = 3 that gives sqrt(1/3) = 0.57735. The value ruled out next is the same M times (n - 1) /
  // n with n = 2, which is 0.288675.
  EXPECT_NE(genorm.find("G1: 0.57735 (rank 1)"), std::string::npos);
  EXPECT_EQ(genorm.find("G1: 0.288675"), std::string::npos);
}

TEST(Analyses, OptionMistakes) {
  TempDir dir;
  const std::string table =
      dir.write("t.tsv", "G\tS1\tS2\tS3\nA\t1\t2\t3\nB\t2\t2\t5\nC\t3\t1\t1\n");
  const RunOutput all = runNormscan(dir, {"all", table, "-k", "2", "--all", "-o", "x"});
  // Status 2 marks a mistake in the options, status 1 a run that cannot be done, as in the memory
  // case below.
  EXPECT_EQ(all.status, 2);
  // The combined ranking needs 40 bytes a combination: 60 genes, k = 3 is
  // 34,220 combinations, 1.4 MB.
  std::mt19937 rng(43);
  TableSpec spec;
  // 60 x 59 x 58 / 6 = 34,220 combinations, and at 40 bytes each 1,368,800 bytes, just over the
  // allowance of --memory 1. Fewer genes could fit and the refusal would not come.
  spec.genes = 60;
  spec.samples = 6;
  const std::string wide =
      dir.write("wide.tsv", tableText(randomTable(rng, spec), spec.genes, spec.samples));
  const RunOutput memory = runNormscan(
      dir, {"all", wide, "--skip", "2", "--id-column", "-k", "3", "--memory", "1", "-q"});
  EXPECT_EQ(memory.status, 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text stops before the allowed amount, which is not checked.
  EXPECT_EQ(memory.err.rfind("normscan: error: all -k 3: ranking 34,220 combinations under four "
                             "measures needs 1.4 MB (40 bytes each); the memory allowed is",
                             0),
            0u)
      << memory.err;
}

}  // namespace
}  // namespace normscan::test

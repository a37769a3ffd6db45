// Gene names as a quoted CSV cell can hold them (a tab, a line feed, a
// quote, a terminal escape sequence, a Latin-1 byte) reach every output of
// a study: the delimited files keep one record per row and one field per
// column, JSON and the report stay UTF-8, the terminal table holds no
// control character but its line ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <normscan/render.hpp>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "results/utf8.hpp"

namespace normscan {
namespace {

// Five genes of six samples; four of them carry a name no plain cell could.
const char kTable[] =
    "gene,s1,s2,s3,s4,s5,s6\n"
    "\"tab\there\",20.1,21.3,19.8,20.6,22.0,21.1\n"
    "\"line\nfeed\",24.2,25.0,23.9,24.4,26.1,24.8\n"
    "\"say \"\"hi\"\"\",18.0,18.9,18.2,18.1,19.7,18.5\n"
    "\"\x1b]0;owned\x07\x1b[2J\",27.5,27.1,28.3,27.0,27.9,28.8\n"
    "\"Gr\xfc\xdf\",22.4,23.9,21.7,22.2,23.3,22.9\n";

const std::vector<std::string> kNames = {"tab\there", "line\nfeed", "say \"hi\"",
                                         "\x1b]0;owned\x07\x1b[2J", "Gr\xfc\xdf"};

bool validUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceAt(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The records of a delimited text and the fields of each, quotes honoured
// (a quoted field runs to the quote that no second quote follows).
std::vector<std::vector<std::string>> records(const std::string& text, char separator) {
  std::vector<std::vector<std::string>> out(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        out.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == separator) {
      out.back().emplace_back();
    } else if (c == '\n') {
      out.emplace_back(1);
    } else {
      out.back().back() += c;
    }
  }
  if (out.back().size() == 1 && out.back().front().empty()) out.pop_back();
  return out;
}

struct Studied {
  Table table;
  SampleGroups groups;
  StudyRequest request;
  StudyResult result;
};

Studied study(Measure measure, bool all, int kMax) {
  Studied run;
  TableError error;
  EXPECT_TRUE(readTable(kTable, TableLayout{}, Scale::Ct, run.table, error)) << error.message;
  EXPECT_EQ(run.table.geneNames(), kNames);
  run.groups = oneGroup(static_cast<std::size_t>(run.table.samples()));
  run.request.measure = measure;
  run.request.allMeasures = all;
  run.request.kMin = 1;
  run.request.kMax = kMax;
  run.request.top = 100;
  run.request.threads = 1;
  run.result = runStudy(run.table, run.groups, run.request);
  EXPECT_EQ(run.result.status, StudyStatus::Done) << run.result.message;
  return run;
}

struct OutputCase {
  const char* what;
  Measure measure;
  bool all;
  int kMax;
  std::size_t rows;  // result rows of every size
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.what; }

class NamesInOutputs : public ::testing::TestWithParam<OutputCase> {};

TEST_P(NamesInOutputs, KeepEachFormatsGrammar) {
  const OutputCase& c = GetParam();
  const Studied run = study(c.measure, c.all, c.kMax);
  const StudyView view{run.table, run.groups, run.request, run.result, "t.csv", ""};

  for (const auto& [format, separator] :
       {std::pair{TextFormat::Tsv, '\t'}, {TextFormat::Csv, ','}}) {
    const auto lines = records(resultsText(view, format), separator);
    ASSERT_EQ(lines.size(), c.rows + 1) << separator;
    // After k where the study has a range of sizes, and rank: the name.
    const bool range = c.kMax != 1;
    const std::size_t gene = range ? 2 : 1;
    std::vector<std::string> singles;
    for (std::size_t r = 1; r < lines.size(); ++r) {
      EXPECT_EQ(lines[r].size(), lines.front().size()) << r;
      if (!range || lines[r].front() == "1") singles.push_back(lines[r].at(gene));
    }
    std::sort(singles.begin(), singles.end());
    std::vector<std::string> names = kNames;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(singles, names) << separator;
  }

  const std::string json = resultsText(view, TextFormat::Json);
  EXPECT_TRUE(validUtf8(json));
  for (const char* escaped :
       {"\"tab\\there\"", "\"line\\nfeed\"", "\"say \\\"hi\\\"\"",
        "\"\\u001b]0;owned\\u0007\\u001b[2J\"", "\"Gr\xEF\xBF\xBD\xEF\xBF\xBD\""}) {
    EXPECT_NE(json.find(escaped), std::string::npos) << escaped;
  }

  const std::string terminal = resultsText(view, TextFormat::Table);
  EXPECT_TRUE(validUtf8(terminal));
  for (const char ch : terminal) {
    EXPECT_TRUE((static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) || ch == '\n')
        << int(static_cast<unsigned char>(ch));
  }
  for (const char* escaped :
       {"tab\\there", "line\\nfeed", "\\x1b]0;owned\\x07\\x1b[2J", "Gr\\xfc\\xdf"}) {
    EXPECT_NE(terminal.find(escaped), std::string::npos) << escaped;
  }

  const std::string html = reportHtml(view);
  EXPECT_TRUE(validUtf8(html));
  EXPECT_EQ(html.find_first_of("\x07\x1b"), std::string::npos);
}

// geNorm from k = 1 to 2 (the range adds k; pairs are named "a + b"), every
// measure at k = 1, BestKeeper's statistics table.
INSTANTIATE_TEST_SUITE_P(Studies, NamesInOutputs,
                         ::testing::Values(OutputCase{"genorm", Measure::GeNorm, false, 2, 5 + 10},
                                           OutputCase{"all", Measure::GeNorm, true, 1, 5},
                                           OutputCase{"bestkeeper", Measure::BestKeeper, false, 1,
                                                      5}));

}  // namespace
}  // namespace normscan

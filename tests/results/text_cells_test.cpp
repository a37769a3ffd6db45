// Gene names are bytes from a file: a quoted header cell may hold a tab or a
// line break, a sheet saved as Latin-1 holds bytes that are no UTF-8, a
// hostile file holds terminal escape sequences. Each output keeps its own
// grammar whatever the name: a delimited line stays one row of its cells,
// JSON stays UTF-8, the terminal gets no control character raw.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "results/json.hpp"
#include "results/text_table.hpp"

namespace normscan {
namespace {

struct CellCase {
  const char* what;
  std::string name;
  std::string tsv;       // the cell in a TSV line
  std::string csv;       // the cell in a CSV line
  std::string terminal;  // the cell in the aligned table
  std::string json;      // the JSON string
};

const CellCase kCells[] = {
    {"plain", "GAPDH", "GAPDH", "GAPDH", "GAPDH", "\"GAPDH\""},
    {"UTF-8 kept", "\xCE\xB2-actin", "\xCE\xB2-actin", "\xCE\xB2-actin", "\xCE\xB2-actin",
     "\"\xCE\xB2-actin\""},
    {"backslash", "A\\B", "A\\B", "A\\B", "A\\B", "\"A\\\\B\""},
    {"tab", "A\tB", "\"A\tB\"", "A\tB", "A\\tB", "\"A\\tB\""},
    {"line feed", "A\nB", "\"A\nB\"", "\"A\nB\"", "A\\nB", "\"A\\nB\""},
    {"carriage return", "A\rB", "\"A\rB\"", "\"A\rB\"", "A\\rB", "\"A\\u000dB\""},
    {"quote", "A\"B", "\"A\"\"B\"", "\"A\"\"B\"", "A\"B", "\"A\\\"B\""},
    {"comma", "A,B", "A,B", "\"A,B\"", "A,B", "\"A,B\""},
    {"escape sequence", "\x1b[31mRED\x1b[0m", "\x1b[31mRED\x1b[0m", "\x1b[31mRED\x1b[0m",
     "\\x1b[31mRED\\x1b[0m", "\"\\u001b[31mRED\\u001b[0m\""},
    {"bell and delete", "A\aB\x7f", "A\aB\x7f", "A\aB\x7f", "A\\x07B\\x7f", "\"A\\u0007B\x7f\""},
    {"C1 control (CSI)",
     "A\xC2\x9B"
     "2J",
     "A\xC2\x9B"
     "2J",
     "A\xC2\x9B"
     "2J",
     "A\\u009b2J",
     "\"A\xC2\x9B"
     "2J\""},
    {"Latin-1 byte", "Gr\xFC\xDF", "Gr\xFC\xDF", "Gr\xFC\xDF", "Gr\\xfc\\xdf",
     "\"Gr\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"cut sequence", "A\xE2\x82", "A\xE2\x82", "A\xE2\x82", "A\\xe2\\x82",
     "\"A\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"overlong and surrogate", "\xC0\xAF\xED\xA0\x80", "\xC0\xAF\xED\xA0\x80",
     "\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80",
     "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.what; }

class NameCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(NameCell, KeepsEachFormatsGrammar) {
  const CellCase& c = GetParam();
  TextTable table;
  table.header = {"rank", "gene"};
  table.numeric = {true, false};
  table.rows = {{"1", c.name}};
  EXPECT_EQ(delimitedText(table, '\t'), "rank\tgene\n1\t" + c.tsv + "\n");
  EXPECT_EQ(delimitedText(table, ','), "rank,gene\n1," + c.csv + "\n");
  const std::string aligned = alignedText(table);
  EXPECT_EQ(aligned.substr(aligned.find('\n') + 1), "   1  " + c.terminal + "\n");
  EXPECT_EQ(JsonWriter().value(c.name).text(), c.json);
}

std::string caseName(const ::testing::TestParamInfo<CellCase>& param) {
  std::string name;
  for (const char ch : std::string(param.param.what)) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Names, NameCell, ::testing::ValuesIn(kCells), caseName);

TEST(AlignedText, PadsToTheEscapedWidth) {
  TextTable table;
  table.header = {"gene", "sd"};
  table.numeric = {false, true};
  table.rows = {{"A\tB", "0.1"}, {"\xCE\xB2-actin", "0.25"}};
  EXPECT_EQ(alignedText(table),
            "gene       sd\n"
            "A\\tB      0.1\n"
            "\xCE\xB2-actin  0.25\n");
}

}  // namespace
}  // namespace normscan

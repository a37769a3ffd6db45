/*
 * Checks which rows of a raw table survive filtering, and with which names and values. Each test
 * writes a small file into a temporary folder, reads it with readInputFile and hands the raw table
 * to filterInputData with the same declared sizes. A row survives when it has a usable value for
 * each sample, none below the scale's limit, and no earlier row has the same value texts. The
 * table of cases covers these rules one at a time, and the two tests after it cover huge declared
 * sizes and many repeats.
 */
#include "table/filter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "files.hpp"
#include "table/reader.hpp"

namespace normscan {
namespace {

struct FilterCase {
  const char* label;
  std::string genes;  // the gene lines; a preamble and a header are put before them
  // The number of rows declared to the reader and the filter; it may be larger than the number of
  // gene lines.
  int mirs;
  int samples;
  Scale scale;
  std::vector<std::string> names;  // kept, in order
  std::vector<float> values;       // kept, row-major
};

// Takes the size explicitly, since building a string from the pointer alone would stop at the
// first NUL byte.
std::string S(const char* text, std::size_t size) { return std::string(text, size); }

// The limits are tested on the parsed float: 1.00000001 rounds to 1 and stays on the linear scale,
// while 0.99999994 is below 1 and goes; on the Ct scale -0 stays because it is not less than 0.
// Repeats go by text instead, so 2 and 2.0 both survive, and so do 2.5 with and without a carriage
// return. Cells 1, 23 and 12, 3 join to the same characters but are different rows. With no
// samples the rows all have the same empty text, so the first one alone is kept.
const std::vector<FilterCase>& filterCases() {
  static const std::vector<FilterCase> cases = {
      {"Ct values keep 0 and drop values below it",
       "a\tx\t0\t1\nb\tx\t-0.5\t1\nc\tx\t2\t-0\nd\tx\t3\t-1e-30\n",
       4,
       2,
       Scale::Ct,
       {"a", "c"},
       {0.0f, 1.0f, 2.0f, -0.0f}},
      {"linear values keep 1 and drop values below it",
       "a\tx\t1\t2\nb\tx\t0.5\t2\nc\tx\t2\t0.99999994\nd\tx\t3\t1.00000001\n",
       4,
       2,
       Scale::Linear,
       {"a", "d"},
       {1.0f, 2.0f, 3.0f, 1.0f}},
      {"empty, unreadable and blank cells drop the row",
       "a\tx\t1\t\nb\tx\tn/a\t1\nc\tx\t  \t1\nd\tx\t.\t1\ne\tx\t1\t2\n",
       5,
       2,
       Scale::Ct,
       {"e"},
       {1.0f, 2.0f}},
      {"a value is read from the leading characters",
       "a\tx\t 2.5\t2.5x\nb\tx\t1.5abc\t7.25\nc\tx\t0x1p1\t1e2\n",
       3,
       2,
       Scale::Ct,
       {"a", "b", "c"},
       {2.5f, 2.5f, 1.5f, 7.25f, 2.0f, 100.0f}},
      {"fewer values than samples drop the row",
       "a\tx\t1\nb\tx\t1\t2\n",
       2,
       2,
       Scale::Ct,
       {"b"},
       {1.0f, 2.0f}},
      {"values out of single-precision range drop the row",
       "a\tx\t1e40\t1\nb\tx\t-1e40\t1\nc\tx\t1e-50\t1\nd\tx\t3.4e38\t1e-37\n",
       4,
       2,
       Scale::Ct,
       {"d"},
       {3.4e38f, 1e-37f}},
      {"nan and infinity in any spelling drop the row",
       "a\tx\tnan\t1\nb\tx\tNAN(12)\t1\nc\tx\tinf\t1\nd\tx\tINFINITY\t1\ne\tx\t2\t-inf\n"
       "f\tx\t1\t2\n",
       6,
       2,
       Scale::Ct,
       {"f"},
       {1.0f, 2.0f}},
      {"a bad value after a good one still drops the row",
       "a\tx\t1\t2\t1e40\nb\tx\t1\t2\t3\n",
       2,
       3,
       Scale::Linear,
       {"b"},
       {1.0f, 2.0f, 3.0f}},
      {"later rows with the same value texts are dropped, whatever their names",
       "a\tx\t1\t2\nb\tx\t1\t2\nc\ty\t2\t1\na\tz\t1\t2\n",
       4,
       2,
       Scale::Ct,
       {"a", "c"},
       {1.0f, 2.0f, 2.0f, 1.0f}},
      {"the same numbers written differently both survive",
       "a\tx\t2\t1.5\nb\tx\t2.0\t1.5\nc\tx\t2\t1.50\nd\tx\t2\t 1.5\n",
       4,
       2,
       Scale::Ct,
       {"a", "b", "c", "d"},
       {2.0f, 1.5f, 2.0f, 1.5f, 2.0f, 1.5f, 2.0f, 1.5f}},
      {"cell boundaries take part in the comparison",
       "a\tx\t1\t23\nb\tx\t12\t3\n",
       2,
       2,
       Scale::Ct,
       {"a", "b"},
       {1.0f, 23.0f, 12.0f, 3.0f}},
      {"cell boundaries count also around NUL bytes",
       S("a\tx\t1\0\x32\t3\nb\tx\t1\t2\0\x33\nc\tx\t1\0\x32\t3\n", 30),
       3,
       2,
       Scale::Ct,
       {"a", "b"},
       {1.0f, 3.0f, 1.0f, 2.0f}},
      {"a repeat of a dropped row is dropped too",
       "a\tx\t1\tn/a\nb\tx\t1\tn/a\nc\tx\t1\t2\n",
       3,
       2,
       Scale::Ct,
       {"c"},
       {1.0f, 2.0f}},
      {"survivors keep file order with their names",
       "r1\tx\t1\t2\nr2\tx\t3\t4\nr3\tx\t5\t-6\nr4\tx\t7\t8\n",
       4,
       2,
       Scale::Ct,
       {"r1", "r2", "r4"},
       {1.0f, 2.0f, 3.0f, 4.0f, 7.0f, 8.0f}},
      {"a carriage return ends the last cell but not its value",
       "a\tx\t1\t2.5\r\nb\tx\t1\t2.5\nc\tx\t1\t2.5\r\n",
       3,
       2,
       Scale::Ct,
       {"a", "b"},
       {1.0f, 2.5f, 1.0f, 2.5f}},
      {"rows the file does not hold are dropped",
       "a\tx\t1\t2\n",
       5,
       2,
       Scale::Ct,
       {"a"},
       {1.0f, 2.0f}},
      {"no values: only the first row is kept", "a\tx\nb\tx\nc\n", 3, 0, Scale::Ct, {"a"}, {}},
      {"no values and no gene lines", "", 3, 0, Scale::Linear, {""}, {}},
      {"no values and no rows", "", 0, 0, Scale::Ct, {}, {}},
  };
  return cases;
}

// GoogleTest calls this to print a parameter; the label is more use in a failure than a dump of
// the struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }

class FilterCases : public ::testing::TestWithParam<FilterCase> {};

// Two free lines and the header go before the gene lines. The second column, x in most rows, is
// not a value and plays no part in finding repeats.
TEST_P(FilterCases, KeepsUsableFirstRows) {
  const FilterCase& c = GetParam();
  test::TempDir dir;
  RawTable table;
  std::string header = "Gene\tRow";
  for (int s = 1; s <= c.samples; ++s) header += "\tS" + std::to_string(s);
  ASSERT_EQ(readInputFile(dir.write("in.tsv", "p\nq\n" + header + "\n" + c.genes).c_str(), c.mirs,
                          c.samples, table),
            ReadStatus::Ok);
  const GeneTable genes = filterInputData(table, c.mirs, c.samples, c.scale);
  EXPECT_EQ(genes.genes, static_cast<int>(c.names.size()));
  EXPECT_EQ(genes.samples, c.samples);
  EXPECT_EQ(genes.names, c.names);
  // Asserted because the loop below indexes both vectors by the expected size.
  ASSERT_EQ(genes.values.size(), c.values.size());
  // The sign is compared apart, since == takes -0 for 0: the first case must give -0 for gene c.
  for (std::size_t i = 0; i < c.values.size(); ++i) {
    // Bit for bit: the value is strtof's.
    EXPECT_EQ(std::signbit(genes.values[i]), std::signbit(c.values[i])) << i;
    EXPECT_EQ(genes.values[i], c.values[i]) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FilterCases, ::testing::ValuesIn(filterCases()),
                         [](const ::testing::TestParamInfo<FilterCase>& param) {
                           // The labels hold spaces and commas, which test names may not, so the
                           // index is used.
                           return "case" + std::to_string(param.index);
                         });

TEST(FilterInputData, HugeDeclaredSizesCountMissingRowsAtOnce) {
  test::TempDir dir;
  const std::string path = dir.write("in.tsv", "p\nq\nH\tx\ta\tb\ng1\tx\t1\t2\ng2\tx\t3\t4\n");
  // Fits an int, but twice it does not, and its square is 4e18 cells: sizes have to be computed
  // wider than int, and memory cannot be set aside for the declared table.
  const int huge = 2000000000;
  RawTable table;
  // Too few values in every row for so many samples.
  ASSERT_EQ(readInputFile(path.c_str(), huge, huge, table), ReadStatus::Ok);
  EXPECT_EQ(filterInputData(table, huge, huge, Scale::Ct).genes, 0);
  // Two real rows, and two billion missing ones that are all empty.
  ASSERT_EQ(readInputFile(path.c_str(), huge, 2, table), ReadStatus::Ok);
  const GeneTable two = filterInputData(table, huge, 2, Scale::Ct);
  EXPECT_EQ(two.names, (std::vector<std::string>{"g1", "g2"}));
  // With no values the missing rows repeat the first.
  ASSERT_EQ(readInputFile(dir.write("narrow.tsv", "p\nq\nH\tx\ng1\tx\n").c_str(), huge, 0, table),
            ReadStatus::Ok);
  // Without samples a missing row is not dropped for want of values; it has the same empty value
  // text as g1 and goes as its repeat.
  EXPECT_EQ(filterInputData(table, huge, 0, Scale::Ct).names, std::vector<std::string>{"g1"});
}

TEST(FilterInputData, ManyRowsWithSomeRepeats) {
  // Enough rows to exercise the hash table's probing: row i repeats row
  // i mod 97 text for text, and every row's name is unique.
  std::string genes;
  std::vector<std::string> expected;
  // Row 100 has v = 3 and 21 mod 13 = 8, so its values are 3 and 8.3, the very texts of row 3.
  for (int i = 0; i < 1000; ++i) {
    const int v = i % 97;
    char line[64];
    std::snprintf(line, sizeof line, "g%d\tx\t%d\t%d.%d\n", i, v, v * 7 % 13, v);
    genes += line;
    // The first 97 rows have different v and all survive; the name is the text before the line's
    // first tab.
    if (i < 97) expected.push_back(std::string(line, std::strchr(line, '\t')));
  }
  test::TempDir dir;
  RawTable table;
  ASSERT_EQ(
      readInputFile(dir.write("in.tsv", "p\nq\nH\tx\ta\tb\n" + genes).c_str(), 1000, 2, table),
      ReadStatus::Ok);
  const GeneTable kept = filterInputData(table, 1000, 2, Scale::Ct);
  EXPECT_EQ(kept.names, expected);
}

}  // namespace
}  // namespace normscan

/*
 * Checks how a tab-separated table is cut into cells, both from a file and from bytes in memory. A
 * list of cases gives the input bytes, the declared sizes and the expected status; one
 * parameterised test writes the bytes to a temporary file, reads them back and, where the status
 * is Ok, compares the cells by row and index. The separate tests cover paths that are refused,
 * agreement between the two ways in, and declared sizes far beyond the content. Two preamble lines
 * come first, then the header as row 0, and a line's second field is not a cell.
 */
#include "table/reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "files.hpp"

namespace normscan {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// mirs and samples are the sizes declared to the reader and leave out the header row and the label
// cell, hence the extra row and cell in rows.
struct ReadCase {
  const char* label;
  std::string bytes;
  int mirs;
  int samples;
  ReadStatus status;
  Rows rows;  // expected cells of rows 0 .. mirs (cells 0 .. samples), when Ok
};

// Building a string from a bare literal would stop at the first NUL. The size 19 in the NUL case
// counts both embedded NULs but not the literal's own terminator.
std::string S(const char* text, std::size_t size) { return std::string(text, size); }

const std::vector<ReadCase>& readCases() {
  static const std::vector<ReadCase> cases = {
      {"preamble, header and skipped second field",
       "# any\ttext\there\n# groups\t0011\nGene\tRow\tA\tB\tC\tD\n"
       "g1\t1\t1.5\t2\t3\t4\ng2\t2\t5\t6\t7\t8\ng3\t3\t9\t10\t11\t12\n",
       3,
       4,
       ReadStatus::Ok,
       {{"Gene", "A", "B", "C", "D"},
        {"g1", "1.5", "2", "3", "4"},
        {"g2", "5", "6", "7", "8"},
        {"g3", "9", "10", "11", "12"}}},
      {"fewer values than samples and fewer lines than mirs",
       "p\nq\nH\tx\ta\tb\tc\ng1\tx\t1\n",
       3,
       3,
       ReadStatus::Ok,
       {{"H", "a", "b", "c"}, {"g1", "1", "", ""}, {"", "", "", ""}, {"", "", "", ""}}},
      {"carriage returns stay in the last cell",
       "p\r\nq\r\nH\tx\ta\tb\r\ng1\tx\t1\t2.5\r\ng2\tx\t3\t4\r\n",
       2,
       2,
       ReadStatus::Ok,
       {{"H", "a", "b\r"}, {"g1", "1", "2.5\r"}, {"g2", "3", "4\r"}}},
      {"empty fields advance, blanks are kept, no final line feed",
       "p\nq\nH\tx\ta\tb\tc\ng1\tx\t\t 2 \t3\ng2\t\t4\t\t",
       2,
       3,
       ReadStatus::Ok,
       {{"H", "a", "b", "c"}, {"g1", "", " 2 ", "3"}, {"g2", "4", "", ""}}},
      {"empty lines in the middle are empty rows",
       "p\nq\nH\tx\ta\n\ng2\tx\t5\n",
       2,
       1,
       ReadStatus::Ok,
       {{"H", "a"}, {"", ""}, {"g2", "5"}}},
      {"empty file", "", 2, 2, ReadStatus::Ok, {{"", "", ""}, {"", "", ""}, {"", "", ""}}},
      {"preamble only, however wide",
       "a\tb\tc\td\te\tf\n1\t2\t3\t4\t5\t6\t7\n",
       1,
       1,
       ReadStatus::Ok,
       {{"", ""}, {"", ""}}},
      {"embedded NUL bytes are cell content",
       S("p\nq\nH\tx\ta\ng\0\tx\t1\0z\n", 19),
       1,
       1,
       ReadStatus::Ok,
       {{"H", "a"}, {S("g\0", 2), S("1\0z", 3)}}},
      {"no values declared",
       "p\nq\nH\tx\ng1\tx\ng2\n",
       2,
       0,
       ReadStatus::Ok,
       {{"H"}, {"g1"}, {"g2"}}},
      // Surplus lines and fields: white space is ignored, anything else rejected.
      {"surplus lines of white space",
       "p\nq\nH\tx\ta\ng1\tx\t1\n\r\n \t \r\n\n\n",
       1,
       1,
       ReadStatus::Ok,
       {{"H", "a"}, {"g1", "1"}}},
      {"surplus fields of white space",
       "p\nq\nH\tx\ta\t\t\r\ng1\tx\t1\t \t\r\ng2\tx\t2\t\n",
       2,
       1,
       ReadStatus::Ok,
       {{"H", "a"}, {"g1", "1"}, {"g2", "2"}}},
      {"surplus gene line",
       "p\nq\nH\tx\ta\ng1\tx\t1\ng2\tx\t2\n",
       1,
       1,
       ReadStatus::TooManyRows,
       {}},
      {"surplus line holding one character",
       "p\nq\nH\tx\ta\ng1\tx\t1\n\t\t.\n",
       1,
       1,
       ReadStatus::TooManyRows,
       {}},
      {"any gene line with no rows declared",
       "p\nq\nH\tx\ta\ng1\n",
       0,
       1,
       ReadStatus::TooManyRows,
       {}},
      {"surplus value", "p\nq\nH\tx\ta\ng1\tx\t1\t2\n", 1, 1, ReadStatus::TooManyColumns, {}},
      {"surplus value after empty fields",
       "p\nq\nH\tx\ta\ng1\tx\t1\t\t\t2\r\n",
       1,
       1,
       ReadStatus::TooManyColumns,
       {}},
      {"surplus header field",
       "p\nq\nH\tx\ta\tb\ng1\tx\t1\n",
       1,
       1,
       ReadStatus::TooManyColumns,
       {}},
      {"value with no values declared",
       "p\nq\nH\tx\ng1\tx\t1\n",
       1,
       0,
       ReadStatus::TooManyColumns,
       {}},
      {"surplus field shown before surplus line",
       "p\nq\nH\tx\ta\tb\ng1\tx\t1\ng2\tx\t2\n",
       1,
       1,
       ReadStatus::TooManyColumns,
       {}},
      {"surplus line that is also too wide",
       "p\nq\nH\tx\ta\ng1\tx\t1\ng2\tx\t2\t3\n",
       1,
       1,
       ReadStatus::TooManyRows,
       {}},
  };
  return cases;
}

// GoogleTest finds this overload through the argument's namespace and prints the label instead of
// the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.label; }

class ReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCases, ReadsCellsOrRejects) {
  const ReadCase& c = GetParam();
  test::TempDir dir;
  RawTable table;
  ASSERT_EQ(readInputFile(dir.write("in.tsv", c.bytes).c_str(), c.mirs, c.samples, table),
            c.status);
  // Rejected cases carry no expected rows, so the size check below would fail for them.
  if (c.status != ReadStatus::Ok) return;
  ASSERT_EQ(c.rows.size(), static_cast<std::size_t>(c.mirs) + 1);
  for (int r = 0; r <= c.mirs; ++r) {
    // A wrongly sized expectation must stop the test here, because the loop below indexes c.rows
    // without bounds checks.
    ASSERT_EQ(c.rows[r].size(), static_cast<std::size_t>(c.samples) + 1);
    for (int cell = 0; cell <= c.samples; ++cell) {
      EXPECT_EQ(table.cell(r, cell), c.rows[r][cell]) << "row " << r << " cell " << cell;
      // The NUL-terminated form holds the same bytes up to the first NUL.
      EXPECT_EQ(std::string(table.cellText(r, cell)), std::string(c.rows[r][cell].c_str()))
          << "row " << r << " cell " << cell;
    }
  }
  // Beyond the declared sizes every cell reads as empty.
  EXPECT_EQ(table.cell(c.mirs + 1, 0), "");
  // Row 1 may be a stored row, so this asks for a cell past the end of a line; the check above
  // asks for a row past the end of the table.
  EXPECT_EQ(table.cell(1, c.samples + 1), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ReadCases, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase>& param) {
                           // Test names may hold only letters, digits and underscores, which rules
                           // out the labels. The index is used instead, so a case inserted in the
                           // middle renames those after it.
                           return "case" + std::to_string(param.index);
                         });

// A FIFO is refused at once: reading it would wait for a writer, perhaps for
// ever. A device or a directory is refused alike.
TEST(ReadInputFile, MissingFileCannotBeOpenedAndOnlyRegularFilesAreRead) {
  test::TempDir dir;
  RawTable table;
  EXPECT_EQ(readInputFile(dir.file("absent.tsv").c_str(), 3, 3, table), ReadStatus::CannotOpen);
  const std::string fifo = dir.file("fifo");
  // No process opens the other end, so a plain blocking open for reading would hang the test
  // rather than fail it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero never reports an end of file, so it too has to be refused by its kind and not by its
  // content.
  for (const std::string& path : {fifo, dir.file(""), std::string("/dev/zero")}) {
    EXPECT_EQ(readInputFile(path.c_str(), 3, 3, table), ReadStatus::NotRegular) << path;
  }
}

TEST(ReadInputFile, ParsesBytesInMemoryAsFromAFile) {
  test::TempDir dir;
  // The line of g2 is one value short, so the comparison also covers a cell that the input does
  // not hold.
  const std::string text = "p\nq\nH\tx\ta\tb\ng1\tx\t1\t2\ng2\tx\t3\n";
  RawTable fromFile;
  RawTable fromBytes;
  ASSERT_EQ(readInputFile(dir.write("in.tsv", text).c_str(), 2, 2, fromFile), ReadStatus::Ok);
  ASSERT_EQ(parseRawTable(text, 2, 2, fromBytes), ReadStatus::Ok);
  EXPECT_GE(fromFile.readMs, 0.0);
  // The row counts must agree first: the loop is bounded by the file's count alone.
  ASSERT_EQ(fromBytes.storedRows(), fromFile.storedRows());
  for (long long row = 0; row < fromFile.storedRows(); ++row) {
    for (long long c = 0; c <= 2; ++c) EXPECT_EQ(fromBytes.cell(row, c), fromFile.cell(row, c));
  }
  // The header has two values where one is declared, so even a table without a gene line is
  // rejected for its width.
  EXPECT_EQ(parseRawTable("p\nq\nH\tx\ta\tb\n", 1, 1, fromBytes), ReadStatus::TooManyColumns);
}

TEST(ReadInputFile, HugeDeclaredSizesStoreOnlyWhatTheFileHolds) {
  test::TempDir dir;
  RawTable table;
  // The value still fits a 32-bit int, but a table laid out by it would need about 4 * 10^18
  // cells.
  const int huge = 2000000000;
  ASSERT_EQ(readInputFile(dir.write("in.tsv", "p\nq\nH\tx\ta\tb\ng1\tx\t1\t2\n").c_str(), huge,
                          huge, table),
            ReadStatus::Ok);
  EXPECT_EQ(table.storedRows(), 2);
  // Two rows of three cells need six field positions; the bound of 16 leaves some room for
  // bookkeeping but none for growth with the declared sizes.
  EXPECT_LE(table.fieldBegin.size(), 16u);
  EXPECT_EQ(table.cell(1, 2), "2");
  EXPECT_EQ(table.cell(huge, huge), "");
  // The three cells are g1, 1 and 2; the skipped second field is not counted.
  EXPECT_EQ(table.storedCells(1), 3);
  EXPECT_EQ(table.storedCells(huge), 0);
}

}  // namespace
}  // namespace normscan

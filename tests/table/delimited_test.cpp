// Tables as they come: the layouts R, Excel and instruments write, the
// values they hold and the mistakes a reader must name.
#include "table/delimited.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace normscan {
namespace {

// One text with the options to read it and the table it must give. The cases are for texts that
// parse without dropping a gene, so a reader that skips a line it should keep, or keeps one it
// should skip, shows up in names, values or dropped.
struct LayoutCase {
  const char* name;
  std::string text;
  DelimitedOptions options;
  std::vector<std::string> genes;
  std::vector<std::string> samples;
  std::vector<float> values;  // kept genes, row-major
  // The separator the reader must report, whether it found it in the text or was given it in
  // options.
  char separator;
};

// Starts from the default options and lets set change a few, so that a case spells out just what
// differs. The parameter is a plain function pointer: the lambdas passed here must not capture
// anything.
DelimitedOptions with(void (*set)(DelimitedOptions&)) {
  DelimitedOptions options;
  set(options);
  return options;
}

// Gene A holds 20.5 and 21.25, gene B 30 and -1.5, in samples S1 and S2. All four are exact in
// binary, so the test can compare with == and a difference means a misread cell, not rounding.
const std::vector<float> kTwoByTwo = {20.5f, 21.25f, 30.0f, -1.5f};

// The cases write the same two genes by two samples in different layouts, so they share the
// expected values. With samples in rows the text is the transpose: the line of S1 holds 20.5 and
// 30, yet the result must again run gene by gene, 20.5, 21.25, 30, -1.5. The id column's cells, 7
// and x in one case, must be neither values nor a sample, and x shows that they need not be
// numbers.
std::vector<LayoutCase> layoutCases() {
  return {
      {"tsv",
       "Gene\tS1\tS2\nA\t20.5\t21.25\nB\t30\t-1.5\n",
       {},
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       '\t'},
      {"csv as write.csv writes it",
       "\"\",\"S1\",\"S2\"\n\"A\",20.5,21.25\n\"B\",30,-1.5\n",
       {},
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       ','},
      {"semicolon with decimal commas",
       "Gene;S1;S2\nA;20,5;21,25\nB;30;-1,5\n",
       with([](DelimitedOptions& o) { o.decimalComma = true; }),
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       ';'},
      {"quoted fields with separators and quotes inside",
       "Gene,\"S,1\",S2\n\"miR \"\"a\"\", 5p\",20.5,21.25\nB,30,-1.5\n",
       {},
       {"miR \"a\", 5p", "B"},
       {"S,1", "S2"},
       kTwoByTwo,
       ','},
      {"byte order mark and CRLF",
       "\xEF\xBB\xBFGene\tS1\tS2\r\nA\t20.5\t21.25\r\nB\t30\t-1.5\r\n",
       {},
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       '\t'},
      {"comment lines and blank lines before the header",
       "# Ct values\n#exported\n\nGene\tS1\tS2\nA\t20.5\t21.25\n\nB\t30\t-1.5",
       {},
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       '\t'},
      {"id column",
       "Gene\tID\tS1\tS2\nA\t7\t20.5\t21.25\nB\tx\t30\t-1.5\n",
       with([](DelimitedOptions& o) { o.idColumn = true; }),
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       '\t'},
      {"the service interface's files: two free lines and an id column",
       "free\tline\nsecond\nName\tID\tS1\tS2\nA\t1\t20.5\t21.25\nB\t2\t30\t-1.5\n",
       with([](DelimitedOptions& o) {
         o.idColumn = true;
         // The two free lines hold a different number of fields from the table, so they must be
         // passed over before the header is looked for; the line starting with Name is then the
         // header.
         o.skip = 2;
       }),
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       '\t'},
      {"samples in rows",
       "Sample\tA\tB\nS1\t20.5\t30\nS2\t21.25\t-1.5\n",
       with([](DelimitedOptions& o) { o.samplesInRows = true; }),
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       '\t'},
      {"separator forced",
       "Gene;S1;S2\nA;20,5;21,25\nB;30;-1,5\n",
       with([](DelimitedOptions& o) {
         // The text is that of the semicolon case above, so the two cases show that naming the
         // separator gives the same table as finding it.
         o.separator = Separator::Semicolon;
         o.decimalComma = true;
       }),
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       ';'},
      {"blanks around values and a separator at the end of each line",
       "Gene,S1,S2,\nA, 20.5 ,21.25,\nB,30,-1.5,\n",
       {},
       {"A", "B"},
       {"S1", "S2"},
       kTwoByTwo,
       ','},
  };
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// Checks the parsed table against the case, field by field. The parse is asserted, not expected,
// because after a failure the table has nothing worth comparing and the error message is what
// helps.
TEST_P(Layouts, ReadGenesSamplesAndValues) {
  const LayoutCase& c = GetParam();
  DelimitedTable table;
  TableError error;
  ASSERT_TRUE(parseDelimitedTable(c.text, c.options, table, error)) << error.message;
  EXPECT_EQ(table.table.names, c.genes);
  EXPECT_EQ(table.samples, c.samples);
  EXPECT_EQ(table.table.values, c.values);
  EXPECT_EQ(table.table.samples, static_cast<int>(c.samples.size()));
  EXPECT_EQ(table.separator, c.separator);
  // Blank lines, comments and a trailing separator must not be counted as genes that were dropped.
  EXPECT_TRUE(table.dropped.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, Layouts, ::testing::ValuesIn(layoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& param) {
                           // Test names may hold only letters, digits and underscores, and the
                           // cases' names have spaces, so the index stands in: case0 is the tsv
                           // text. A case inserted in the middle renumbers those after it.
                           return "case" + std::to_string(param.index);
                         });

// The header has two fields and the gene lines three. The reader must see that the first column
// has no label, and take S1 as the name of the second column rather than as the heading of the
// gene names.
TEST(DelimitedTable, WriteTableHeaderHasNoLabelForTheNames) {
  DelimitedTable table;
  TableError error;
  ASSERT_TRUE(parseDelimitedTable("S1\tS2\nA\t1\t2\nB\t3\t5\n", {}, table, error));
  EXPECT_EQ(table.samples, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_EQ(table.table.values, (std::vector<float>{1, 2, 3, 5}));
}

TEST(DelimitedTable, MissingMarkersRepeatsAndNonPositiveValuesDropTheirRow) {
  const std::string text =
      "Gene\tS1\tS2\tS3\n"
      "a\t1\t2\t3\n"
      "b\tNA\t2\t3\n"
      "c\t1\t\t3\n"
      "d\t1\tundetermined\t3\n"
      "e\t1\t2\t3.0\n"
      "f\tn/a\t-\tNaN\n"
      "g\t0\t2\t3\n"
      "h\t1\t2\n"
      "i\t-0\t2\t3\n";
  DelimitedOptions options;
  // Needed for g and i to be dropped as NotPositive; the second parse below runs without it.
  options.positiveOnly = true;
  DelimitedTable table;
  TableError error;
  ASSERT_TRUE(parseDelimitedTable(text, options, table, error)) << error.message;
  // genesRead counts the gene lines a to i, dropped ones included.
  EXPECT_EQ(table.genesRead, 9);
  EXPECT_EQ(table.table.names, (std::vector<std::string>{"a"}));
  struct Drop {
    std::string name;
    DropReason reason;
    int line;
  };
  const std::vector<Drop> expected = {
      {"b", DropReason::MissingValue, 3}, {"c", DropReason::MissingValue, 4},
      {"d", DropReason::MissingValue, 5}, {"e", DropReason::Duplicate, 6},
      {"f", DropReason::MissingValue, 7}, {"g", DropReason::NotPositive, 8},
      {"h", DropReason::MissingValue, 9}, {"i", DropReason::NotPositive, 10}};
  // Asserted so that the loop below cannot index past the end of dropped.
  ASSERT_EQ(table.dropped.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(table.dropped[i].name, expected[i].name);
    EXPECT_EQ(table.dropped[i].reason, expected[i].reason) << expected[i].name;
    EXPECT_EQ(table.dropped[i].line, expected[i].line) << expected[i].name;
  }
  // Entry 3 is e, whose 3.0 equals a's 3: repeats are found by number, not by text, and detail
  // names the gene kept in its place.
  EXPECT_EQ(table.dropped[3].detail, "a");
  // On the log scale 0 and negative values are values like any other, and
  // -0 is the value 0: i repeats g.
  ASSERT_TRUE(parseDelimitedTable(text, {}, table, error));
  EXPECT_EQ(table.table.names, (std::vector<std::string>{"a", "g"}));
  ASSERT_FALSE(table.dropped.empty());
  // Drops come in line order, so i, the last line, is at the back.
  EXPECT_EQ(table.dropped.back().name, "i");
  EXPECT_EQ(table.dropped.back().reason, DropReason::Duplicate);
  EXPECT_EQ(table.dropped.back().detail, "g");
}

// A leading sign, an exponent and a missing digit before the point are all accepted: +2.5e1 is 25
// and .5 is 0.5.
TEST(DelimitedTable, ValuesAreReadAsStrtofReadsThem) {
  DelimitedTable table;
  TableError error;
  ASSERT_TRUE(parseDelimitedTable("G\tS1\tS2\tS3\nA\t19.0020131\t+2.5e1\t.5\n", {}, table, error));
  EXPECT_EQ(table.table.values, (std::vector<float>{19.0020131f, 25.0f, 0.5f}));
  // precise holds the cell read as a double, beside the float in values; the two are compared
  // apart because neither can be had from the other without loss in some cases, as the next number
  // shows.
  EXPECT_EQ(table.table.precise, (std::vector<double>{19.0020131, 25.0, 0.5}));
  // Just above 1 + 2^-24, the midpoint of the floats 1 and 1 + 2^-23: the
  // nearest double is the midpoint itself, which rounds to 1; strtof reads
  // 1 + 2^-23, and so does the single-precision table.
  const char* aboveMidpoint = "1.0000000596046447753906250001";
  ASSERT_TRUE(
      parseDelimitedTable(std::string("G\tS1\nA\t") + aboveMidpoint + "\n", {}, table, error));
  EXPECT_EQ(table.table.values, (std::vector<float>{std::strtof(aboveMidpoint, nullptr)}));
  // Pins the number itself, so the check does not rest on strtof alone. Reading a double and
  // narrowing it would give 1 here.
  EXPECT_EQ(table.table.values[0], 1.0f + 0x1p-23f);
  EXPECT_NEAR(table.table.precise[0], 1.0 + 0x1p-24, 0x1p-52);
}

// Most lines are read in one pass and the others cell by cell; a number
// reads the same either way. Gene B's cell is written plainly, C's with a
// space around it, D's before an empty field and a carriage return.
TEST(DelimitedTable, ANumberReadsTheSameOnAPlainLineAndOnAnyOther) {
  // The cells sit where two ways of reading could part: a missing digit on either side of the
  // point, a negative zero, 15 digits against 16, an exponent and a decimal comma. 16777217 is
  // 2^24 + 1, the first whole number a float cannot hold, so it must be rounded, and -16777219
  // lies halfway between two floats.
  const struct {
    const char* cell;
    bool decimalComma;
  } cases[] = {{"20.5", false},
               {"-1.5", false},
               {".5", false},
               {"7.", false},
               {"-0", false},
               {"-.25", false},
               {"0", false},
               {"123456789012345", false},
               {"1234567890123456", false},
               {"16777217", false},
               {"-16777219", false},
               {"0.000000000000001", false},
               {"19.0020131", false},
               {"1e3", false},
               {"20,5", true},
               {"-0,125", true}};
  for (const auto& c : cases) {
    const std::string cell = c.cell;
    // With decimal commas a comma cannot also separate fields, so the semicolon takes its place.
    const char sep = c.decimalComma ? ';' : '\t';
    std::string text = std::string("G") + sep + "S1" + sep + "S2\nA" + sep + "1" + sep + "2\n";
    // The second value differs from gene to gene, 2, 3, 4 and 5, so that B, C and D are not
    // dropped as repeats although they share a cell.
    text += std::string("B") + sep + cell + sep + "3\n";
    text += std::string("C") + sep + " " + cell + " " + sep + "4\n";
    text += std::string("D") + sep + cell + sep + "5" + sep + "\r\n";
    DelimitedOptions options;
    options.decimalComma = c.decimalComma;
    DelimitedTable table;
    TableError error;
    ASSERT_TRUE(parseDelimitedTable(text, options, table, error)) << cell << ": " << error.message;
    ASSERT_EQ(table.table.genes, 4) << cell;
    const std::vector<double>& precise = table.table.precise;
    // Rows are two values wide, so B, gene 1, starts at index 2, C at 4 and D at 6. B is the
    // reference the other two are held against.
    for (const int gene : {2, 3}) {
      // Bytes are compared because == takes -0 and 0 for equal, and a lost sign would go unseen.
      EXPECT_EQ(std::memcmp(&precise[2], &precise[2 * gene], sizeof(double)), 0)
          << cell << ", gene " << gene;
      EXPECT_EQ(std::memcmp(&table.table.values[2], &table.table.values[2 * gene], sizeof(float)),
                0)
          << cell << ", gene " << gene;
    }
  }
}

// Values are kept and compared in double precision: a gene 4e-7 away from
// another, the same float, is a gene of its own; the same number written
// otherwise is a repeat.
TEST(DelimitedTable, RepeatsAreFoundInDoublePrecision) {
  DelimitedTable table;
  TableError error;
  ASSERT_TRUE(parseDelimitedTable("G\tS1\tS2\nA\t20\t1\nB\t20.0000004\t1\nC\t20.000\t1e0\n", {},
                                  table, error))
      << error.message;
  EXPECT_EQ(table.table.names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(table.table.precise, (std::vector<double>{20.0, 1.0, 20.0000004, 1.0}));
  // Floats near 20 lie about 1.9e-6 apart, so 20.0000004 rounds to 20 and rows A and B look alike
  // here. A comparison of these values would wrongly drop B.
  EXPECT_EQ(table.table.values, (std::vector<float>{20.0f, 1.0f, 20.0f, 1.0f}));
  ASSERT_EQ(table.dropped.size(), 1u);
  EXPECT_EQ(table.dropped[0].name, "C");
  EXPECT_EQ(table.dropped[0].reason, DropReason::Duplicate);
  EXPECT_EQ(table.dropped[0].detail, "A");
}

// A text that must be refused, and where the error must point.
struct MistakeCase {
  const char* text;
  DelimitedOptions options;
  // Counted from 1 with comments and the header included; 0 when there is no line to blame, as for
  // a text without a header.
  int line;
  // The field's place in its line, counted from 1 with the gene name as field 1: x3 in the line B,
  // 2, x3 is column 3. It is 0 when the mistake concerns the whole line, such as a wrong number of
  // fields or an open quote.
  int column;
  const char* message;  // the start of the message
};

TEST(DelimitedTable, MistakesNameLineColumnAndText) {
  // A quoted cell may span lines, which is why an open quote is reported at the line where it
  // starts, not at the end of the text. The 1e40 case is a well-formed number, but above the
  // largest float, about 3.4e38, so its message differs from that of a malformed one.
  const MistakeCase cases[] = {
      {"Gene\tS1\tS2\nA\t19,0020131\t2\n",
       {},
       2,
       2,
       "\"19,0020131\" is not a number (decimal comma? use --decimal-comma)"},
      {"Gene\tS1\tS2\nA\t1\t2\nB\t2\tx3\n", {}, 3, 3, "\"x3\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\t2.5x\n", {}, 2, 3, "\"2.5x\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\tinf\n", {}, 2, 3, "\"inf\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\t1e40\n", {}, 2, 3, "\"1e40\" is not a number in single precision"},
      {"Gene\tS1\tS2\nA\t1\t2\nB\t1\t2\t3\t4\n", {}, 3, 0, "the line has 5 fields"},
      {"Gene\tS1\tS2\n\t1\t2\n", {}, 2, 1, "the gene has no name"},
      {"Gene\tS1\tS2\n", {}, 1, 0, "the table has a header line but no data lines"},
      {"# only a comment\n", {}, 0, 0, "no header line"},
      {"Gene S1 S2\nA 1 2\n", {}, 2, 0, "a gene line needs its name and at least one value"},
      // A quote never closed would make the rest of the file one cell.
      {"Gene\tS1\tS2\n\"A\t1\t2\nB\t3\t4\nC\t5\t6\n",
       {},
       2,
       0,
       "a quote opened on this line is never closed"},
      {"Gene\tS1\tS2\nA\t1\t2\nB\t3\t\"4\n",
       {},
       3,
       0,
       "a quote opened on this line is never closed"},
      {"\"Gene\tS1\tS2\nA\t1\t2\n", {}, 1, 0, "a quote opened on this line is never closed"},
      // One sign, digits with one decimal mark, an exponent with digits.
      {"Gene\tS1\tS2\nA\t1\t+-5\n", {}, 2, 3, "\"+-5\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\t--5\n", {}, 2, 3, "\"--5\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\t1e\n", {}, 2, 3, "\"1e\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\t1e+\n", {}, 2, 3, "\"1e+\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\t.\n", {}, 2, 3, "\".\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\t+\n", {}, 2, 3, "\"+\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\t1.2.3\n", {}, 2, 3, "\"1.2.3\" is not a number"},
      {"Gene;S1;S2\nA;1;1,5,2\n", with([](DelimitedOptions& o) { o.decimalComma = true; }), 2, 3,
       "\"1,5,2\" is not a number"},
      // Under --decimal-comma a point is no decimal mark (1.500 may be 1500).
      {"Gene;S1;S2\nA;1;1.5\n", with([](DelimitedOptions& o) { o.decimalComma = true; }), 2, 3,
       "\"1.5\" is not a number (a decimal point? --decimal-comma reads commas only)"},
      // A cell in a message is one line and short.
      {"Gene\tS1\tS2\nA\t\"1\n2\"\t3\n", {}, 2, 2, "\"1\\n2\" is not a number"},
      {"Gene\tS1\tS2\nA\t1\tx\x01\x7F\\\n", {}, 2, 3, "\"x\\x01\\x7F\\\\\" is not a number"},
  };
  for (const MistakeCase& c : cases) {
    SCOPED_TRACE(c.text);
    DelimitedTable table;
    TableError error;
    ASSERT_FALSE(parseDelimitedTable(c.text, c.options, table, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.column, c.column);
    // Just the start is compared, so a message may go on with a hint that the case leaves out.
    EXPECT_EQ(error.message.substr(0, std::string(c.message).size()), c.message);
  }
}

// The cell is a million sevens and an x, so it fails at its very last character. The message must
// stay readable all the same.
TEST(DelimitedTable, ALongCellIsCutInTheMessage) {
  const std::string cell(1'000'000, '7');
  DelimitedTable table;
  TableError error;
  ASSERT_FALSE(parseDelimitedTable("Gene\tS1\tS2\nA\t1\t" + cell + "x\n", {}, table, error));
  // The first 40 characters are kept and the dots mark the cut, inside the quotes.
  EXPECT_EQ(error.message, "\"" + cell.substr(0, 40) + "...\" is not a number");
  EXPECT_EQ(error.text.size(), cell.size() + 1);  // the cell as written, for a caller
}

TEST(DelimitedTable, RepeatedSampleNamesAreAWarningNamingThem) {
  DelimitedTable table;
  TableError error;
  ASSERT_TRUE(parseDelimitedTable("G\ts1\ts2\ts1\ts2\ts1\nA\t1\t2\t3\t4\t5\nB\t2\t2\t3\t4\t6\n", {},
                                  table, error));
  EXPECT_EQ(table.samples, (std::vector<std::string>{"s1", "s2", "s1", "s2", "s1"}));
  // Samples of the same name stay separate columns: two genes by five samples make 10 values.
  EXPECT_EQ(table.table.values.size(), 10u);
  // One warning for each repeated name, with its positions counted from 1; s1 heads the first,
  // third and fifth sample.
  EXPECT_EQ(table.warnings,
            (std::vector<std::string>{"the sample name \"s1\" is given to 3 samples (1, 3 and 5)",
                                      "the sample name \"s2\" is given to 2 samples (2 and 4)"}));
}

TEST(DelimitedTable, RepeatedGeneNamesAreAWarning) {
  DelimitedTable table;
  TableError error;
  ASSERT_TRUE(parseDelimitedTable("G\tS1\tS2\nA\t1\t2\nA\t3\t4\n", {}, table, error));
  // Both rows stay: their values differ, and a repeat is judged by values, not by the gene's name.
  EXPECT_EQ(table.table.genes, 2);
  ASSERT_EQ(table.warnings.size(), 1u);
  // Looks for the quoted name alone, so the wording of the warning can change freely.
  EXPECT_NE(table.warnings[0].find("\"A\""), std::string::npos);
}

}  // namespace
}  // namespace normscan

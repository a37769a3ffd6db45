// A table built in memory and the same table read from a file's bytes are
// one table: the same genes kept, the same genes dropped for the same
// reasons, the same warnings, and the same study results.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <normscan/render.hpp>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "random_table.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

constexpr int kSamples = 8;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One gene row of the fixture as both inputs write it.
struct Row {
  std::string name;
  std::vector<double> values;         // the matrix's values (NaN where missing)
  std::vector<std::string> cells;     // the file's cells
  std::vector<unsigned char> masked;  // the matrix's missing flags
};

Row drawnRow(const std::string& name, const std::vector<float>& values) {
  Row row{name, {}, {}, std::vector<unsigned char>(kSamples, 0)};
  for (const float v : values) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", static_cast<double>(v));  // reads back exactly
    row.values.push_back(static_cast<double>(v));
    row.cells.push_back(text);
  }
  return row;
}

// Every case of the row filter in one table: rows with a missing value
// (the mask alone, a NaN), a negative value and two rows of 0 and -0 in
// one sample (not positive on the linear scale; on the Ct scale the second
// repeats the first), a copy of a kept gene, a name given twice, a constant
// row and a row at a Ct non-detect cap.
std::vector<Row> fixtureRows(std::mt19937& rng) {
  const std::vector<float> drawn = test::randomTable(rng, {.genes = 6, .samples = kSamples});
  const auto gene = [&](int g) {
    return std::vector<float>(drawn.begin() + g * kSamples, drawn.begin() + (g + 1) * kSamples);
  };
  std::vector<Row> rows;
  rows.push_back(drawnRow("G1", gene(0)));
  rows.push_back(drawnRow("G2", gene(1)));
  rows.push_back(drawnRow("G3", gene(2)));
  // G4's values with one masked: the matrix holds the number, the mask
  // alone says it is missing. A dropped row is no earlier row for G4.
  Row masked = drawnRow("Masked", gene(3));
  masked.masked[5] = 1;
  masked.cells[5] = "";
  rows.push_back(masked);
  rows.push_back(drawnRow("G4", gene(3)));
  Row nan = drawnRow("NotANumber", gene(4));
  nan.values[0] = kNaN;
  nan.cells[0] = "NA";
  rows.push_back(nan);
  Row negative = drawnRow("Negative", gene(5));
  negative.values[2] = -1.5;
  negative.cells[2] = "-1.5";
  rows.push_back(negative);
  Row zero = drawnRow("Zero", gene(0));
  zero.values[1] = 0.0;
  zero.cells[1] = "0";
  rows.push_back(zero);
  Row minusZero = drawnRow("MinusZero", gene(0));
  minusZero.values[1] = -0.0;
  minusZero.cells[1] = "-0";
  rows.push_back(minusZero);
  rows.push_back(drawnRow("Copy", gene(1)));
  rows.push_back(drawnRow("G5", gene(4)));
  rows.push_back(drawnRow("G3", gene(5)));
  std::vector<float> almostG3 = gene(2);
  almostG3[7] += 0.25f;
  rows.push_back(drawnRow("G6", almostG3));
  rows.push_back(drawnRow("Flat", std::vector<float>(kSamples, 22.5f)));
  rows.push_back(drawnRow("Cap", std::vector<float>(kSamples, 40.0f)));
  return rows;
}

std::string fileText(const std::vector<Row>& rows) {
  std::string text = "gene";
  for (int s = 0; s < kSamples; ++s) text += "\tS" + std::to_string(s + 1);
  text += "\n";
  for (const Row& row : rows) {
    text += row.name;
    for (const std::string& cell : row.cells) text += "\t" + cell;
    text += "\n";
  }
  return text;
}

Table matrixTable(const std::vector<Row>& rows, Scale scale) {
  std::vector<std::string> genes, samples;
  std::vector<double> values;
  std::vector<unsigned char> missing;
  for (int s = 0; s < kSamples; ++s) samples.push_back("S" + std::to_string(s + 1));
  for (const Row& row : rows) {
    genes.push_back(row.name);
    values.insert(values.end(), row.values.begin(), row.values.end());
    missing.insert(missing.end(), row.masked.begin(), row.masked.end());
  }
  Table table;
  TableError error;
  EXPECT_TRUE(tableFromMatrix(genes, samples, values, missing, scale, table, error))
      << error.message;
  return table;
}

// A text without its lines: a file counts lines from its header, a matrix
// counts rows ("G3 (line 4)" in a file is "G3 (row 3)" in a matrix).
std::string withoutLines(const std::string& text) {
  return std::regex_replace(text, std::regex(" \\((line|row)s? [0-9][0-9 and,]*\\)"), "");
}

// The JSON of a result without the dropped genes' lines.
std::string resultJson(const Table& table, const StudyRequest& request) {
  const SampleGroups groups = oneGroup(static_cast<std::size_t>(table.samples()));
  const StudyResult result = runStudy(table, groups, request);
  EXPECT_EQ(result.status, StudyStatus::Done) << result.message;
  const StudyView view{table, groups, request, result, "table.tsv", ""};
  return withoutLines(std::regex_replace(resultsText(view, TextFormat::Json),
                                         std::regex("\"line\": *[0-9]+"), "\"line\""));
}

struct Dropped {
  std::string name;
  DropReason reason;
  int row;  // 1-based gene row
  std::string detail;
};

struct FilterCase {
  const char* name;
  Scale scale;
  std::vector<std::string> kept;
  std::vector<Dropped> dropped;
  std::vector<StudyRequest> requests;
};

StudyRequest request(Scale scale, Measure measure, bool all = false) {
  StudyRequest r;
  r.scale = scale;
  r.measure = measure;
  r.allMeasures = all;
  r.kMin = 1;
  r.kMax = 2;
  r.top = 50;
  r.threads = 2;
  return r;
}

class TableFromMatrixAndFile : public ::testing::TestWithParam<FilterCase> {};

TEST_P(TableFromMatrixAndFile, AreOneTableWithOneResult) {
  const FilterCase& c = GetParam();
  const test::Seed seed(4127);
  std::mt19937 rng(seed.value());
  const std::vector<Row> rows = fixtureRows(rng);

  const Table matrix = matrixTable(rows, c.scale);
  Table file;
  TableError error;
  ASSERT_TRUE(readTable(fileText(rows), TableLayout{}, c.scale, file, error)) << error.message;

  for (const Table* t : {&matrix, static_cast<const Table*>(&file)}) {
    const bool fromFile = t == &file;
    SCOPED_TRACE(fromFile ? "file" : "matrix");
    EXPECT_EQ(t->scale(), c.scale);
    EXPECT_EQ(t->genesRead(), static_cast<int>(rows.size()));
    std::vector<std::string> names;
    for (const std::string& name : t->geneNames()) names.push_back(withoutLines(name));
    EXPECT_EQ(names, c.kept);
    // The two G3 are told apart by their line (the row of a matrix).
    EXPECT_EQ(t->geneNames()[2], fromFile ? "G3 (line 4)" : "G3 (row 3)");
    EXPECT_EQ(t->genes(), static_cast<int>(c.kept.size()));
    EXPECT_EQ(t->samples(), kSamples);
    EXPECT_EQ(t->sampleNames(), matrix.sampleNames());
    EXPECT_EQ(t->separator(), '\t');
    ASSERT_EQ(t->warnings().size(), 1u);
    EXPECT_EQ(withoutLines(t->warnings()[0]),
              "the gene name \"G3\" is given to 2 genes; each is named with its " +
                  std::string(fromFile ? "line" : "row") + ", as \"G3\"");
    ASSERT_EQ(t->dropped().size(), c.dropped.size());
    for (std::size_t d = 0; d < c.dropped.size(); ++d) {
      const DroppedGene& got = t->dropped()[d];
      EXPECT_EQ(got.name, c.dropped[d].name);
      EXPECT_EQ(got.reason, c.dropped[d].reason) << got.name;
      EXPECT_EQ(got.detail, c.dropped[d].detail) << got.name;
      EXPECT_EQ(got.line, c.dropped[d].row + (fromFile ? 1 : 0)) << got.name;
    }
  }
  for (int g = 0; g < matrix.genes(); ++g) {
    for (int s = 0; s < kSamples; ++s) {
      ASSERT_EQ(matrix.value(g, s), file.value(g, s)) << "gene " << g << ", sample " << s;
    }
  }
  for (const StudyRequest& r : c.requests) {
    SCOPED_TRACE(r.allMeasures ? "all measures" : "measure " + std::to_string(int(r.measure)));
    EXPECT_EQ(resultJson(matrix, r), resultJson(file, r));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Study, TableFromMatrixAndFile,
    ::testing::Values(FilterCase{"Ct",
                                 Scale::Ct,
                                 {"G1", "G2", "G3", "G4", "Negative", "Zero", "G5", "G3", "G6"},
                                 {{"Masked", DropReason::MissingValue, 4, ""},
                                  {"NotANumber", DropReason::MissingValue, 6, ""},
                                  {"MinusZero", DropReason::Duplicate, 9, "Zero"},
                                  {"Copy", DropReason::Duplicate, 10, "G2"},
                                  {"Flat", DropReason::Constant, 14, ""},
                                  {"Cap", DropReason::NotDetected, 15, ""}},
                                 // BestKeeper refuses the 0 and the negative value kept.
                                 {request(Scale::Ct, Measure::GeNorm),
                                  request(Scale::Ct, Measure::NormFinder),
                                  request(Scale::Ct, Measure::DeltaCt)}},
                      FilterCase{"Linear",
                                 Scale::Linear,
                                 {"G1", "G2", "G3", "G4", "G5", "G3", "G6"},
                                 {{"Masked", DropReason::MissingValue, 4, ""},
                                  {"NotANumber", DropReason::MissingValue, 6, ""},
                                  {"Negative", DropReason::NotPositive, 7, ""},
                                  {"Zero", DropReason::NotPositive, 8, ""},
                                  {"MinusZero", DropReason::NotPositive, 9, ""},
                                  {"Copy", DropReason::Duplicate, 10, "G2"},
                                  {"Flat", DropReason::Constant, 14, ""},
                                  {"Cap", DropReason::Constant, 15, ""}},
                                 {request(Scale::Linear, Measure::GeNorm),
                                  request(Scale::Linear, Measure::GeNorm, true)}}),
    [](const auto& param) { return std::string(param.param.name); });

struct MatrixError {
  const char* name;
  std::vector<std::string> genes;
  std::vector<std::string> samples;
  std::size_t values;
  std::size_t flags;
  const char* message;
};

class MatrixRefused : public ::testing::TestWithParam<MatrixError> {};

TEST_P(MatrixRefused, WithTheReason) {
  const MatrixError& c = GetParam();
  Table table;
  TableError error;
  EXPECT_FALSE(tableFromMatrix(c.genes, c.samples, std::vector<double>(c.values, 20.0),
                               std::vector<unsigned char>(c.flags, 0), Scale::Ct, table, error));
  EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
  EXPECT_EQ(table.genes(), 0);  // left as it was
}

INSTANTIATE_TEST_SUITE_P(
    Study, MatrixRefused,
    ::testing::Values(
        MatrixError{"TooFewValues",
                    {"A", "B"},
                    {"S1", "S2", "S3"},
                    5,
                    0,
                    "5 values for 2 genes x 3 samples"},
        MatrixError{"TooManyValues",
                    {"A", "B"},
                    {"S1", "S2", "S3"},
                    7,
                    0,
                    "7 values for 2 genes x 3 samples"},
        MatrixError{"MaskOfAnotherSize",
                    {"A", "B"},
                    {"S1", "S2", "S3"},
                    6,
                    4,
                    "the missing-value mask has 4 flags for 6 values"},
        MatrixError{"GeneWithoutName", {"A", ""}, {"S1", "S2", "S3"}, 6, 0, "gene 2 has no name"},
        MatrixError{
            "SampleWithoutName", {"A", "B"}, {"", "S2", "S3"}, 6, 0, "sample 1 has no name"},
        MatrixError{"NoSamples", {"A", "B"}, {}, 0, 0, "the table has no samples"}),
    [](const auto& param) { return std::string(param.param.name); });

// A value the measures cannot hold in single precision is refused by a
// file's reader; a matrix refuses it too, naming the cell, rather than
// keeping a gene whose every score would be NaN. Masked, it is only missing.
struct OutOfRange {
  const char* name;
  double value;
  const char* cell;
};

class OutOfRangeValue : public ::testing::TestWithParam<OutOfRange> {};

TEST_P(OutOfRangeValue, IsRefusedAsInAFileUnlessMasked) {
  const OutOfRange& c = GetParam();
  const std::vector<std::string> genes = {"A", "B", "C"};
  const std::vector<std::string> samples = {"S1", "S2", "S3"};
  std::vector<double> values = {20, 21, 22, 21, 20, 23, 22, 23, 21};
  values[4] = c.value;  // gene B, sample S2
  for (const Scale scale : {Scale::Ct, Scale::Linear}) {
    Table table;
    TableError error;
    EXPECT_FALSE(tableFromMatrix(genes, samples, values, {}, scale, table, error));
    EXPECT_NE(error.message.find("gene B, sample S2"), std::string::npos) << error.message;
    EXPECT_NE(error.message.find("not a finite number in single precision"), std::string::npos)
        << error.message;
    EXPECT_EQ(error.line, 2);
    EXPECT_EQ(error.column, 2);

    const std::string text =
        "gene\tS1\tS2\tS3\nA\t20\t21\t22\nB\t21\t" + std::string(c.cell) + "\t23\nC\t22\t23\t21\n";
    EXPECT_FALSE(readTable(text, TableLayout{}, scale, table, error));
    EXPECT_EQ(error.line, 3);
    EXPECT_EQ(error.column, 3);

    std::vector<unsigned char> missing(values.size(), 0);
    missing[4] = 1;
    ASSERT_TRUE(tableFromMatrix(genes, samples, values, missing, scale, table, error))
        << error.message;
    EXPECT_EQ(table.geneNames(), (std::vector<std::string>{"A", "C"}));
    ASSERT_EQ(table.dropped().size(), 1u);
    EXPECT_EQ(table.dropped()[0].reason, DropReason::MissingValue);
  }
}

INSTANTIATE_TEST_SUITE_P(Study, OutOfRangeValue,
                         ::testing::Values(OutOfRange{"Infinity", HUGE_VAL, "inf"},
                                           OutOfRange{"MinusInfinity", -HUGE_VAL, "-inf"},
                                           OutOfRange{"AboveSinglePrecision", 1e39, "1e39"},
                                           OutOfRange{"BelowSinglePrecision", -1e39, "-1e39"}),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace normscan

/*
 * Builds Tables from file bytes or from a matrix of values, and answers questions about them.
 * readTable takes one wide table, while readTables decides between a wide table and long tables or
 * run exports, and merges the wells of several files. Each reader fills a local TableData and
 * passes it to TableAccess::make only on success, so a failure leaves out as it was. A Table holds
 * its data through a shared pointer to const.
 */
#include "study/table.hpp"

#include <openssl/evp.h>

#include <utility>

#include "table/groups.hpp"
#include "table/matrix.hpp"
#include "wells/wells.hpp"

namespace normscan {

namespace {

// Built on the first call and then shared by all default Tables.
const TableData& emptyData() {
  static const TableData empty;
  return empty;
}

// The SHA-256 of bytes in hexadecimal, by OpenSSL's libcrypto.
std::string sha256Of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty string means that the digest failed; empty input still has a digest of its own.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  static const char* const kHex = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0xAF gives "af", and 32 bytes give 64 characters.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// One entry per file, in the order given. Where formats is shorter than files, the rest are called
// wide tables, so an empty list names them all so.
std::vector<InputFile> inputsOf(const std::vector<TableSource>& files,
                                const std::vector<std::string>& formats) {
  std::vector<InputFile> inputs;
  for (std::size_t f = 0; f < files.size(); ++f) {
    inputs.push_back({files[f].name, sha256Of(files[f].bytes),
                      f < formats.size() ? formats[f] : "wide table", files[f].bytes.size()});
  }
  return inputs;
}

}  // namespace

// Writes through to each Table that shares the data. A default Table must not come here: its data
// is a const object, and changing that is undefined behaviour.
TableData& TableAccess::edit(Table& table) {
  // make() creates the data mutable; a Table only shows it const.
  return const_cast<TableData&>(*table.data_);
}

Table TableAccess::make(TableData data) {
  Table table;
  table.data_ = std::make_shared<TableData>(std::move(data));
  return table;
}

// Points at the static empty data without owning it: the empty owner means nothing is ever
// deleted. The accessors below can then follow data_ without a test for null.
Table::Table() : data_(std::shared_ptr<const TableData>(std::shared_ptr<void>(), &emptyData())) {}

Scale Table::scale() const { return data_->scale; }
int Table::genes() const { return data_->input.table.genes; }
int Table::samples() const { return data_->input.table.samples; }
const std::vector<std::string>& Table::geneNames() const { return data_->input.table.names; }
const std::vector<std::string>& Table::sampleNames() const { return data_->input.samples; }
// Prefers the double values, stored gene by gene, and falls back on the single precision row. With
// 4 samples, gene 2 and sample 1 are at index 2 * 4 + 1 = 9. Neither index is checked.
double Table::value(int gene, int sample) const {
  const GeneTable& table = data_->input.table;
  if (table.precise.empty()) return static_cast<double>(table.row(gene)[sample]);
  return table.precise[static_cast<std::size_t>(gene) * table.samples + sample];
}
int Table::genesRead() const { return data_->input.genesRead; }
const std::vector<DroppedGene>& Table::dropped() const { return data_->input.dropped; }
const std::vector<std::string>& Table::warnings() const { return data_->input.warnings; }
char Table::separator() const { return data_->input.separator; }
bool Table::samplesInRows() const { return data_->samplesInRows; }
// Null unless the table came from wells; the pointer is good only while the data lives.
const WellSummary* Table::wells() const { return data_->fromWells ? &data_->wells : nullptr; }
const std::vector<InputFile>& Table::inputs() const { return data_->inputs; }

namespace {

bool readWide(std::string_view bytes, const TableLayout& layout, Scale scale, TableData& data,
              TableError& error) {
  DelimitedOptions options;
  // A character other than these three leaves the choice to detection from the header line.
  options.separator = layout.separator == '\t'  ? Separator::Tab
                      : layout.separator == ',' ? Separator::Comma
                      : layout.separator == ';' ? Separator::Semicolon
                                                : Separator::Detect;
  options.skip = layout.skip;
  options.idColumn = layout.idColumn;
  options.samplesInRows = layout.samplesInRows;
  options.decimalComma = layout.decimalComma;
  // Only the linear scale asks for positive values; the parser passes this on to the step that
  // keeps the usable rows.
  options.positiveOnly = scale == Scale::Linear;
  data.scale = scale;
  data.samplesInRows = layout.samplesInRows;
  return parseDelimitedTable(bytes, options, data.input, error);
}

constexpr const char* kZipNotWide =
    "a ZIP archive is not a wide table of text: it is read as RDML when its layout is detected "
    "or long";

}  // namespace

bool readTable(std::string_view bytes, const TableLayout& layout, Scale scale, Table& out,
               TableError& error) {
  // Tested before parsing, since the delimited parser would take the archive's bytes for cells.
  if (isZipArchive(bytes)) {
    error = TableError{};
    error.message = kZipNotWide;
    return false;
  }
  TableData data;
  if (!readWide(bytes, layout, scale, data, error)) return false;
  out = TableAccess::make(std::move(data));
  return true;
}

bool readTables(const std::vector<TableSource>& files, const ReadingOptions& options, Scale scale,
                Table& out, TableError& error) {
  error = TableError{};
  if (files.empty()) {
    error.message = "no file to read";
    return false;
  }
  const TableLayout& layout = options.layout;
  WellReading reading;
  reading.separator = layout.separator;
  reading.skip = layout.skip;
  reading.decimalComma = layout.decimalComma;
  reading.rules = options.wells;
  const TableShape shape = options.wells.shape;
  const bool several = files.size() > 1;
  // A ZIP archive is RDML or nothing: its bytes are never cells.
  for (const TableSource& file : files) {
    if (shape == TableShape::Wide && isZipArchive(file.bytes)) {
      error.file = file.name;
      error.message = kZipNotWide;
      return false;
    }
  }
  // Detect tries the wide reading only for a single file that looks like neither RDML nor wells;
  // several files go straight to the long reading.
  if (shape == TableShape::Wide ||
      (shape == TableShape::Detect && !several && !looksLikeRdml(files.front().bytes) &&
       !looksLikeWells(files.front().bytes, reading))) {
    // Only an explicit Wide gets here with several files, as Detect has ruled them out above.
    if (several) {
      error.file = files.front().name;
      error.message =
          "several files are merged as long tables or run exports (one row per well); a wide "
          "table is read alone";
      return false;
    }
    TableData wide;
    // A failed attempt does not always end the call: under Detect, a header with well columns goes
    // on to the long reading.
    if (readWide(files.front().bytes, layout, scale, wide, error)) {
      wide.inputs = inputsOf(files, {});
      out = TableAccess::make(std::move(wide));
      return true;
    }
    // A header that names a long table's columns is better told what a long
    // table lacks than which cell is not a number.
    if (shape == TableShape::Wide || !namesWellColumns(files.front().bytes, reading)) return false;
  }
  // These two options describe a wide layout, so they are refused rather than ignored.
  if (layout.samplesInRows || layout.idColumn) {
    error.file = several ? files.front().name : "";
    error.message = std::string(layout.samplesInRows ? "--samples-in-rows" : "--id-column") +
                    " applies to wide tables; this is read as a long table (one row per well)";
    return false;
  }
  // Collects the wells of all files, so that they become one table.
  WellList list;
  for (const TableSource& file : files) {
    // Clears what a failed wide attempt may have left.
    error = TableError{};
    // Each file is judged by itself, so RDML and text exports can be merged in one call.
    const bool read = looksLikeRdml(file.bytes)
                          ? readRdml(file.bytes, file.name, reading, list, error)
                          : readWells(file.bytes, file.name, reading, list, error);
    if (!read) {
      if (several) error.file = file.name;
      return false;
    }
  }
  // Runs on the merged list, after the last file, so it covers plates from different files
  // together.
  if (!checkPlates(list, error)) return false;
  TableData data;
  data.scale = scale;
  data.fromWells = true;
  if (!collapseWells(list, options.wells, scale == Scale::Linear, data.input, data.wells, error)) {
    return false;
  }
  // Must follow collapseWells, which is given data.wells to fill: the formats are read from there.
  data.inputs = inputsOf(files, data.wells.formats);
  out = TableAccess::make(std::move(data));
  return true;
}

// No file is involved, so inputs() stays empty and wells() is null for such a table.
bool tableFromMatrix(const std::vector<std::string>& geneNames,
                     const std::vector<std::string>& sampleNames, const std::vector<double>& values,
                     const std::vector<unsigned char>& missing, Scale scale, Table& out,
                     TableError& error) {
  TableData data;
  data.scale = scale;
  if (!tableFromValues(geneNames, sampleNames, values, missing, scale == Scale::Linear, data.input,
                       error)) {
    return false;
  }
  out = TableAccess::make(std::move(data));
  return true;
}

// Gives each sample the same label: 3 samples become "all", "all", "all".
SampleGroups oneGroup(std::size_t samples) {
  return groupsFromLabels(std::vector<std::string>(samples, "all"));
}

// Genes 0 and 2 of A, B, C give "A + C"; an empty list gives an empty name. The indices must be
// below the gene count, as they are not checked.
std::string combinationName(const Table& table, const std::vector<std::uint32_t>& genes) {
  const std::vector<std::string>& names = table.geneNames();
  std::string text;
  for (std::size_t i = 0; i < genes.size(); ++i) {
    if (i > 0) text += " + ";
    text += names[genes[i]];
  }
  return text;
}

}  // namespace normscan

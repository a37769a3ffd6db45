// Public header of libnormscan (installed as <normscan/table.hpp>).
//
// An expression table as a study takes it: the genes kept (in file order),
// the samples, the values, and the genes left out with the reason. A table
// is read from a file's bytes (tab, comma or semicolon separated, as R,
// Excel and instruments write them) or built from a matrix in memory; both
// go through the same checks and the same row filter: a gene with a missing
// value, with a value of 0 or below on the linear scale, with the same
// values as an earlier gene, or with one value in every sample (a Ct of 35
// or above: never detected) is left out. Genes kept under one name are
// named with their line ("UBC (line 12)"; "row" for a matrix).
#pragma once

#include <cstddef>
#include <memory>
#include <normscan/types.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace normscan {

// How a file's lines are laid out.
struct TableLayout {
  char separator = 0;          // '\t', ',' or ';'; 0: detected from the header line
  int skip = 0;                // lines skipped before anything else
  bool idColumn = false;       // the second column is an id (row number, assay id) to ignore
  bool samplesInRows = false;  // one line per sample, one column per gene
  bool decimalComma = false;   // values written 19,0020131
};

// How files are read: the layout of a wide table and the rules of a long
// table or run export (one row per well).
struct ReadingOptions {
  TableLayout layout;  // separator, skip and decimalComma apply to long tables too
  WellRules wells;
};

// A file's name (for messages and the summary) and its bytes.
struct TableSource {
  std::string name;
  std::string_view bytes;
};

struct TableData;  // the library's own

class Table {
 public:
  Table();

  Scale scale() const;  // the scale the rows were filtered for
  int genes() const;    // kept
  int samples() const;
  const std::vector<std::string>& geneNames() const;  // kept, in file order
  const std::vector<std::string>& sampleNames() const;
  double value(int gene, int sample) const;         // as read, in double precision
  int genesRead() const;                            // gene rows in the input
  const std::vector<DroppedGene>& dropped() const;  // in input order
  const std::vector<std::string>& warnings() const;
  char separator() const;      // the separator of a file, '\t' for a matrix
  bool samplesInRows() const;  // the file was read transposed
  // What the reading of a long table or run export did; nullptr for a wide
  // table.
  const WellSummary* wells() const;
  // The files read by readTables, in order; empty for a table read from
  // bytes alone or built from a matrix.
  const std::vector<InputFile>& inputs() const;

  const TableData& data() const { return *data_; }

 private:
  friend struct TableAccess;
  std::shared_ptr<const TableData> data_;
};

// A table from the bytes of a file; false with error when it cannot be read.
bool readTable(std::string_view bytes, const TableLayout& layout, Scale scale, Table& out,
               TableError& error);

// A table from one or more files: a wide table (one file), or long tables
// and run exports (one row per well), found by their header unless
// options.wells.shape says which, their wells merged by sample and target
// across files. false with error (error.file naming the file when there
// are several) when they cannot be read.
bool readTables(const std::vector<TableSource>& files, const ReadingOptions& options, Scale scale,
                Table& out, TableError& error);

// A table from memory: values row-major, gene g and sample s at
// g * sampleNames.size() + s; missing (when not empty, one per value, non-zero
// where a value is missing) marks missing values, as NaN values do. false
// with error when the sizes disagree, a name is empty, or a value is
// infinite or beyond single precision.
bool tableFromMatrix(const std::vector<std::string>& geneNames,
                     const std::vector<std::string>& sampleNames, const std::vector<double>& values,
                     const std::vector<unsigned char>& missing, Scale scale, Table& out,
                     TableError& error);

// Sample groups from one label per sample (in table order).
SampleGroups groupsFromLabels(const std::vector<std::string>& perSample);

// One group holding every sample.
SampleGroups oneGroup(std::size_t samples);

}  // namespace normscan

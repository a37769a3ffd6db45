// Tables as researchers' tools write them: R's write.table and write.csv,
// Excel and qPCR instrument exports. A header line (a label, then the sample
// names) and one line per gene (its name, then one value per sample);
// separated by tabs, commas or semicolons, fields quoted as R and Excel quote
// them, with or without a byte order mark and carriage returns. Pure: bytes
// in, a table or the first error out, so it is tested and fuzzed without
// files.
#pragma once

#include <cstddef>
#include <normscan/types.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "table/genetable.hpp"

namespace normscan {

enum class Separator { Detect, Tab, Comma, Semicolon };

struct DelimitedOptions {
  Separator separator = Separator::Detect;  // Detect: from the header line
  int skip = 0;                             // lines skipped before anything else
  bool idColumn = false;       // the second column is an id (row number, assay id) to ignore
  bool samplesInRows = false;  // one line per sample, one column per gene
  bool decimalComma = false;   // values written 19,0020131
  bool positiveOnly = false;   // values must be above 0 (linear quantities)
};

using DroppedRow = DroppedGene;

struct DelimitedTable {
  GeneTable table;                   // the genes kept, in file order
  std::vector<std::string> samples;  // sample names
  int genesRead = 0;                 // gene rows in the file
  std::vector<DroppedRow> dropped;   // in file order
  std::vector<std::string> warnings;
  char separator = '\t';  // the separator used
};

// Reads bytes as a table; false with error filled when it cannot be read.
// A cell that is not entirely a number (C locale) is an error, except the
// missing markers (empty, NA, NaN, N/A, -, Undetermined; any case), which
// drop their row, as do repeats of an earlier row's values and, with
// positiveOnly, values of 0 or below.
bool parseDelimitedTable(std::string_view bytes, const DelimitedOptions& options,
                         DelimitedTable& out, TableError& error);

// "tab", "comma" or "semicolon".
const char* separatorName(char separator);

// The separator of a header line: a tab where there is one, else the more
// frequent of semicolon and comma outside quotes (semicolon on a tie: tables
// with decimal commas separate with semicolons); otherwise where it has
// none of them (a table of one column).
char detectSeparator(std::string_view header, char otherwise = '\t');

// text without the spaces, tabs and carriage returns around it.
std::string_view trimmed(std::string_view text);

}  // namespace normscan

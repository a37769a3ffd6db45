// Tables of text cells as people read them (columns aligned for a terminal)
// and as programs read them (TSV, CSV).
#pragma once

#include <string>
#include <vector>

namespace normscan {

struct TextTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> numeric;  // per column: right-aligned in the aligned form
};

// Columns padded to their widest cell, two blanks between them; numeric
// columns right-aligned. Control characters and bytes that are no UTF-8 are
// escaped (\t, \n, \x1b, \xff), so a cell never reaches a terminal raw.
std::string alignedText(const TextTable& table);

// One line per row, cells separated by `separator`; cells with the
// separator, a quote or a line break are quoted as R's write.table and
// write.csv quote them: in double quotes, a quote inside doubled.
std::string delimitedText(const TextTable& table, char separator);

// One cell of such a file: in double quotes, a quote inside doubled, where
// it holds the separator, a quote or a line break; as it is otherwise.
std::string delimitedCell(const std::string& cell, char separator);

// A number in a cell of TSV or CSV: its shortest round-trip form (a float
// as the float it is), NA where it is not a number or infinite, as R reads
// a missing value.
std::string fieldNumber(double value);
std::string fieldNumber(float value);

}  // namespace normscan

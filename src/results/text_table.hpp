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
// columns right-aligned.
std::string alignedText(const TextTable& table);

// One line per row, cells separated by `separator`; for a comma, cells with
// a comma, quote or line break are quoted as CSV quotes them.
std::string delimitedText(const TextTable& table, char separator);

}  // namespace normscan

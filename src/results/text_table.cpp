/*
 * Turns a table of text cells into lines for a terminal or for a program. The aligned form works
 * on an escaped copy, measures each column over the header and all rows, and then pads; escaping
 * has to come first because it changes the widths. The delimited form leaves the cells as they are
 * apart from quoting.
 */
#include "results/text_table.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "numeric/format.hpp"
#include "results/utf8.hpp"

namespace normscan {

namespace {

// Display width of UTF-8 text: one column per code point.
std::size_t displayWidth(const std::string& text) {
  std::size_t width = 0;
  // Bytes of the form 10xxxxxx continue a code point and are not counted, so the two bytes c3 a9
  // have width 1.
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

// A cell for the terminal: nothing that would move the cursor, ring, or
// start an escape sequence reaches it raw. Control characters are written
// as C writes them (\t, \n, \r, \x1b), the C1 controls as \u0080 to \u009f
// and bytes that are no UTF-8 as \xff; everything else as it is.
std::string terminalCell(const std::string& cell) {
  std::string out;
  out.reserve(cell.size());
  char escape[8];
  for (std::size_t i = 0; i < cell.size();) {
    const auto u = static_cast<unsigned char>(cell[i]);
    const std::size_t length = utf8SequenceAt(cell, i);
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", u);
      out += escape;
      ++i;
      continue;
    }
    if (length == 2 && u == 0xC2 && static_cast<unsigned char>(cell[i + 1]) < 0xA0) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(cell[i + 1]));
      out += escape;
    } else if (u == '\t') {
      out += "\\t";
    } else if (u == '\n') {
      out += "\\n";
    } else if (u == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", u);
      out += escape;
    } else {
      out.append(cell, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace

std::string alignedText(const TextTable& given) {
  TextTable table = given;
  for (std::string& cell : table.header) cell = terminalCell(cell);
  for (auto& row : table.rows) {
    for (std::string& cell : row) cell = terminalCell(cell);
  }
  const std::size_t columns = table.header.size();
  std::vector<std::size_t> widths(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) widths[c] = displayWidth(table.header[c]);
  for (const auto& row : table.rows) {
    // The header sets the number of columns. A shorter row is accepted, and cells beyond the last
    // header column widen nothing, as line() does not print them either.
    for (std::size_t c = 0; c < columns && c < row.size(); ++c) {
      widths[c] = std::max(widths[c], displayWidth(row[c]));
    }
  }
  std::string out;
  const auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string& cell = c < cells.size() ? cells[c] : std::string();
      // The difference cannot wrap below zero: widths[c] is the maximum over every cell printed in
      // this column, and a cell the row lacks counts as empty.
      const std::string pad(widths[c] - displayWidth(cell), ' ');
      // numeric may have fewer entries than there are columns; the columns it does not reach are
      // left-aligned.
      const bool right = c < table.numeric.size() && table.numeric[c];
      if (c > 0) text += "  ";
      // In a column of width 5 the cell "ab" gets three blanks before it when numeric and after it
      // otherwise, except in the last column, where left-aligned text needs no padding.
      text += right ? pad + cell : cell + (c + 1 < columns ? pad : "");
    }
    out += text;
    out += '\n';
  };
  line(table.header);
  for (const auto& row : table.rows) line(row);
  return out;
}

std::string delimitedCell(const std::string& cell, char separator) {
  // The closing zero ends the array as a C string for find_first_of and is not searched for
  // itself.
  const char special[] = {separator, '"', '\n', '\r', '\0'};
  if (cell.find_first_of(special) == std::string::npos) return cell;
  std::string quoted = "\"";
  for (const char c : cell) {
    // The cell 5" long comes out as "5"" long", the inner quote doubled and the whole enclosed.
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string delimitedText(const TextTable& table, char separator) {
  std::string out;
  const auto line = [&](const std::vector<std::string>& cells) {
    // Each line follows its own number of cells, not the header's, so a short row gives fewer
    // fields and is not filled up.
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (c > 0) out += separator;
      out += delimitedCell(cells[c], separator);
    }
    out += '\n';
  };
  line(table.header);
  for (const auto& row : table.rows) line(row);
  return out;
}

std::string fieldNumber(double value) {
  return std::isfinite(value) ? shortestText(value) : std::string("NA");
}

std::string fieldNumber(float value) {
  return std::isfinite(value) ? shortestText(value) : std::string("NA");
}

}  // namespace normscan

// The expression table as read from the input file: text cells only, nothing
// converted to numbers yet.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace normscan {

// CannotOpen: missing or unreadable; NotRegular: a FIFO, a device, a
// directory (a read from them may never end, or never begin).
enum class ReadStatus { Ok, CannotOpen, NotRegular, TooManyRows, TooManyColumns };

// The text cells of an input file. Row 0 is the header line, rows 1 .. mirs
// the gene lines in file order; cell 0 of a row is the first field (the gene
// name), cell c >= 1 the (c + 2)-th field (the second field of every line is
// skipped). Only what the file holds is stored: rows and cells beyond that
// read as empty, so the declared sizes never size an allocation.
//
// The cells are spans of one buffer holding the whole file; the separator
// after each stored field is overwritten with a NUL, so cellText() is a
// NUL-terminated string that a C conversion cannot read past. cell() gives
// the exact bytes (which may themselves contain NULs).
struct RawTable {
  long long mirs = 0;     // declared gene rows
  long long samples = 0;  // declared values per row
  double readMs = 0.0;    // readInputFile: from just after the open to just after the close

  std::unique_ptr<char[]> text;  // the file, with one extra NUL after its end
  std::size_t textSize = 0;

  // Stored row r owns fieldBegin[rowFirst[r]] .. fieldBegin[rowFirst[r + 1] - 1]:
  // the offsets at which its kept fields start, followed by one past the
  // separator of its last kept field (so field f spans fieldBegin[i + f] up
  // to fieldBegin[i + f + 1] - 1). A file of fewer than three lines stores no
  // row at all.
  std::vector<std::size_t> fieldBegin;
  std::vector<std::size_t> rowFirst{0};

  // Rows physically stored, header included (0 .. mirs + 1).
  long long storedRows() const { return static_cast<long long>(rowFirst.size()) - 1; }
  // Cells stored for a row (0 for a row the file does not hold): its name
  // plus the values it holds, at most samples of them.
  long long storedCells(long long row) const;
  // The exact bytes of a cell; empty for any cell the file does not hold.
  std::string_view cell(long long row, long long c) const;
  // The same cell as a NUL-terminated string.
  const char* cellText(long long row, long long c) const;
};

// Reads path, which must be a regular file, as a table of mirs gene rows
// and samples values per row (both >= 0). Gene lines beyond mirs, or values beyond samples on a
// line (the header line included), are ignored when they hold only white space (blank, tab,
// carriage return) and make the read fail otherwise, with the status of whichever comes first in
// the file. The time the read took is in table.readMs.
ReadStatus readInputFile(const char* path, int mirs, int samples, RawTable& table);

// The same rules over bytes already in memory (a copy is kept): the table
// reader without the file, for tests and fuzzing.
ReadStatus parseRawTable(std::string_view bytes, int mirs, int samples, RawTable& table);

}  // namespace normscan

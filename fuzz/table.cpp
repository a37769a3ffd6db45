// The table reader and the row filter on any bytes, against a literal
// rendition of both: the reader character by character (line and field
// counters), the filter row by row with strtof and a text comparison of
// every earlier kept row.
//
// Input: mirs, samples and scale from the first three bytes, then the file.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.hpp"
#include "table/filter.hpp"
#include "table/reader.hpp"

namespace {

using normscan::ReadStatus;
using normscan::Scale;

struct Reference {
  ReadStatus status = ReadStatus::Ok;
  std::vector<std::vector<std::string>> cells;  // rows 0 .. mirs, cells 0 .. samples
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

Reference readLiterally(std::string_view text, int mirs, int samples) {
  Reference ref;
  ref.cells.assign(static_cast<std::size_t>(mirs) + 1,
                   std::vector<std::string>(static_cast<std::size_t>(samples) + 1));
  long long line = 0;
  long long field = 0;
  for (const char c : text) {
    if (c != '\t' && c != '\n' && line >= 2) {
      const long long row = line - 2;
      if (row > mirs) {
        // A gene line beyond mirs: only white space is tolerated.
        if (!isBlank(c)) {
          ref.status = ReadStatus::TooManyRows;
          return ref;
        }
      } else if (field >= samples + 2) {
        // A field beyond the last sample: only white space is tolerated.
        if (!isBlank(c)) {
          ref.status = ReadStatus::TooManyColumns;
          return ref;
        }
      } else if (field != 1) {
        ref.cells[static_cast<std::size_t>(row)]
                 [static_cast<std::size_t>(field == 0 ? 0 : field - 1)]
                     .push_back(c);
      }
    }
    if (c == '\t') ++field;
    if (c == '\n') {
      ++line;
      field = 0;
    }
  }
  return ref;
}

// The rows the filter keeps: names and values, in file order.
struct Kept {
  std::vector<std::string> names;
  std::vector<float> values;
};

Kept filterLiterally(const Reference& ref, int mirs, int samples, Scale scale) {
  Kept kept;
  std::vector<const std::vector<std::string>*> keptRows;
  for (int row = 1; row <= mirs; ++row) {
    const std::vector<std::string>& cells = ref.cells[static_cast<std::size_t>(row)];
    std::vector<float> values;
    bool usable = true;
    for (int c = 1; c <= samples && usable; ++c) {
      const std::string& cell = cells[static_cast<std::size_t>(c)];
      char* end = nullptr;
      errno = 0;
      const float value = std::strtof(cell.c_str(), &end);
      usable = !cell.empty() && end != cell.c_str() && errno != ERANGE && std::isfinite(value) &&
               !(scale == Scale::Ct && value < 0.0f) && !(scale == Scale::Linear && value < 1.0f);
      values.push_back(value);
    }
    if (!usable) continue;
    bool repeated = false;
    for (const auto* earlier : keptRows) {
      repeated = repeated || std::equal(earlier->begin() + 1, earlier->end(), cells.begin() + 1);
    }
    if (repeated) continue;
    keptRows.push_back(&cells);
    kept.names.push_back(cells[0]);
    kept.values.insert(kept.values.end(), values.begin(), values.end());
  }
  return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  normscan::fuzz::Input input(data, size);
  const int mirs = static_cast<int>(input.byte() % 48);
  const int samples = static_cast<int>(input.byte() % 24);
  const Scale scale = input.byte() % 2 == 0 ? Scale::Ct : Scale::Linear;
  const std::string_view text = input.rest();

  normscan::RawTable table;
  const ReadStatus status = normscan::parseRawTable(text, mirs, samples, table);
  const Reference ref = readLiterally(text, mirs, samples);
  FUZZ_CHECK(status == ref.status);
  if (status != ReadStatus::Ok) return 0;
  FUZZ_CHECK(table.storedRows() <= mirs + 1);
  for (int row = 0; row <= mirs + 1; ++row) {
    FUZZ_CHECK(table.storedCells(row) <= samples + 1);
    for (int c = 0; c <= samples + 1; ++c) {
      const std::string_view cell = table.cell(row, c);
      const bool inside = row <= mirs && c <= samples;
      FUZZ_CHECK(cell == (inside ? std::string_view(ref.cells[row][c]) : std::string_view()));
      // The C-string view ends at the cell's end (or at a NUL inside it).
      const std::string_view cText = table.cellText(row, c);
      FUZZ_CHECK(cText.size() <= cell.size() && cell.substr(0, cText.size()) == cText);
    }
  }

  const normscan::GeneTable genes = normscan::filterInputData(table, mirs, samples, scale);
  const Kept kept = filterLiterally(ref, mirs, samples, scale);
  FUZZ_CHECK(genes.genes == static_cast<int>(kept.names.size()));
  FUZZ_CHECK(genes.samples == samples);
  FUZZ_CHECK(genes.names == kept.names);
  FUZZ_CHECK(genes.values.size() == kept.values.size());
  FUZZ_CHECK(kept.values.empty() || std::memcmp(genes.values.data(), kept.values.data(),
                                                kept.values.size() * sizeof(float)) == 0);
  return 0;
}

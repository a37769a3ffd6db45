#include "table/filter.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "table/value.hpp"

namespace normscan {

namespace {

// The value cells of stored gene row r: cell c (1 .. samples) spans
// text + begin[c + 1] up to text + begin[c + 2] - 1, and the cells lie one
// after the other in the text, separated by single NULs.
struct ValueCells {
  const char* text;
  const std::size_t* begin;  // the row's field offsets
  long long samples;

  const char* cellText(long long c) const { return text + begin[c + 1]; }
  std::size_t cellSize(long long c) const { return begin[c + 2] - 1 - begin[c + 1]; }
  const char* bytes() const { return text + begin[2]; }
  std::size_t byteCount() const { return begin[samples + 2] - 1 - begin[2]; }
};

// Reads one value cell; false if the row cannot be kept because of it.
bool readValue(const char* cell, std::size_t size, Scale scale, float& value) {
  if (size == 0) return false;
  const LeadingFloat number = readLeadingFloat(cell);
  if (!number.found) return false;                                  // not a number
  if (number.rangeError) return false;                              // beyond single precision
  if (!std::isfinite(number.value)) return false;                   // nan or infinity
  if (scale == Scale::Ct && number.value < 0.0f) return false;      // log-scale values
  if (scale == Scale::Linear && number.value < 1.0f) return false;  // linear expression values
  value = number.value;
  return true;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h ^= word;
  h *= 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}

std::uint64_t hashBytes(const char* data, std::size_t size) {
  std::uint64_t h = mix(0x243F6A8885A308D3ull, size);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    h = mix(h, word);
  }
  if (i < size) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, size - i);
    h = mix(h, word);
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 32);
}

// Same text in every value cell: the same bytes with the cell boundaries at
// the same places (a cell may itself hold a NUL).
bool sameValues(const ValueCells& a, const ValueCells& b) {
  const std::size_t size = a.byteCount();
  if (size != b.byteCount()) return false;
  for (long long c = 2; c <= a.samples + 1; ++c) {
    if (a.begin[c] - a.begin[2] != b.begin[c] - b.begin[2]) return false;
  }
  return std::memcmp(a.bytes(), b.bytes(), size) == 0;
}

}  // namespace

GeneTable filterInputData(const RawTable& table, int mirs, int samples, Scale scale) {
  const long long rows = mirs < 0 ? 0 : mirs;
  const long long values = samples < 0 ? 0 : samples;
  GeneTable kept;
  kept.samples = static_cast<int>(values);

  if (values == 0) {
    // No values: every row passes the value test, and every row after the
    // first repeats its (empty) values.
    if (rows >= 1) {
      kept.names.emplace_back(table.cell(1, 0));
      kept.genes = 1;
    }
    return kept;
  }

  // Rows the file does not hold are empty and fail the value test.
  long long stored = table.storedRows() - 1;
  if (stored > rows) stored = rows;
  if (stored < 0) stored = 0;

  // Open addressing over the kept rows: slot holds kept index + 1, 0 = free.
  std::size_t slotCount = 16;
  while (slotCount < 2 * static_cast<std::size_t>(stored)) slotCount *= 2;
  std::vector<std::uint32_t> slots(slotCount, 0);
  std::vector<std::uint64_t> keptHash;
  std::vector<long long> keptRow;

  const std::size_t cellBound = table.fieldBegin.size();
  const std::size_t valueBound =
      static_cast<std::size_t>(stored) * static_cast<std::size_t>(values);
  kept.values.reserve(valueBound < cellBound ? valueBound : cellBound);

  const auto cellsOf = [&](long long row) {
    return ValueCells{table.text.get(), table.fieldBegin.data() + table.rowFirst[row], values};
  };

  for (long long row = 1; row <= stored; ++row) {
    if (table.storedCells(row) - 1 < values) continue;  // a value cell is empty
    const ValueCells cells = cellsOf(row);
    const std::size_t base = kept.values.size();
    bool usable = true;
    for (long long c = 1; c <= values; ++c) {
      float value;
      if (!readValue(cells.cellText(c), cells.cellSize(c), scale, value)) {
        usable = false;
        break;
      }
      kept.values.push_back(value);
    }
    if (!usable) {
      kept.values.resize(base);
      continue;
    }

    const std::uint64_t hash = hashBytes(cells.bytes(), cells.byteCount());
    std::size_t slot = hash & (slotCount - 1);
    bool repeated = false;
    for (; slots[slot] != 0; slot = (slot + 1) & (slotCount - 1)) {
      const std::uint32_t other = slots[slot] - 1;
      if (keptHash[other] == hash && sameValues(cells, cellsOf(keptRow[other]))) {
        repeated = true;
        break;
      }
    }
    if (repeated) {
      kept.values.resize(base);
      continue;
    }
    slots[slot] = static_cast<std::uint32_t>(keptRow.size() + 1);
    keptHash.push_back(hash);
    keptRow.push_back(row);
    kept.names.emplace_back(table.cell(row, 0));
  }
  kept.genes = static_cast<int>(keptRow.size());
  return kept;
}

}  // namespace normscan

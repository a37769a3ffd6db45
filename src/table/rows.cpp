#include "table/rows.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "table/quote.hpp"

namespace normscan {

namespace {

// Rows are compared by value: -0 and 0 are one value (the cells are finite
// numbers by then), so both hash as 0.
std::uint64_t hashRow(const float* values, std::size_t count) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ count;
  for (std::size_t i = 0; i < count; ++i) {
    const float value = values[i] == 0.0f ? 0.0f : values[i];
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    h = (h ^ bits) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  return h;
}

}  // namespace

// Keeps the rows the measures can use in out.table and lists the others in
// out.dropped: a missing value, a value of 0 or below where quantities must
// be positive, and repeats of a row kept earlier. A name kept twice warns.
void keepUsableRows(const GeneRows& rows, bool positiveOnly, DelimitedTable& out) {
  const std::size_t samples = rows.samples;
  GeneTable& table = out.table;
  table.samples = static_cast<int>(samples);
  out.genesRead = static_cast<int>(rows.names.size());
  std::unordered_multimap<std::uint64_t, std::size_t> seen;  // hash -> kept gene
  std::unordered_map<std::string, int> namesSeen;
  table.values.reserve(rows.values.size());
  table.names.reserve(rows.names.size());
  for (std::size_t g = 0; g < rows.names.size(); ++g) {
    const float* row = rows.values.data() + g * samples;
    const CellState* rowStates = rows.states.data() + g * samples;
    DroppedRow drop{rows.names[g], DropReason::MissingValue, rows.lines[g], ""};
    bool keep = true;
    if (std::find(rowStates, rowStates + samples, CellState::Missing) != rowStates + samples) {
      keep = false;
    } else if (positiveOnly && std::find_if(row, row + samples,
                                            [](float v) { return !(v > 0.0f); }) != row + samples) {
      drop.reason = DropReason::NotPositive;
      keep = false;
    } else {
      const std::uint64_t hash = hashRow(row, samples);
      const auto [first, last] = seen.equal_range(hash);
      for (auto it = first; it != last; ++it) {
        const float* other = table.row(static_cast<int>(it->second));
        if (std::equal(row, row + samples, other)) {
          drop.reason = DropReason::Duplicate;
          drop.detail = table.names[it->second];
          keep = false;
          break;
        }
      }
      if (keep) seen.emplace(hash, table.names.size());
    }
    if (!keep) {
      out.dropped.push_back(std::move(drop));
      continue;
    }
    if (++namesSeen[rows.names[g]] == 2) {
      out.warnings.push_back("the gene name " + quote(rows.names[g]) + " appears more than once");
    }
    table.names.push_back(rows.names[g]);
    table.values.insert(table.values.end(), row, row + samples);
  }
  table.genes = static_cast<int>(table.names.size());
}

}  // namespace normscan

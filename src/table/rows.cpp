#include "table/rows.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "table/quote.hpp"

namespace normscan {

namespace {

// Rows are compared by value: -0 and 0 are one value (the cells are finite
// numbers by then), so both hash as 0.
std::uint64_t hashRow(const double* values, std::size_t count) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ count;
  for (std::size_t i = 0; i < count; ++i) {
    const double value = values[i] == 0.0 ? 0.0 : values[i];
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    h = (h ^ bits) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  return h;
}

// A row whose values on the log scale (Ct as they are, quantities as their
// log2) span no more than 10^-5 of their size holds no information for any
// measure: the rounding of single precision, not the biology, would rank
// it. A constant Ct of 35 or above is the cap of a gene that never
// amplified.
constexpr double kFlat = 1e-5;
constexpr double kNonDetectCap = 35.0;

bool flatRow(const double* values, std::size_t count, bool linear) {
  double low = INFINITY, high = -INFINITY;
  for (std::size_t i = 0; i < count; ++i) {
    const double y = linear ? std::log2(values[i]) : values[i];
    low = std::min(low, y);
    high = std::max(high, y);
  }
  return high - low <= kFlat * std::max({1.0, std::fabs(low), std::fabs(high)});
}

}  // namespace

// Keeps the rows the measures can use in out.table and lists the others in
// out.dropped. The kept values go to out.table in double precision, in the
// rows' own buffer moved up over the rows dropped, and rounded to single.
void keepUsableRows(GeneRows rows, bool positiveOnly, DelimitedTable& out, const char* lineWord) {
  const std::size_t samples = rows.samples;
  GeneTable& table = out.table;
  table.samples = static_cast<int>(samples);
  out.genesRead = static_cast<int>(rows.names.size());
  std::unordered_multimap<std::uint64_t, std::size_t> seen;  // hash -> kept gene
  seen.reserve(rows.names.size());
  std::vector<std::size_t> repeated;  // per drop: the kept gene it repeats
  std::vector<int> keptLines;
  std::vector<double>& precise = rows.values;  // the kept rows from its start
  table.names.reserve(rows.names.size());
  std::size_t kept = 0;
  for (std::size_t g = 0; g < rows.names.size(); ++g) {
    const double* row = precise.data() + g * samples;
    const CellState* rowStates = rows.states.data() + g * samples;
    DroppedRow drop{rows.names[g], DropReason::MissingValue, rows.lines[g], ""};
    bool keep = true;
    if (std::find(rowStates, rowStates + samples, CellState::Missing) != rowStates + samples) {
      keep = false;
    } else if (positiveOnly && std::find_if(row, row + samples,
                                            [](double v) { return !(v > 0.0); }) != row + samples) {
      drop.reason = DropReason::NotPositive;
      keep = false;
    } else if (samples > 1 && flatRow(row, samples, positiveOnly)) {
      drop.reason =
          !positiveOnly && row[0] >= kNonDetectCap ? DropReason::NotDetected : DropReason::Constant;
      keep = false;
    } else {
      const std::uint64_t hash = hashRow(row, samples);
      const auto [first, last] = seen.equal_range(hash);
      for (auto it = first; it != last; ++it) {
        const double* other = precise.data() + it->second * samples;
        if (std::equal(row, row + samples, other)) {
          drop.reason = DropReason::Duplicate;
          repeated.resize(out.dropped.size() + 1, 0);
          repeated.back() = it->second;
          keep = false;
          break;
        }
      }
      if (keep) seen.emplace(hash, kept);
    }
    if (!keep) {
      out.dropped.push_back(std::move(drop));
      continue;
    }
    table.names.push_back(std::move(rows.names[g]));
    keptLines.push_back(rows.lines[g]);
    if (kept != g) std::copy(row, row + samples, precise.data() + kept * samples);
    ++kept;
  }
  precise.resize(kept * samples);
  table.precise = std::move(precise);
  table.values.resize(table.precise.size());
  for (std::size_t i = 0; i < table.precise.size(); ++i) {
    table.values[i] = static_cast<float>(table.precise[i]);
  }
  table.genes = static_cast<int>(table.names.size());

  // Genes kept under one name are told apart by their line wherever they
  // are named: "UBC (line 12)".
  std::unordered_map<std::string_view, std::vector<std::size_t>> byName;  // names given twice
  {
    std::unordered_map<std::string_view, std::size_t> firstWith;
    firstWith.reserve(table.names.size());
    for (std::size_t g = 0; g < table.names.size(); ++g) {
      const auto [it, fresh] = firstWith.emplace(table.names[g], g);
      if (fresh) continue;
      std::vector<std::size_t>& same = byName[table.names[g]];
      if (same.empty()) same.push_back(it->second);
      same.push_back(g);
    }
  }
  if (!byName.empty()) {
    std::vector<std::string> names = table.names;
    for (std::size_t g = 0; g < names.size(); ++g) {
      const auto found = byName.find(table.names[g]);
      if (found == byName.end()) continue;
      const std::vector<std::size_t>& same = found->second;
      names[g] += " (" + std::string(lineWord) + " " + std::to_string(keptLines[g]) + ")";
      if (same.front() != g) continue;
      std::string list;
      for (std::size_t i = 0; i < same.size() && i < 5; ++i) {
        list += (i == 0                 ? ""
                 : i + 1 == same.size() ? " and "
                                        : ", ") +
                std::to_string(keptLines[same[i]]);
      }
      if (same.size() > 5) list += ", ...";
      out.warnings.push_back(
          "the gene name " + quote(table.names[g]) + " is given to " + std::to_string(same.size()) +
          " genes (" + lineWord + "s " + list + "); each is named with its " + lineWord + ", as " +
          quote(table.names[g] + " (" + lineWord + " " + std::to_string(keptLines[g]) + ")"));
    }
    byName.clear();
    table.names = std::move(names);
  }
  for (std::size_t d = 0; d < out.dropped.size(); ++d) {
    if (out.dropped[d].reason == DropReason::Duplicate) {
      out.dropped[d].detail = table.names[repeated[d]];
    }
  }
}

}  // namespace normscan

#include "table/matrix.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace normscan {

namespace {

// Rows that are equal (-0 and 0 alike) hash alike.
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

bool refuse(TableError& error, std::string message) {
  error = TableError{};
  error.message = std::move(message);
  return false;
}

}  // namespace

bool tableFromValues(const std::vector<std::string>& geneNames,
                     const std::vector<std::string>& sampleNames, const std::vector<double>& values,
                     const std::vector<unsigned char>& missing, bool positiveOnly,
                     DelimitedTable& out, TableError& error) {
  const std::size_t genes = geneNames.size();
  const std::size_t samples = sampleNames.size();
  if (samples == 0) return refuse(error, "the table has no samples");
  if (values.size() != genes * samples) {
    return refuse(error, std::to_string(values.size()) + " values for " + std::to_string(genes) +
                             " genes x " + std::to_string(samples) + " samples");
  }
  if (!missing.empty() && missing.size() != values.size()) {
    return refuse(error, "the missing-value mask has " + std::to_string(missing.size()) +
                             " flags for " + std::to_string(values.size()) + " values");
  }
  for (std::size_t g = 0; g < genes; ++g) {
    if (geneNames[g].empty())
      return refuse(error, "gene " + std::to_string(g + 1) + " has no name");
  }
  for (std::size_t s = 0; s < samples; ++s) {
    if (sampleNames[s].empty()) {
      return refuse(error, "sample " + std::to_string(s + 1) + " has no name");
    }
  }
  // The measures take single-precision values: an infinite value, or one
  // beyond that range, would make every score it enters NaN. A file's
  // reader refuses such a cell; so does a matrix (NaN and masked values
  // are missing, not refused).
  for (std::size_t at = 0; at < values.size(); ++at) {
    if ((!missing.empty() && missing[at] != 0) || std::isnan(values[at])) continue;
    if (std::isinf(static_cast<float>(values[at]))) {
      const std::size_t g = at / samples, s = at % samples;
      char text[32];
      std::snprintf(text, sizeof text, "%g", values[at]);
      refuse(error, "gene " + geneNames[g] + ", sample " + sampleNames[s] + ": " + text +
                        " is not a finite number in single precision");
      error.text = text;
      error.line = static_cast<int>(g + 1);
      error.column = static_cast<int>(s + 1);
      return false;
    }
  }

  out = DelimitedTable{};
  out.samples = sampleNames;
  out.genesRead = static_cast<int>(genes);
  GeneTable& table = out.table;
  table.samples = static_cast<int>(samples);
  std::vector<float> row(samples);
  std::unordered_multimap<std::uint64_t, std::size_t> seen;  // hash -> kept gene
  std::unordered_map<std::string, int> namesSeen;
  for (std::size_t g = 0; g < genes; ++g) {
    DroppedRow drop{geneNames[g], DropReason::MissingValue, static_cast<int>(g + 1), ""};
    bool keep = true;
    bool absent = false;
    for (std::size_t s = 0; s < samples; ++s) {
      const std::size_t at = g * samples + s;
      absent = absent || std::isnan(values[at]) || (!missing.empty() && missing[at] != 0);
      row[s] = static_cast<float>(values[at]);
    }
    if (absent) {
      keep = false;
    } else if (positiveOnly && std::find_if(row.begin(), row.end(),
                                            [](float v) { return !(v > 0.0f); }) != row.end()) {
      drop.reason = DropReason::NotPositive;
      keep = false;
    } else {
      const std::uint64_t hash = hashRow(row.data(), samples);
      const auto [first, last] = seen.equal_range(hash);
      for (auto it = first; it != last; ++it) {
        const float* other = table.row(static_cast<int>(it->second));
        if (std::equal(row.begin(), row.end(), other)) {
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
    if (++namesSeen[geneNames[g]] == 2) {
      out.warnings.push_back("the gene name \"" + geneNames[g] + "\" appears more than once");
    }
    table.names.push_back(geneNames[g]);
    table.values.insert(table.values.end(), row.begin(), row.end());
  }
  table.genes = static_cast<int>(table.names.size());
  return true;
}

}  // namespace normscan

/*
 * Builds a table from values already in memory, with the same row filtering step at its end as
 * other row sources can use through keepUsableRows. Shapes, names and number ranges are checked
 * first, and the first problem ends the call with the error filled. Only then are the values
 * copied into rows with a state per cell and handed on.
 */
#include "table/matrix.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "table/rows.hpp"

namespace normscan {

namespace {

// Clears whatever an earlier failure left in error, and returns false so that a caller can refuse
// and return in one statement.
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
  // The exact scores take single-precision values: an infinite value, or
  // one beyond that range (or so small that it rounds to 0 there), would
  // make every score it enters NaN. A file's reader refuses such a cell; so
  // does a matrix (NaN and masked values are missing, not refused).
  for (std::size_t at = 0; at < values.size(); ++at) {
    if ((!missing.empty() && missing[at] != 0) || std::isnan(values[at])) continue;
    // As a float, 1e39 becomes infinite and 1e-50 becomes 0, so both are refused; a value that is
    // exactly 0 passes.
    const float single = static_cast<float>(values[at]);
    if (std::isinf(single) || (single == 0.0f && values[at] != 0.0)) {
      const std::size_t g = at / samples, s = at % samples;
      char text[32];
      std::snprintf(text, sizeof text, "%g", values[at]);
      refuse(error, "gene " + geneNames[g] + ", sample " + sampleNames[s] + ": " + text +
                        " is not a finite number in single precision");
      // Set after refuse, which resets the whole error and would wipe these fields.
      error.text = text;
      error.line = static_cast<int>(g + 1);
      error.column = static_cast<int>(s + 1);
      return false;
    }
  }

  GeneRows rows;
  rows.names = geneNames;
  rows.samples = samples;
  rows.values.resize(values.size());
  // Cells start as Value, so the loop below marks only the missing ones; their number stays 0 and
  // the state alone tells them from a real 0.
  rows.states.resize(values.size(), CellState::Value);
  for (std::size_t g = 0; g < genes; ++g) {
    rows.lines.push_back(static_cast<int>(g + 1));
    for (std::size_t s = 0; s < samples; ++s) {
      const std::size_t at = g * samples + s;
      if (std::isnan(values[at]) || (!missing.empty() && missing[at] != 0)) {
        rows.states[at] = CellState::Missing;
      } else {
        rows.values[at] = values[at];
      }
    }
  }
  // Replaced only once every check has passed, so a refused matrix leaves the caller's table as it
  // was.
  out = DelimitedTable{};
  out.samples = sampleNames;
  keepUsableRows(std::move(rows), positiveOnly, out, "row");
  return true;
}

}  // namespace normscan

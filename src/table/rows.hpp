// The row filter every reader of a table shares: a file's rows and a matrix
// in memory go through the same checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "table/delimited.hpp"

namespace normscan {

// Whether a cell holds a number or one of the missing markers.
enum class CellState : std::uint8_t { Value, Missing };

// The table one row per gene, before the row filter.
struct GeneRows {
  std::vector<std::string> names;
  std::vector<int> lines;      // where each gene's row starts
  std::vector<double> values;  // genes x samples, as read
  std::vector<CellState> states;
  std::size_t samples = 0;
};

// Keeps the rows the measures can use in out.table and lists the others in
// out.dropped: a missing value, a value of 0 or below where quantities must
// be positive (positiveOnly: linear quantities), a constant row (a Ct
// non-detect cap told apart), and repeats of a row kept earlier (equal in double
// precision). Genes kept
// under one name are renamed "NAME (line N)", lineWord naming the place, and
// warned about.
void keepUsableRows(GeneRows rows, bool positiveOnly, DelimitedTable& out,
                    const char* lineWord = "line");

}  // namespace normscan

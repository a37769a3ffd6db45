// What a Table of the library holds: the table as read and filtered, and the
// scale it was filtered for. Library code reaches it through Table::data().
#pragma once

#include <memory>
#include <normscan/table.hpp>

#include "table/delimited.hpp"

namespace normscan {

struct TableData {
  DelimitedTable input;
  Scale scale = Scale::Ct;
  bool samplesInRows = false;
  bool fromWells = false;  // read from a long table or run export
  WellSummary wells;
  std::vector<InputFile> inputs;
};

struct TableAccess {
  static Table make(TableData data);
  // The data of a table made by make() and shared with no other Table, to
  // rewrite in place (the resamples' one table).
  static TableData& edit(Table& table);
};

// The kept genes' values as the measures take them.
inline const GeneTable& geneTable(const Table& table) { return table.data().input.table; }

// A gene's or a combination's name: its members' names joined by " + ", as
// the service interface's result file writes them.
std::string combinationName(const Table& table, const std::vector<std::uint32_t>& genes);

}  // namespace normscan

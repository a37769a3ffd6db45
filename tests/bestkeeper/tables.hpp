// Small tables for the BestKeeper tests.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "table/genetable.hpp"

namespace normscan::bestkeeper {

// A table of unnamed genes with the given values, gene-major.
inline GeneTable makeTable(int genes, int samples, std::vector<float> values) {
  GeneTable table;
  table.genes = genes;
  table.samples = samples;
  table.values = std::move(values);
  table.names.resize(static_cast<std::size_t>(genes));
  return table;
}

}  // namespace normscan::bestkeeper

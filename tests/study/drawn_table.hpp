// A random Ct table as a matrix in memory, genes G1.. and samples S1.., for
// the tests of the library call.
#pragma once

#include <gtest/gtest.h>

#include <normscan/table.hpp>
#include <random>
#include <string>
#include <vector>

#include "random_table.hpp"

namespace normscan::test {

inline Table drawnTable(std::mt19937& rng, int genes, int samples) {
  const std::vector<float> drawn = randomTable(rng, {.genes = genes, .samples = samples});
  std::vector<std::string> geneNames, sampleNames;
  for (int g = 0; g < genes; ++g) geneNames.push_back("G" + std::to_string(g + 1));
  for (int s = 0; s < samples; ++s) sampleNames.push_back("S" + std::to_string(s + 1));
  Table table;
  TableError error;
  EXPECT_TRUE(tableFromMatrix(geneNames, sampleNames,
                              std::vector<double>(drawn.begin(), drawn.end()), {}, Scale::Ct, table,
                              error))
      << error.message;
  return table;
}

}  // namespace normscan::test

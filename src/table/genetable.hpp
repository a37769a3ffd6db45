// The filtered expression table as the algorithm drivers see it: the genes
// that survived the row filter, in file order, with their names and their
// values parsed to single precision (strtof semantics, no log transform).
#pragma once

#include <string>
#include <vector>

namespace normscan {

struct GeneTable {
  int genes = 0;                   // MIRS after filtering
  int samples = 0;                 // SAMPLES
  std::vector<std::string> names;  // names[g] is cell 0 of gene g's row
  std::vector<float> values;       // row-major: values[g * samples + s]

  const float* row(int g) const { return values.data() + static_cast<std::size_t>(g) * samples; }
};

}  // namespace normscan

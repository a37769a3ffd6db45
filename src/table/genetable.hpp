// The filtered expression table as the algorithm drivers see it: the genes
// that survived the row filter, in file order, with their names and their
// values parsed to single precision (strtof semantics, no log transform);
// the commands' readers keep them in double precision beside.
#pragma once

#include <string>
#include <vector>

namespace normscan {

struct GeneTable {
  int genes = 0;                   // MIRS after filtering
  int samples = 0;                 // SAMPLES
  std::vector<std::string> names;  // names[g] is cell 0 of gene g's row
  std::vector<float> values;       // row-major: values[g * samples + s]
  // The same values in double precision as read (the commands' readers and
  // a matrix in memory); empty where only single precision was read (the
  // service interface's reader). values[i] is precise[i] rounded.
  std::vector<double> precise;

  const float* row(int g) const { return values.data() + static_cast<std::size_t>(g) * samples; }
};

// The values in double precision: as read where the reader kept them, else
// the single-precision values widened.
inline std::vector<double> doubleValues(const GeneTable& table) {
  if (!table.precise.empty()) return table.precise;
  return std::vector<double>(table.values.begin(), table.values.end());
}

}  // namespace normscan

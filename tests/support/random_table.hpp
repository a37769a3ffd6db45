// The one generator of random expression tables for the tests: drawn
// values of the scale's kind, on a grid when ties and exact means are
// wanted, and planted rows for the cases the measures must survive (copies
// of other genes, constant genes, zero and NaN rows, a pair with a constant
// sum).
#pragma once

#include <normscan/types.hpp>
#include <random>
#include <string>
#include <vector>

namespace normscan::test {

// A planted row: what gene `gene` becomes (a negative gene counts from the
// end: -1 is the last). `source` names the earlier gene of a copy.
struct Plant {
  enum Kind {
    Copy,      // the source's values exactly: ties in every measure
    Shifted,   // the source + 5 (Ct) or x 4 (linear): zero pairwise variation
    Mirror,    // 50 - the source: the two sum to 50 in every sample (exactly on the grid)
    Constant,  // 21.5 in every sample: zero deviation
    Zero,      // 0 in every sample (linear: the logarithm gives -inf)
    NaNRow,    // NaN in every sample
    NaNCell,   // NaN in the middle sample only
  };
  Kind kind;
  int gene;
  int source = 0;
};

struct TableSpec {
  int genes = 0;
  int samples = 0;
  // Ct: values on a log scale in [14, 36]; linear: values in [1, 5000].
  Scale scale = Scale::Ct;
  // Values on a grid (Ct: 14 + i / 4, linear: 1 + 3 i) for ties and
  // exact sums; 0 draws continuous values. grid is the number of grid points.
  int grid = 0;
  // One gene in six (after the first) is an exact copy and one in six a
  // shifted copy of a random earlier gene.
  bool copies = false;
  // Every gene a shifted copy of gene 0: gene g is gene 0 + g / 2 (Ct)
  // or gene 0 x 2^(g mod 8) (linear). With a power of two of samples every
  // pairwise variation is then exactly 0.
  bool flat = false;
  std::vector<Plant> plants = {};  // applied last, in order
};

// Values gene-major: values[g * samples + s].
std::vector<float> randomTable(std::mt19937& rng, const TableSpec& spec);

// The input file of the service interface over such values: two preamble
// lines, a header, and per gene its name (G1, G2, ...), an id and its values
// printed with two decimals.
std::string tableText(const std::vector<float>& values, int genes, int samples);

}  // namespace normscan::test

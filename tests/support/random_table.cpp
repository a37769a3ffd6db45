/*
 * Builds a gene-major table from the caller's generator in two passes, then can print it as
 * tab-separated text. The first pass fills genes in ascending order, so a copy reads a row that is
 * already complete. The second overwrites rows with the plants, which therefore win over drawn,
 * copied and flat rows. The same generator state and spec repeat the same draws, so the order of
 * the draws matters.
 */
#include "random_table.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

namespace normscan::test {

namespace {

float drawValue(std::mt19937& rng, const TableSpec& spec) {
  // Quarters and small whole numbers are exact in float: for Ct, grid 89 reaches 14 + 88 / 4 = 36.
  if (spec.grid > 0) {
    const int point = std::uniform_int_distribution<int>(0, spec.grid - 1)(rng);
    return spec.scale == Scale::Ct ? 14.0f + static_cast<float>(point) / 4.0f
                                   : 1.0f + 3.0f * static_cast<float>(point);
  }
  return spec.scale == Scale::Ct ? std::uniform_real_distribution<float>(14.0f, 36.0f)(rng)
                                 : std::uniform_real_distribution<float>(1.0f, 5000.0f)(rng);
}

float shifted(float from, Scale scale) { return scale == Scale::Ct ? from + 5.0f : from * 4.0f; }

}  // namespace

std::vector<float> randomTable(std::mt19937& rng, const TableSpec& spec) {
  const int n = spec.genes;
  const int S = spec.samples;
  std::vector<float> x(static_cast<std::size_t>(n) * static_cast<std::size_t>(S));
  const auto at = [&](int g, int s) -> float& {
    return x[static_cast<std::size_t>(g) * static_cast<std::size_t>(S) +
             static_cast<std::size_t>(s)];
  };
  for (int g = 0; g < n; ++g) {
    // 0: copy, 1: shifted copy, otherwise drawn.
    int kind = 2;
    int source = 0;
    // Gene 0 has no earlier gene to copy. The source is drawn even when kind then selects fresh
    // values.
    if (spec.copies && g > 0) {
      source = std::uniform_int_distribution<int>(0, g - 1)(rng);
      kind = std::uniform_int_distribution<int>(0, 5)(rng);
    }
    for (int s = 0; s < S; ++s) {
      // Flat takes precedence over copies. The linear factor wraps after 128, so gene 9 is gene 0
      // times 2.
      if (spec.flat && g > 0) {
        at(g, s) = spec.scale == Scale::Ct ? at(0, s) + 0.5f * static_cast<float>(g)
                                           : at(0, s) * std::ldexp(1.0f, g % 8);
      } else if (kind == 0) {
        at(g, s) = at(source, s);
      } else if (kind == 1) {
        at(g, s) = shifted(at(source, s), spec.scale);
      } else {
        at(g, s) = drawValue(rng, spec);
      }
    }
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Plant& plant : spec.plants) {
    // With 10 genes, -1 becomes row 9. Only the target is translated; source must be a real row
    // index.
    const int g = plant.gene < 0 ? n + plant.gene : plant.gene;
    for (int s = 0; s < S; ++s) {
      float& v = at(g, s);
      switch (plant.kind) {
        case Plant::Copy:
          // Reads the row as earlier plants left it: a copy of a gene already planted Constant is
          // 21.5 throughout.
          v = at(plant.source, s);
          break;
        case Plant::Shifted:
          v = shifted(at(plant.source, s), spec.scale);
          break;
        case Plant::Mirror:
          v = 50.0f - at(plant.source, s);
          break;
        case Plant::Constant:
          v = 21.5f;
          break;
        case Plant::Zero:
          v = 0.0f;
          break;
        case Plant::NaNRow:
          v = nan;
          break;
        case Plant::NaNCell:
          if (s == S / 2) v = nan;
          break;
      }
    }
  }
  return x;
}

std::string tableText(const std::vector<float>& values, int genes, int samples) {
  std::string text = "random\ntable\nName\tid";
  for (int s = 0; s < samples; ++s) text += "\tS" + std::to_string(s + 1);
  text += "\n";
  char cell[64];
  for (int g = 0; g < genes; ++g) {
    text += "G" + std::to_string(g + 1) + "\t" + std::to_string(g + 1);
    for (int s = 0; s < samples; ++s) {
      const float v = values[static_cast<std::size_t>(g) * static_cast<std::size_t>(samples) +
                             static_cast<std::size_t>(s)];
      // Two decimals keep grid values exactly, but round continuous ones, so a table read back
      // from the text can differ slightly from values.
      std::snprintf(cell, sizeof cell, "\t%.2f", static_cast<double>(v));
      text += cell;
    }
    text += "\n";
  }
  return text;
}

}  // namespace normscan::test

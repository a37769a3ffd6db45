// Random expression tables for the geNorm tests.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

namespace normscan::test {

// The seed of a random test: NORMSCAN_SEED when set, else a fresh one;
// printed so that a failure can be repeated.
inline unsigned testSeed(const char* test) {
  const char* fixed = std::getenv("NORMSCAN_SEED");
  const unsigned seed =
      fixed ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10)) : std::random_device{}();
  std::printf("%s random seed: %u (NORMSCAN_SEED repeats it)\n", test, seed);
  return seed;
}

// A random table on a grid of exact values, with planted duplicates,
// shifted copies (method 1) or scaled copies (method 2), so that ties,
// zero variations and zero working values occur. In a flat table every gene
// is such a copy of gene 0: with S a power of two every variation, every
// working value and the combinations' own values are exactly 0, which puts
// the combination in a tie with the genes at every step.
inline std::vector<float> randomTable(std::mt19937& rng, int n, int S, int method, bool flat) {
  std::uniform_int_distribution<int> grid(0, 160);
  std::uniform_int_distribution<int> pickGene(0, n - 1);
  std::uniform_int_distribution<int> kind(0, 5);
  std::vector<float> x(static_cast<std::size_t>(n) * S);
  for (int g = 0; g < n; ++g) {
    const int source = g > 0 ? pickGene(rng) % g : 0;
    const int plant = g == 0 ? 5 : flat ? 1 : kind(rng);
    for (int s = 0; s < S; ++s) {
      float& v = x[static_cast<std::size_t>(g) * S + s];
      const float from = x[static_cast<std::size_t>(source) * S + s];
      if (plant == 0) {
        v = from;
      } else if (plant == 1) {
        v = method == 1 ? from + 5.0f : from * 4.0f;
        if (flat) v = method == 1 ? x[s] + 0.5f * g : x[s] * std::ldexp(1.0f, g % 8);
      } else {
        v = method == 1 ? 15.0f + grid(rng) / 8.0f : 1.0f + grid(rng) * 3.0f;
      }
    }
  }
  return x;
}

// Overwrites gene g with the same value in every sample: NaN rows (an
// unusable gene) and zero rows (which method 2 never admits; here they drive
// the logarithm to infinities and NaN).
inline void plantRow(std::vector<float>& x, int S, int g, float value) {
  for (int s = 0; s < S; ++s) x[static_cast<std::size_t>(g) * S + s] = value;
}

}  // namespace normscan::test

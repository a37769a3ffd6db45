// The packed triangle of sums of products: every entry, on the portable and
// the AVX2 loops and on any number of threads, the bits of a plain loop that
// sums its samples in order.
#include "numeric/triangle.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <random>
#include <vector>

#include "base/simd.hpp"

namespace normscan {
namespace {

struct TriangleCase {
  std::size_t n, samples, from, to;
};

TEST(Triangle, EveryEntrySumsItsSamplesInOrderOnEveryPath) {
  // Sizes around the tiles (4 rows by 8 columns), a range of the samples,
  // and one large enough for the threads.
  const TriangleCase cases[] = {{1, 3, 0, 3},  {3, 5, 1, 4},     {4, 7, 0, 7},    {5, 2, 0, 2},
                                {8, 9, 2, 9},  {9, 4, 0, 4},     {13, 6, 3, 5},   {37, 11, 0, 11},
                                {64, 3, 0, 3}, {130, 70, 0, 70}, {203, 31, 5, 30}};
  const SimdLevel before = simdLevel();
  std::mt19937 random(20261225);
  std::normal_distribution<double> value(0.0, 3.0);
  for (const TriangleCase& c : cases) {
    std::vector<double> rows(c.samples * c.n);
    for (double& v : rows) v = value(random);
    std::vector<double> start(triangleSize(c.n), 0.0);
    for (std::size_t e = 0; e < c.n * (c.n + 1) / 2; ++e) start[e] = value(random);
    std::vector<double> expected = start;
    for (std::size_t a = 0; a < c.n; ++a) {
      for (std::size_t l = a; l < c.n; ++l) {
        double& entry = expected[triangleRow(a, c.n) + l];
        for (std::size_t t = c.from; t < c.to; ++t) {
          entry += rows[t * c.n + a] * rows[t * c.n + l];
        }
      }
    }
    for (const SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2}) {
      if (setSimdLevelForTesting(level) != level) continue;
      std::vector<double> triangle = start;
      accumulateTriangle(rows.data(), c.from, c.to, c.n, triangle.data());
      for (std::size_t e = 0; e < triangle.size(); ++e) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(triangle[e]),
                  std::bit_cast<std::uint64_t>(expected[e]))
            << "n " << c.n << ", entry " << e << ", " << simdLevelName(level);
      }
    }
  }
  setSimdLevelForTesting(before);
}

}  // namespace
}  // namespace normscan

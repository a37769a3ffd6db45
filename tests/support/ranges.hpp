// What range-scorer tests share: the SIMD
// level guard, bit patterns of result arrays, and the check of a range
// scorer against the literal loop's results over the whole list and over
// short ranges at random ranks and at the end of the list.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/simd.hpp"

namespace normscan::test {

// Restores the process's level when a test is done with it.
struct LevelGuard {
  SimdLevel saved = simdLevel();
  ~LevelGuard() { setSimdLevelForTesting(saved); }
};

inline std::vector<std::uint32_t> bitsOf(const std::vector<float>& v) {
  std::vector<std::uint32_t> out;
  for (float x : v) out.push_back(std::bit_cast<std::uint32_t>(x));
  return out;
}

// scan(first, count, rankings, stabilities) on every level the CPU has must
// give refRank / refStab (the whole list's literal results) bit for bit.
template <class Scan>
void expectRangesMatch(std::size_t total, const std::vector<std::size_t>& counts, std::mt19937& rng,
                       const std::vector<float>& refRank, const std::vector<float>& refStab,
                       bool haveAvx2, Scan scan) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges = {{0, total}};
  for (std::size_t count : counts) {
    if (count > total) continue;
    ranges.push_back({rng() % (total - count + 1), count});
    ranges.push_back({total - count, count});
  }
  for (const auto& [first, count] : ranges) {
    SCOPED_TRACE("first " + std::to_string(first) + " count " + std::to_string(count));
    const std::vector<float> wantRank(refRank.begin() + first, refRank.begin() + first + count);
    const std::vector<float> wantStab(refStab.begin() + first, refStab.begin() + first + count);
    for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Avx2}) {
      if (level == SimdLevel::Avx2 && !haveAvx2) continue;
      SCOPED_TRACE(simdLevelName(level));
      setSimdLevelForTesting(level);
      std::vector<float> rank(count, -1.0f), stab(count, -1.0f);
      scan(first, count, rank.data(), stab.data());
      ASSERT_EQ(bitsOf(stab), bitsOf(wantStab));
      ASSERT_EQ(bitsOf(rank), bitsOf(wantRank));
    }
  }
}

}  // namespace normscan::test

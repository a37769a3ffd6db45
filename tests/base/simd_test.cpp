/*
 * Checks how a SIMD level is chosen from an environment string and the CPU's abilities, and that a
 * forced level is what later queries return.
 */
#include "base/simd.hpp"

#include <gtest/gtest.h>

namespace normscan {
namespace {

TEST(SimdLevel, EnvironmentAndCpuDecide) {
  struct Case {
    const char* environment;
    bool hasAvx2Fma;
    SimdLevel expected;
  };
  // Without AVX2 and FMA even "avx2" ends in Portable; a null or empty setting leaves the choice
  // to the CPU.
  const Case cases[] = {
      {nullptr, true, SimdLevel::Avx2},        {nullptr, false, SimdLevel::Portable},
      {"portable", true, SimdLevel::Portable}, {"portable", false, SimdLevel::Portable},
      {"avx2", false, SimdLevel::Portable},    {"", true, SimdLevel::Avx2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooseSimdLevel(c.environment, c.hasAvx2Fma), c.expected)
        << (c.environment ? c.environment : "(unset)") << ", cpu " << c.hasAvx2Fma;
  }
}

TEST(SimdLevel, TestsCanForceEitherPath) {
  const SimdLevel before = simdLevel();
  EXPECT_EQ(setSimdLevelForTesting(SimdLevel::Portable), SimdLevel::Portable);
  EXPECT_EQ(simdLevel(), SimdLevel::Portable);
  const SimdLevel expected = cpuHasAvx2Fma() ? SimdLevel::Avx2 : SimdLevel::Portable;
  EXPECT_EQ(setSimdLevelForTesting(SimdLevel::Avx2), expected);
  EXPECT_EQ(simdLevel(), expected);
  // The forced level outlasts the call, so the one found at the start is put back.
  setSimdLevelForTesting(before);
}

}  // namespace
}  // namespace normscan

/*
 * Holds numberText to the text a default output stream writes, for floats and doubles. Fixed cases
 * pin the expected strings, and seeded random values compare the two directly.
 */
#include "numeric/format.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>

#include "seed.hpp"

namespace normscan {
namespace {

// A new stream per call keeps the default six significant digits, with no formatting state carried
// over.
std::string streamText(float value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string streamText(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(FormatNumber, KnownTexts) {
  struct Case {
    double value;
    const char* text;
  };
  // Exponents below -4 or from 6 upwards switch to scientific form, and 123456.5 is a tie that
  // rounds to the even digit.
  const Case cases[] = {
      {0.000621796f, "0.000621796"},
      {1234567.0, "1.23457e+06"},
      {12.5, "12.5"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {100000.0, "100000"},
      {1000000.0, "1e+06"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {1.0 / 3.0, "0.333333"},
      {123456.5, "123456"},
  };
  for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

TEST(FormatNumber, NonFiniteAsTheStreamWritesThem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Comparing texts also checks the sign of a NaN, which comparing values could not.
  for (const float value : {nan, -nan, inf, -inf}) {
    EXPECT_EQ(numberText(value), streamText(value));
  }
  EXPECT_EQ(numberText(-nan), "-nan");
  EXPECT_EQ(numberText(inf), "inf");
}

TEST(FormatNumber, MatchesTheStreamOnRandomFloatsAndDoubles) {
  const test::Seed seed(20261222);
  std::mt19937 rng(seed.value());
  for (int i = 0; i < 200000; ++i) {
    // Any bit pattern can occur, including subnormals, infinities and NaNs.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    ASSERT_EQ(numberText(f), streamText(f)) << std::bit_cast<std::uint32_t>(f);
    const double d =
        std::ldexp(static_cast<double>(rng()) / 4294967296.0, static_cast<int>(rng() % 80) - 40);
    ASSERT_EQ(numberText(d), streamText(d));
  }
}

}  // namespace
}  // namespace normscan

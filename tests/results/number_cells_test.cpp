/*
 * Checks how numbers are written into JSON and delimited text, through one helper for each format.
 * A table of cases fixes the exact text, with null or NA for what is not finite, and a random test
 * reads delimited fields back to see that no bit is lost. Floats and doubles are tested apart,
 * because the same value needs fewer digits as a float.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "results/json.hpp"
#include "results/text_table.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

// The flag selects the overload of number(). A float widens to double without loss and the cast
// gets it back, so 0.1f gives 0.1 when single and 0.10000000149011612 when not.
std::string jsonNumber(double value, bool single) {
  JsonWriter json;
  if (single) {
    json.number(static_cast<float>(value));
  } else {
    json.number(value);
  }
  return json.text();
}

std::string tsvNumber(double value, bool single) {
  return single ? fieldNumber(static_cast<float>(value)) : fieldNumber(value);
}

TEST(NumberCells, JsonAndTsvWriteEveryDigit) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool single;  // written as the float it is
    const char* json;
    const char* tsv;
  };
  const Case cases[] = {
      {0.1, false, "0.1", "0.1"},
      {1.0 / 3.0, false, "0.3333333333333333", "0.3333333333333333"},
      {1e-300, false, "1e-300", "1e-300"},
      {-0.0, false, "-0", "-0"},
      {kNaN, false, "null", "NA"},
      {-kNaN, false, "null", "NA"},
      {kNaN, true, "null", "NA"},
      {kInf, false, "null", "NA"},
      {-kInf, false, "null", "NA"},
      {kInf, true, "null", "NA"},
      {0.1f, true, "0.1", "0.1"},
      {0.1f, false, "0.10000000149011612", "0.10000000149011612"},
      {1.0f / 3.0f, true, "0.33333334", "0.33333334"},
      {0.000621796f, true, "0.000621796", "0.000621796"},
      {1234567.0, false, "1234567", "1234567"},
      {9007199254740992.0, false, "9007199254740992", "9007199254740992"},
      {16777216.0f, true, "16777216", "16777216"},
      {1e22, false, "1e+22", "1e+22"},
      {2.5, false, "2.5", "2.5"},
      {-19.80555607146769, false, "-19.80555607146769", "-19.80555607146769"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonNumber(c.value, c.single), c.json);
    EXPECT_EQ(tsvNumber(c.value, c.single), c.tsv);
  }
  // A detour through double would round this to 9223372036854775808, so the last digit shows that
  // integers keep their own path.
  EXPECT_EQ(JsonWriter().integer(std::numeric_limits<std::int64_t>::max()).text(),
            "9223372036854775807");
}

TEST(NumberCells, ReadBackToTheSameValue) {
  const test::Seed seed(61);
  std::mt19937_64 rng(seed.value());
  for (int i = 0; i < 100000; ++i) {
    // One draw serves both types, all 64 bits as a double and the low 32 as a float. NaN and
    // infinity can come up and are skipped below, having no digits to read back.
    const std::uint64_t bits = rng();
    const double d = std::bit_cast<double>(bits);
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    if (std::isfinite(d)) {
      const std::string text = fieldNumber(d);
      // Comparing bits also tells -0 from +0, which == would not.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(std::strtod(text.c_str(), nullptr)), bits) << text;
    }
    if (std::isfinite(f)) {
      const std::string text = fieldNumber(f);
      EXPECT_EQ(std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr)),
                std::bit_cast<std::uint32_t>(f))
          << text;
    }
  }
}

}  // namespace
}  // namespace normscan

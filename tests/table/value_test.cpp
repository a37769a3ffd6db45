/*
 * Holds two number readers to the C library's strtof and strtod, bit for bit. One helper per
 * reader runs the library function and the reader on the same text and compares verdict, range
 * error and value. The tests feed the helpers hand-picked spellings first and then 200000
 * generated decimals, a quarter of which lie at or near the midpoint of two neighbouring floats,
 * where rounding is hardest. The leading-number reader may stop before the end of the text, while
 * the whole-cell reader must accept or refuse all of it.
 */
#include "table/value.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "seed.hpp"

namespace normscan {
namespace {

// The fast reader must give strtof's answer bit for bit, with strtof's
// verdict on whether a number is there and whether ERANGE is set.
void expectLikeStrtof(const std::string& text) {
  char* end = nullptr;
  // strtof sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // otherwise count against this text.
  errno = 0;
  const float expected = std::strtof(text.c_str(), &end);
  // strtof leaves end at the start of the text when it converts nothing; a result of zero alone
  // would not tell that from "0".
  const bool found = end != text.c_str();
  const bool rangeError = found && errno == ERANGE;
  const LeadingFloat got = readLeadingFloat(text.c_str());
  ASSERT_EQ(got.found, found) << '"' << text << '"';
  if (!found) return;
  EXPECT_EQ(got.rangeError, rangeError) << '"' << text << '"';
  // Comparing bit patterns tells -0 from 0 and lets a NaN equal a NaN of the same bits, neither of
  // which == would do.
  std::uint32_t a, b;
  std::memcpy(&a, &got.value, 4);
  std::memcpy(&b, &expected, 4);
  EXPECT_EQ(a, b) << '"' << text << '"';
}

TEST(ReadLeadingFloat, AgreesWithStrtofOnSpecialSpellings) {
  // The spellings cover partial numbers ("1e5x", "1e+", "0xg"), the limits of float and exact
  // ties. 16777217 is 2^24 + 1, midway between two floats, and goes to the even one, 16777216;
  // 16777219 goes up to 16777220. 1.000000059604644775390625 is such a tie and gives 1, while one
  // more digit 1 behind it gives the next float.
  const std::vector<std::string> texts = {
      "0",
      "-0",
      "0.0",
      "00012",
      ".5",
      "-.5",
      "5.",
      "-",
      ".",
      "-.",
      "+1",
      " 1",
      "\t\r1",
      "  ",
      "",
      "1e",
      "1e+",
      "1e-",
      "1e5x",
      "2.5x",
      "2.5\r",
      "1.5abc",
      "0x1p3",
      "-0x1.8p1",
      "0x",
      "0X",
      "0xg",
      "1x",
      "inf",
      "-inf",
      "INFINITY",
      "nan",
      "-nan",
      "NAN(123)",
      "n/a",
      "NA",
      "1e40",
      "-1e40",
      "1e-50",
      "-1e-50",
      "1e-40",
      "1e-45",
      "1e-46",
      "1.17549435e-38",
      "1.1754942e-38",
      "1.4e-45",
      "3.4028235e38",
      "3.4028236e38",
      "3.40282357e38",
      "340282356779733661637539395458142568448",
      "340282366920938463463374607431768211455",
      "16777217",
      "16777219",
      "1.00000005960464477539062500",
      "1.000000059604644775390625001",
      "0.000000000000000000000000000000000000000000000000001e60",
      "123456789012345678901234567890123456789012345678901234567890",
      "1e-38",
      "1e38",
      "7.006492321624085e-46",
      "1,5",
      "1.5.5",
      "1e1e1",
      "-e5",
      "e5",
      "1_000",
  };
  for (const std::string& text : texts) expectLikeStrtof(text);
}

TEST(ReadLeadingFloat, AgreesWithStrtofOnRandomDecimals) {
  const test::Seed seed(12345);
  std::mt19937_64 random(seed.value());
  char text[64];
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 12);
    const int exponent = static_cast<int>(random() % 100) - 50;
    // The upper 53 bits over 2^53 give a double in [0, 1) without rounding.
    const double mantissa = static_cast<double>(random() >> 11) / 9007199254740992.0;
    switch (i % 4) {
      case 0:
        std::snprintf(text, sizeof text, "%.*f", digits, mantissa * 100.0);
        break;
      case 1:
        std::snprintf(text, sizeof text, "%.*e", digits, -mantissa * 10.0);
        break;
      case 2:
        // A mantissa below 0.0001 is printed by %g with an exponent of its own, so the text can
        // carry two, as in "1.2e-05e7"; the reader then has to stop at the second e.
        std::snprintf(text, sizeof text, "%.*ge%d", digits + 5, mantissa, exponent);
        break;
      default: {
        // Halfway and near-halfway points between neighbouring floats.
        const float f = static_cast<float>(mantissa * std::ldexp(1.0, exponent));
        // The second argument only gives the direction: for f >= 0, 2f + 1 lies above f, so this
        // is the next larger float.
        const double next = std::nextafter(f, 2.0f * f + 1.0f);
        // The sum of two neighbouring floats is exact in double, so the midpoint is exact too;
        // cutting it to 20 digits can move the text slightly to either side of the tie.
        std::snprintf(text, sizeof text, "%.20g", (static_cast<double>(f) + next) / 2.0);
        break;
      }
    }
    expectLikeStrtof(text);
    // Stops at the first bad text, since a systematic error would otherwise be reported up to
    // 200000 times.
    if (::testing::Test::HasFailure()) return;
  }
}

// The whole-cell reader of tables gives strtof's and strtod's values bit
// for bit on every number of its grammar, and refuses the rest: any other
// text, and numbers beyond the type's range (said so).
template <class Real>
void expectDecimalLikeStrto(const std::string& text) {
  // The grammar is spelled out here independently of the reader: an optional sign, digits with at
  // most one point, and an optional exponent. "7." and ".5" belong to it; "inf", "0x1A" and " 1",
  // which strtof accepts, do not.
  const bool grammar = [&] {
    std::size_t i = 0, mantissa = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // isdigit is undefined for negative values other than EOF, and the bytes of a non-ASCII digit
    // can be negative as char.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) ++mantissa;
    if (i < text.size() && text[i] == '.') {
      for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        ++mantissa;
      }
    }
    // At least one digit must stand before or after the point, which refuses ".", "+" and "e5".
    if (mantissa == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      const std::size_t from = i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      // An "e" needs digits behind it: "1e" and "1e+" are refused whole rather than read as 1.
      if (i == from) return false;
    }
    return i == text.size();
  }();
  errno = 0;
  char* end = nullptr;
  // The conditional's common type is double; a float result passes through it and back unchanged.
  const Real expected = std::is_same_v<Real, float> ? std::strtof(text.c_str(), &end)
                                                    : std::strtod(text.c_str(), &end);
  // ERANGE is also set on underflow, where the result is finite, so only an infinite result counts
  // as overflow.
  const bool overflow = errno == ERANGE && std::isinf(expected);
  Real got = 0;
  bool outOfRange = false;
  const bool read = readDecimal(text, got, &outOfRange);
  if (!grammar || overflow) {
    EXPECT_FALSE(read) << '"' << text << '"';
    // Other text is refused as well, but only a well-formed number has to be reported as out of
    // range.
    if (grammar) {
      EXPECT_TRUE(outOfRange) << '"' << text << '"';
    }
    return;
  }
  // Underflow: strtof's value, which from_chars may refuse as out of range.
  if (errno == ERANGE && !read) {
    EXPECT_TRUE(outOfRange) << '"' << text << '"';
    return;
  }
  ASSERT_TRUE(read) << '"' << text << '"';
  // Comparing the bytes keeps -0 apart from 0.
  EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
      << '"' << text << "\": " << got << " vs " << expected;
}

TEST(ReadDecimal, AgreesWithStrtofAndStrtodOnItsGrammar) {
  const char* cases[] = {"0",
                         "-0",
                         "+0",
                         "0.0",
                         "19.002",
                         "-1.5",
                         ".5",
                         "7.",
                         "2e3",
                         "1.5E-2",
                         "+5",
                         "007",
                         "1e38",
                         "3.4028235e38",
                         "3.4028236e38",
                         "1e39",
                         "1e40",
                         "-1e40",
                         "1e-38",
                         "1.1754944e-38",
                         "1e-40",
                         "1e-50",
                         "1e-400",
                         "0e999",
                         "16777217",
                         "16777219",
                         "9007199254740993",
                         "123456789012345678901234",
                         "0.1",
                         "33554431",
                         "1.00000005960464477539",
                         "0.000000000000000000000000000001",
                         "+-5",
                         "--5",
                         "1e",
                         ".",
                         "+",
                         "1.2.3",
                         "inf",
                         "nan",
                         "0x1A",
                         " 1",
                         "1 ",
                         "1,5",
                         "",
                         "e5",
                         "1e+",
                         "1e-",
                         "5e-1.0",
                         "١"};
  for (const char* text : cases) {
    // Both types see the same text because their limits differ: "1e39" overflows float but not
    // double, and 9007199254740993 is 2^53 + 1, a tie for double.
    expectDecimalLikeStrto<float>(text);
    expectDecimalLikeStrto<double>(text);
  }
  const test::Seed seed(20261225);
  std::mt19937_64 random(seed.value());
  char text[64];
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 18);
    const int exponent = static_cast<int>(random() % 90) - 45;
    const double mantissa = static_cast<double>(random() >> 11) / 9007199254740992.0;
    switch (i % 4) {
      case 0:
        // digits % 9 may be 0, which prints an integer without a point.
        std::snprintf(text, sizeof text, "%.*f", digits % 9, mantissa * 100.0);
        break;
      case 1:
        std::snprintf(text, sizeof text, "%.*e", digits, -mantissa * 10.0);
        break;
      case 2:
        std::snprintf(text, sizeof text, "%.*ge%d", digits, mantissa, exponent);
        break;
      default: {
        // Halfway and near-halfway points between neighbouring floats.
        const float f = static_cast<float>(mantissa * std::ldexp(1.0, exponent));
        const double next = std::nextafter(f, 2.0f * f + 1.0f);
        // Between 9 and 20 significant digits: the short forms land beside the midpoint, the long
        // ones on it or very close.
        std::snprintf(text, sizeof text, "%.*g", 9 + digits % 12,
                      (static_cast<double>(f) + next) / 2.0);
        break;
      }
    }
    expectDecimalLikeStrto<float>(text);
    expectDecimalLikeStrto<double>(text);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace normscan

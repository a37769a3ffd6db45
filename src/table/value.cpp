#include "table/value.hpp"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace normscan {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

LeadingFloat viaStrtof(const char* text) {
  LeadingFloat result;
  char* end = nullptr;
  errno = 0;
  result.value = std::strtof(text, &end);
  result.found = end != text;
  result.rangeError = result.found && errno == ERANGE;
  return result;
}

}  // namespace

LeadingFloat readLeadingFloat(const char* text) {
  // The fast path takes only what both conversions read alike: an optional
  // minus sign, then a digit, or a point and a digit (no white space, no plus
  // sign, no hexadecimal, infinity or NaN spellings, which std::from_chars
  // treats differently or not at all).
  const char* p = text;
  if (*p == '-') ++p;
  if (isDigit(*p) || (*p == '.' && isDigit(p[1]))) {
    float value = 0.0f;
    const std::size_t size = std::strlen(text);
    const auto parsed = std::from_chars(text, text + size, value, std::chars_format::general);
    // A zero or subnormal result, a range error and "0x" (read by strtof as
    // hexadecimal) are left to strtof, which decides whether ERANGE is set.
    if (parsed.ec == std::errc() && *parsed.ptr != 'x' && *parsed.ptr != 'X' &&
        std::fabs(value) >= std::numeric_limits<float>::min() && std::isfinite(value)) {
      LeadingFloat result;
      result.found = true;
      result.value = value;
      return result;
    }
  }
  return viaStrtof(text);
}

namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of a decimal number whose significant digits m (at most 2^53)
// and power of ten e (|e| <= 22) a double holds exactly: one product or
// quotient of two exact doubles, correctly rounded. For a float, rounding
// that double again is the float's correct rounding unless the double lies
// exactly halfway between two floats (the exact value may then lie on
// either side), or outside the normal floats: false then.
template <class Real>
bool exactlyRounded(std::uint64_t m, int e, bool negative, Real& value) {
  double d = static_cast<double>(m);
  d = e < 0 ? d / kExactPowers[-e] : d * kExactPowers[e];
  if constexpr (std::is_same_v<Real, float>) {
    if (d != 0.0 && (d < static_cast<double>(std::numeric_limits<float>::min()) ||
                     d > static_cast<double>(std::numeric_limits<float>::max()))) {
      return false;
    }
    constexpr std::uint64_t kDroppedBits = (std::uint64_t{1} << 29) - 1;
    if ((std::bit_cast<std::uint64_t>(d) & kDroppedBits) == (std::uint64_t{1} << 28)) return false;
  }
  const Real r = static_cast<Real>(d);
  value = negative ? -r : r;
  return true;
}

template <class Real>
bool readDecimalAs(std::string_view text, Real& value, bool* outOfRange) {
  if (outOfRange != nullptr) *outOfRange = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* const number = p;  // where from_chars starts: past the sign
  // The digits as one integer, as long as there are at most 19 of them.
  std::uint64_t m = 0;
  int count = 0, fraction = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p, ++count) {
    m = m * 10 + static_cast<std::uint64_t>(*p - '0');
  }
  if (p < end && *p == '.') {
    ++p;
    const char* const from = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
      m = m * 10 + static_cast<std::uint64_t>(*p - '0');
    fraction = static_cast<int>(p - from);
    count += fraction;
  }
  if (count == 0) return false;
  const bool exact = count <= 19;
  int exponent = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool down = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    const char* const from = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
    }
    if (p == from) return false;
    if (down) exponent = -exponent;
  }
  if (p != end) return false;
  if (m == 0) {
    value = negative ? -Real{0} : Real{0};
    return true;
  }
  const int e = exponent - fraction;
  if (exact && m <= (std::uint64_t{1} << 53) && e >= -22 && e <= 22 &&
      exactlyRounded(m, e, negative, value)) {
    return true;
  }
  // Everything else: the library's correctly rounded conversion.
  Real parsed = 0;
  const auto result = std::from_chars(number, end, parsed, std::chars_format::general);
  if (outOfRange != nullptr) *outOfRange = result.ec == std::errc::result_out_of_range;
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

}  // namespace

bool readDecimal(std::string_view text, float& value, bool* outOfRange) {
  return readDecimalAs(text, value, outOfRange);
}

bool readDecimal(std::string_view text, double& value, bool* outOfRange) {
  return readDecimalAs(text, value, outOfRange);
}

}  // namespace normscan

#include "table/value.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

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

}  // namespace normscan

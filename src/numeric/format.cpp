#include "numeric/format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace normscan {

std::size_t formatNumber(double value, char* out) {
  if (std::isnan(value)) {
    // glibc's stream output writes the sign of a NaN.
    const char* text = std::signbit(value) ? "-nan" : "nan";
    const std::size_t len = std::strlen(text);
    std::memcpy(out, text, len);
    return len;
  }
  if (std::isinf(value)) {
    const char* text = value < 0 ? "-inf" : "inf";
    const std::size_t len = std::strlen(text);
    std::memcpy(out, text, len);
    return len;
  }
  const auto result = std::to_chars(out, out + kNumberChars, value, std::chars_format::general, 6);
  return static_cast<std::size_t>(result.ptr - out);
}

std::string numberText(double value) {
  char buffer[kNumberChars];
  return std::string(buffer, formatNumber(value, buffer));
}

}  // namespace normscan

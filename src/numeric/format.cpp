/*
 * Turns numbers into text, with std::to_chars for floating-point values, so the locale cannot
 * change their decimal point, and std::to_string or snprintf for counts and sizes.
 */
#include "numeric/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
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
  // Precision 6 in general format matches "%g" in the C locale: 1234567.0 gives 1.23457e+06. The
  // caller must provide kNumberChars writable chars at out.
  const auto result = std::to_chars(out, out + kNumberChars, value, std::chars_format::general, 6);
  return static_cast<std::size_t>(result.ptr - out);
}

std::string numberText(double value) {
  char buffer[kNumberChars];
  return std::string(buffer, formatNumber(value, buffer));
}

namespace {

template <class T>
std::string shortestOf(T value) {
  char buffer[kNumberChars];
  // Without a precision, to_chars picks the shortest digits for T itself, so a float must not be
  // widened first.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string shortestText(double value) { return shortestOf(value); }

std::string shortestText(float value) { return shortestOf(value); }

std::string groupedNumber(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so that positions still to come do not shift: 1234567 takes commas at 4,
  // then 1. Stopping at 0 keeps 123456 from starting with one.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
    digits.insert(static_cast<std::size_t>(i), ",");
  }
  return digits;
}

std::string bytesText(double bytes) {
  char text[32];
  if (bytes >= 1e9) {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  } else if (bytes >= 1e6) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    // Rounds up, so 1 byte shows as 1 kB and only zero as 0 kB.
    std::snprintf(text, sizeof text, "%.0f kB", std::ceil(bytes / 1e3));
  }
  return text;
}

}  // namespace normscan

// The one number formatter of the program: the C++ stream default for a
// float or double (printf "%g": six significant digits, the shorter of fixed
// and exponent notation, nan / -nan / inf / -inf as the stream writes them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace normscan {

// Longest text formatNumber can produce, with room to spare.
inline constexpr std::size_t kNumberChars = 32;

// Writes the text of value at out (no terminating NUL); returns its length.
std::size_t formatNumber(double value, char* out);

// Returns the text of value.
std::string numberText(double value);

// A count for a person: "1,234,567".
std::string groupedNumber(std::uint64_t value);

// A size for a person: "12 kB", "3.4 MB", "1.2 GB".
std::string bytesText(double bytes);

}  // namespace normscan

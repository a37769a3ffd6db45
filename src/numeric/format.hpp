// The number formatters of the program. formatNumber and numberText: the C++
// stream default for a float or double (printf "%g": six significant digits,
// the shorter of fixed and exponent notation, nan / -nan / inf / -inf as the
// stream writes them), for people and the service interface.
// shortestText: every digit a program needs to read the value back.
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

// The shortest text that reads back (strtod, strtof) to the same double or
// float, the shorter of fixed and exponent notation: 0.1, 0.3333333333333333,
// 1e-300, -0, 9007199254740992. A float is written as the float it is (0.1f
// as 0.1), not as the double it widens to. No NaN or infinity: the caller
// says how its format writes those.
std::string shortestText(double value);
std::string shortestText(float value);

// A count for a person: "1,234,567".
std::string groupedNumber(std::uint64_t value);

// A size for a person: "12 kB", "3.4 MB", "1.2 GB".
std::string bytesText(double bytes);

}  // namespace normscan

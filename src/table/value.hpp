// Reading a number from the leading characters of a NUL-terminated cell, with
// the results of the C library's strtof (correctly rounded), but without its
// cost for the plain decimal numbers that make up nearly every table.
#pragma once

#include <string_view>

namespace normscan {

struct LeadingFloat {
  bool found = false;       // the text begins with a number (after white space)
  bool rangeError = false;  // strtof would set ERANGE (overflow or underflow)
  float value = 0.0f;
};

LeadingFloat readLeadingFloat(const char* text);

// The whole of text as a finite number written in decimal: one optional
// sign, digits with at most one point and at least one digit, then an
// optional exponent (e or E, an optional sign, digits); nothing else, not
// even white space. Correctly rounded to the type, as strtof and strtod
// round. False for any other text, and for a number beyond the type's range,
// which sets *outOfRange (when given).
bool readDecimal(std::string_view text, float& value, bool* outOfRange = nullptr);
bool readDecimal(std::string_view text, double& value, bool* outOfRange = nullptr);

}  // namespace normscan

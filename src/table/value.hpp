// Reading a number from the leading characters of a NUL-terminated cell, with
// the results of the C library's strtof (correctly rounded), but without its
// cost for the plain decimal numbers that make up nearly every table.
#pragma once

namespace normscan {

struct LeadingFloat {
  bool found = false;       // the text begins with a number (after white space)
  bool rangeError = false;  // strtof would set ERANGE (overflow or underflow)
  float value = 0.0f;
};

LeadingFloat readLeadingFloat(const char* text);

}  // namespace normscan

// The number reader of the table against strtof: the same verdict on
// whether a number is there, the same range error, the same bits.
#include "table/value.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // ends at its first NUL
  char* end = nullptr;
  errno = 0;
  const float expected = std::strtof(text.c_str(), &end);
  const bool found = end != text.c_str();
  const bool rangeError = found && errno == ERANGE;
  const normscan::LeadingFloat got = normscan::readLeadingFloat(text.c_str());
  FUZZ_CHECK(got.found == found);
  if (!found) return 0;
  FUZZ_CHECK(got.rangeError == rangeError);
  FUZZ_CHECK(std::memcmp(&got.value, &expected, sizeof expected) == 0);
  return 0;
}

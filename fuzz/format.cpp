// The number formatter against snprintf("%g"), for doubles (the meta log's
// durations) and floats (every score): the same text, byte for byte.
#include "numeric/format.hpp"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "check.hpp"

namespace {

void expectLikePrintf(double value) {
  char expected[64];
  const int length = std::snprintf(expected, sizeof expected, "%g", value);
  char got[normscan::kNumberChars];
  const std::size_t size = normscan::formatNumber(value, got);
  FUZZ_CHECK(size <= normscan::kNumberChars);
  FUZZ_CHECK(std::string_view(got, size) == std::string_view(expected, length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    expectLikePrintf(value);
  }
  if (size >= sizeof(float)) {
    float value;
    std::memcpy(&value, data, sizeof value);
    expectLikePrintf(value);
  }
  return 0;
}

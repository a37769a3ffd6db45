// Seeds of the random tests: a fixed one per test keeps failures
// reproducible; NORMSCAN_TEST_SEED overrides them all to explore further.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace normscan::test {

// The seed to use (printed with what it is for).
inline unsigned testSeed(unsigned fallback, const char* what) {
  const char* text = std::getenv("NORMSCAN_TEST_SEED");
  const unsigned seed =
      text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
  std::printf("%s seed %u\n", what, seed);
  return seed;
}

}  // namespace normscan::test

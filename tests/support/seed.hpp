// The one seed rule of the random tests: every test starts from a fixed
// seed of its own, so a run repeats the last one; NORMSCAN_TEST_SEED in the
// environment replaces every seed, to explore further or to repeat a
// failure; and a failure names the seed it ran with.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <source_location>
#include <string>

namespace normscan::test {

// The seed in force: NORMSCAN_TEST_SEED when set, else the test's own.
inline unsigned seedValue(unsigned fallback) {
  const char* text = std::getenv("NORMSCAN_TEST_SEED");
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
}

// How a failure names a seed.
inline std::string seedNote(unsigned seed) {
  const std::string number = std::to_string(seed);
  return "seed " + number + " (NORMSCAN_TEST_SEED=" + number + " repeats it)";
}

// A seed that every failure in its scope reports (a gtest trace):
//   const test::Seed seed(7021);
//   std::mt19937 rng(seed.value());
class Seed {
 public:
  explicit Seed(unsigned fallback, std::source_location where = std::source_location::current())
      : value_(seedValue(fallback)),
        trace_(where.file_name(), static_cast<int>(where.line()), seedNote(value_)) {}
  Seed(const Seed&) = delete;
  Seed& operator=(const Seed&) = delete;

  unsigned value() const { return value_; }

 private:
  unsigned value_;
  ::testing::ScopedTrace trace_;
};

}  // namespace normscan::test

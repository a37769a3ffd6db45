// Wall-clock durations in milliseconds, as the meta log records them.
#pragma once

#include <chrono>

namespace normscan {

// elapsedMs() is the wall-clock difference in nanoseconds / 1e9 * 1000, in
// double precision.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::system_clock::now()) {}
  void restart() { start_ = std::chrono::system_clock::now(); }
  double elapsedMs() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now() - start_)
                        .count();
    return static_cast<double>(ns) / 1e9 * 1000.0;
  }

 private:
  std::chrono::system_clock::time_point start_;
};

}  // namespace normscan

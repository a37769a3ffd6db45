// The progress line of the commands for people: on standard error, a few
// times a second, the combinations scored and their total, the rate and the
// time left; cleared when the work is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace normscan {

class ProgressLine {
 public:
  // What is counted: combinations scored ("1,234 / 19,900 combinations"),
  // or resamples, the one being scored named ("resample 13 of 200").
  enum class Count { Combinations, Resamples };

  // Shows `label` and the count of `scored` against `total` until stop().
  ProgressLine(std::string label, std::uint64_t total, const std::atomic<std::uint64_t>& scored,
               Count count = Count::Combinations);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Clears the line; no more output after it.
  void stop();

 private:
  void show(double seconds);

  std::string label_;
  std::uint64_t total_;
  const std::atomic<std::uint64_t>& scored_;
  Count count_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace normscan

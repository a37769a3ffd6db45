/*
 * Redraws one terminal line from a background thread while other threads do the work. The workers
 * only advance an atomic counter; the thread wakes at a fixed interval, reads it and derives
 * percentage, rate and time left. The counter is held by reference and must stay alive until
 * stop() has returned.
 */
#include "app/progress.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "numeric/format.hpp"

namespace normscan {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(250);

// For example 42 gives "42 s", 125 gives "2 min 05 s" and 5400 gives "1.5 h".
std::string duration(double seconds) {
  char text[32];
  if (seconds < 60) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else if (seconds < 3600) {
    const long whole = static_cast<long>(seconds);
    std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%.1f h", seconds / 3600);
  }
  return text;
}

std::string rate(double perSecond) {
  char text[32];
  if (perSecond >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f G/s", perSecond / 1e9);
  } else if (perSecond >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f M/s", perSecond / 1e6);
  } else if (perSecond >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f k/s", perSecond / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f /s", perSecond);
  }
  return text;
}

// write() may take only part of the text, so the loop sends the rest; on an error the remainder is
// dropped.
void writeError(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

ProgressLine::ProgressLine(std::string label, std::uint64_t total,
                           const std::atomic<std::uint64_t>& scored, Count count)
    : label_(std::move(label)), total_(total), scored_(scored), count_(count) {
  thread_ = std::thread([this] {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns false on a timeout, which draws the line, and true once stopping_ is set,
    // which ends the thread. Work shorter than one interval draws nothing.
    while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
      show(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  });
}

ProgressLine::~ProgressLine() { stop(); }

void ProgressLine::stop() {
  {
    // The lock is released before join(), because the thread needs the mutex to leave its wait.
    // Erasing after the join ensures that no late redraw follows.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  writeError("\r\033[K");
}

void ProgressLine::show(double seconds) {
  const std::uint64_t done = scored_.load(std::memory_order_relaxed);
  const double perSecond = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  // With 12 resamples done of 200 this names resample 13; the minimum keeps the last one at 200.
  std::string line = count_ == Count::Resamples
                         ? "\r" + label_ + ": resample " +
                               groupedNumber(std::min(done + 1, total_)) + " of " +
                               groupedNumber(total_)
                         : "\r" + label_ + ": " + groupedNumber(done) + " / " +
                               groupedNumber(total_) + " combinations";
  if (total_ > 0) {
    char percent[16];
    std::snprintf(percent, sizeof percent, " (%.1f%%)",
                  100.0 * static_cast<double>(done) / static_cast<double>(total_));
    line += percent;
  }
  if (perSecond > 0) {
    line += ", " + rate(perSecond);
    // With 50 of 200 done in 10 s the rate is 5 per second, and the remaining 150 take 30 s.
    line += ", " + duration(static_cast<double>(total_ - done) / perSecond) + " left";
  }
  line += "\033[K";
  writeError(line);
}

}  // namespace normscan

// How many threads a run may ask for, and whether the system can start them.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <string>

namespace normscan {

// The most threads a run takes, from --threads, the library's request or
// OMP_NUM_THREADS. Scoring is bound by the cores, so more threads than
// cores gain nothing; the cap keeps the team's stacks (8 MB of address
// space each by default) and the runtime's own tables within what a
// machine can give.
inline constexpr int kMaxThreads = 4096;

// Starts `threads` - 1 threads (the caller is the last) with the default
// stack size, as the OpenMP runtime does, holds them all at once, and ends
// them. Empty when they all started, else what stopped them: "only M of N
// threads could be started (REASON)". The runtime itself ends the process
// when it cannot start a team, so a run asks here first.
std::string threadsStartProblem(int threads);

// The first exception thrown on the threads of a parallel region, carried
// out of it: every piece of work runs in `run`, and `rethrow` after the
// region throws it on the calling thread. No exception may leave a region
// (the runtime would end the process with std::terminate).
class RegionFailure {
 public:
  template <class Work>
  void run(Work&& work) noexcept {
    try {
      work();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      failed_.store(true, std::memory_order_release);
    }
  }
  // True once a piece failed; the other threads may skip what is left.
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // After the region (on the calling thread).
  void rethrow() const {
    if (failed_.load(std::memory_order_acquire)) std::rethrow_exception(failure_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};
};

}  // namespace normscan

// The batch loop shared by the three algorithms for k > 1: the plan, then
// batch after batch of consecutive combination ranks, each scored in slices
// on all threads (or on the device) and handed to a sink in list order. The
// loop knows no file and prints nothing: it reports what it does through
// BatchEvents, and the caller prints and records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/plan.hpp"
#include "engine/scoring_job.hpp"
#include "results/sink.hpp"

namespace normscan {

// Figures of one range of ranks (one batch).
struct RangeTimes {
  bool onDevice = false;   // the device scored the range's first slice
  DeviceTimes device;      // its stages, summed over the slices it scored
  double scoringMs = 0.0;  // scoring on the host (and the host's part of device slices)
  double writingMs = 0.0;  // the sink taking the rows and settling
};

// Scores ranges of a job's combination list in slices of up to `capacity`
// combinations, with the buffers (and device buffers) allocated once: the
// scores of a slice, which the device and a sink that takes whole slices
// need, and a piece's on each scoring thread for a sink that takes pieces.
class RangeLoop {
 public:
  // piecesOnly: the sinks given to run take pieces (RowSink::takePiece), so
  // the scores of a slice are allocated only for the device (or when a sink
  // turns out to need them).
  RangeLoop(const ScoringJob& job, std::uint64_t capacity, bool piecesOnly = false);
  ~RangeLoop();
  RangeLoop(const RangeLoop&) = delete;
  RangeLoop& operator=(const RangeLoop&) = delete;

  // Scores ranks first .. first + count - 1 into sink and settles it; adds
  // the range's figures to times. scored (when given) counts the
  // combinations scored as the threads finish them, for a progress display.
  // false when the sink stopped the run or `cancelled` (when given) said
  // true: it is asked on the calling thread between the pieces it scores,
  // and the other threads then skip what is left.
  bool run(std::uint64_t first, std::uint64_t count, RowSink& sink, RangeTimes& times,
           std::atomic<std::uint64_t>* scored = nullptr,
           const std::function<bool()>* cancelled = nullptr);

  // True while the device scores the slices (it may fall back to the host
  // at any slice, for good).
  bool onDevice() const { return onDevice_; }

 private:
  // Allocates the scores of a slice, once.
  void holdSlice();

  const ScoringJob& job_;
  std::uint64_t capacity_;
  std::vector<float> rankings_;
  std::vector<float> stabilities_;
  bool onDevice_ = false;
};

// What the batch loop reports as it goes; any member may be empty.
struct BatchEvents {
  // Before anything else: the job's memory figure and the plan made from it.
  std::function<void(float potentialMemoryMb, const BatchPlan& plan)> planned;
  // The slice buffers (and the device's) are allocated.
  std::function<void(double ms)> allocated;
  // Batch `batch` of `size` combinations begins; onDevice when the device
  // is to score it.
  std::function<void(int batch, std::uint64_t size, const LaunchGeometry& geometry, bool onDevice)>
      started;
  // Every row of the batch is in the sink; batchMs runs from just before
  // `started` to now.
  std::function<void(int batch, const RangeTimes& times, double batchMs)> finished;
  // When set, counts the combinations scored so far, all batches together,
  // as the threads finish them (read it from another thread for progress).
  std::atomic<std::uint64_t>* scored = nullptr;
  // When set, asked on the calling thread between the pieces it scores (so
  // keep it cheap); true stops the run, which then returns false.
  std::function<bool()> cancelled;
};

// The score buffers the batch loop holds for a list of `combinations`,
// whatever the plan: a slice's rankings and stabilities.
std::uint64_t rangeLoopBytes(std::uint64_t combinations);

// Runs the whole batch scheme of job, with the plan made for freeMb, into
// sink. Returns false when the sink stopped the run or it was cancelled.
bool runBatches(const ScoringJob& job, float freeMb, RowSink& sink, const BatchEvents& events);

}  // namespace normscan

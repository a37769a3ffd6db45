#include "engine/batch_loop.hpp"

#include <omp.h>

#include <algorithm>

#include "base/stopwatch.hpp"
#include "base/threads.hpp"

namespace normscan {

namespace {

// A batch is scored and handed on in slices of at most this many
// combinations, so host memory does not grow with the batch plan.
constexpr std::uint64_t kSliceCombinations = std::uint64_t{1} << 22;
// Scoring work items hold at most kScoreGrain combinations, and fewer in a
// small slice, so that every thread gets several.
constexpr std::uint64_t kScoreGrain = 2048;
// Below this many combinations a slice is scored on the calling thread:
// waking a team costs more than the work.
constexpr std::uint64_t kMinScoreGrain = 256;

}  // namespace

RangeLoop::RangeLoop(const ScoringJob& job, std::uint64_t capacity, bool piecesOnly)
    : job_(job), capacity_(std::max<std::uint64_t>(capacity, 1)) {
  // The device path, when the job has one and its buffers could be had.
  onDevice_ = job.device.allocate && job.device.scoreSlice && job.device.allocate(capacity_);
  if (!piecesOnly || onDevice_) holdSlice();
}

RangeLoop::~RangeLoop() {
  if (job_.device.release) job_.device.release();
}

bool RangeLoop::run(std::uint64_t first, std::uint64_t count, RowSink& sink, RangeTimes& times,
                    std::atomic<std::uint64_t>* scored, const std::function<bool()>* cancelled) {
  const bool watched = cancelled != nullptr && static_cast<bool>(*cancelled);
  const int threads = std::max(1, omp_get_max_threads());
  times.onDevice = onDevice_;
  Stopwatch stage;
  for (std::uint64_t done = 0; done < count; done += capacity_) {
    if (watched && (*cancelled)()) return false;
    const std::uint64_t sliceFirst = first + done;
    const std::uint64_t sliceCount = std::min(capacity_, count - done);

    // A slice the device could not score (the error reported) is scored
    // here, and so is the rest of the run.
    if (onDevice_) {
      holdSlice();
      onDevice_ = job_.device.scoreSlice(sliceFirst, sliceCount, rankings_.data(),
                                         stabilities_.data(), times.device);
    }
    stage.restart();
    const std::uint64_t grain = std::clamp<std::uint64_t>(
        sliceCount / (8 * static_cast<std::uint64_t>(threads)), kMinScoreGrain, kScoreGrain);
    const std::int64_t pieces =
        onDevice_ ? 0 : static_cast<std::int64_t>((sliceCount + grain - 1) / grain);
    // A sink that takes pieces on the scoring threads takes them here.
    const bool byPiece = pieces > 0 && static_cast<bool>(sink.takePiece);
    // Such a sink needs no slice of scores: each piece is scored into a
    // buffer of its thread, while it is in the cache.
    if (!byPiece) holdSlice();
    // A selection that is full lets the job cut short what it cannot take.
    const bool bounded =
        byPiece && static_cast<bool>(sink.bound) && static_cast<bool>(job_.scoreRangeBounded);
    std::atomic<bool> stopped{false};
    std::atomic<bool> abandoned{false};
    // A piece that fails (out of memory in the sink, say) stops the others;
    // its exception is thrown here once the team is done.
    RegionFailure failure;
#pragma omp parallel for schedule(dynamic, 1) if (pieces > 1)
    for (std::int64_t p = 0; p < pieces; ++p) {
      if (abandoned.load(std::memory_order_relaxed)) continue;
      if (watched) {
        // The calling thread is thread 0 of the team (or scores alone).
        if (omp_get_thread_num() == 0 && (*cancelled)()) {
          abandoned.store(true, std::memory_order_relaxed);
        }
        if (abandoned.load(std::memory_order_relaxed)) continue;
      }
      failure.run([&] {
        const std::uint64_t offset = static_cast<std::uint64_t>(p) * grain;
        const std::uint64_t length = std::min(grain, sliceCount - offset);
        float* rankings = nullptr;
        float* stabilities = nullptr;
        if (byPiece) {
          thread_local std::vector<float> pieceRankings, pieceStabilities;
          pieceRankings.resize(static_cast<std::size_t>(grain));
          pieceStabilities.resize(static_cast<std::size_t>(grain));
          rankings = pieceRankings.data();
          stabilities = pieceStabilities.data();
        } else {
          rankings = rankings_.data() + offset;
          stabilities = stabilities_.data() + offset;
        }
        const RowBound bound = bounded ? sink.bound(omp_get_thread_num()) : RowBound{};
        if (bound.active) {
          job_.scoreRangeBounded(sliceFirst + offset, static_cast<std::size_t>(length), rankings,
                                 stabilities, bound);
        } else {
          job_.scoreRange(sliceFirst + offset, static_cast<std::size_t>(length), rankings,
                          stabilities);
        }
        if (byPiece && !sink.takePiece(omp_get_thread_num(), sliceFirst + offset,
                                       static_cast<std::size_t>(length), rankings, stabilities)) {
          stopped.store(true, std::memory_order_relaxed);
        }
        if (scored != nullptr) scored->fetch_add(length, std::memory_order_relaxed);
      });
      if (failure.failed()) abandoned.store(true, std::memory_order_relaxed);
    }
    failure.rethrow();
    if (onDevice_ && scored != nullptr) scored->fetch_add(sliceCount, std::memory_order_relaxed);
    times.scoringMs += stage.elapsedMs();
    if (abandoned.load()) return false;

    stage.restart();
    const bool taken = byPiece ? !stopped.load()
                               : sink.take(sliceFirst, static_cast<std::size_t>(sliceCount),
                                           rankings_.data(), stabilities_.data());
    times.writingMs += stage.elapsedMs();
    if (!taken) return false;
  }
  // Every row of the range is complete before its figures are reported.
  stage.restart();
  const bool settled = sink.settle();
  times.writingMs += stage.elapsedMs();
  return settled;
}

void RangeLoop::holdSlice() {
  if (rankings_.size() == capacity_) return;
  rankings_.resize(capacity_);
  stabilities_.resize(capacity_);
}

std::uint64_t rangeLoopBytes(std::uint64_t combinations) {
  return std::min(std::max<std::uint64_t>(combinations, 1), kSliceCombinations) * 2 * sizeof(float);
}

bool runBatches(const ScoringJob& job, float freeMb, RowSink& sink, const BatchEvents& events) {
  const float potentialMemory = potentialMemoryMb(job.potentialBytes);
  const BatchPlan plan = planBatches(potentialMemory, freeMb, job.combinations);
  if (events.planned) events.planned(potentialMemory, plan);

  Stopwatch allocation;
  RangeLoop loop(job, std::min(plan.batchSize, kSliceCombinations),
                 static_cast<bool>(sink.takePiece));
  if (events.allocated) events.allocated(allocation.elapsedMs());

  for (int b = 0; b < plan.batches; ++b) {
    Stopwatch batchTimer;
    const std::uint64_t batchFirst = static_cast<std::uint64_t>(b) * plan.batchSize;
    const std::uint64_t batchSize = batchLength(plan, b, job.combinations);
    RangeTimes times;
    if (events.started) {
      events.started(b, batchSize, launchGeometry(batchSize), loop.onDevice());
    }
    if (!loop.run(batchFirst, batchSize, sink, times, events.scored, &events.cancelled)) {
      return false;
    }
    if (events.finished) events.finished(b, times, batchTimer.elapsedMs());
  }
  return true;
}

}  // namespace normscan

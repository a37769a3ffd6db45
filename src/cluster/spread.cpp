#include "cluster/spread.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

#include "base/stopwatch.hpp"
#include "cluster/chunks.hpp"
#include "cluster/protocol.hpp"
#include "cluster/transport.hpp"

namespace normscan {

namespace {

// The scores of one chunk as they travel: two 64-bit numbers (first rank,
// count), then count rankings and count stabilities. A selecting rank sends
// the two numbers alone: its rows stay in its own sink.
class ChunkScores {
 public:
  static constexpr std::size_t kHeaderFloats = 4;

  ChunkScores() = default;
  // Room for a chunk of count scores (or just the header).
  ChunkScores(Chunk chunk, bool withScores) { reset(chunk, withScores); }
  // Room for a message of bytes bytes, to be received into bytes().
  explicit ChunkScores(std::size_t bytes) : whole_(bytes % 4 == 0 && bytes >= 16) {
    allocate((bytes + 3) / 4);
  }

  void reset(Chunk chunk, bool withScores) {
    const std::size_t floats = kHeaderFloats + (withScores ? 2 * chunk.count : 0);
    if (floats > capacity_) allocate(floats);
    size_ = floats;
    std::memcpy(data_.get(), &chunk.first, 8);
    std::memcpy(data_.get() + 2, &chunk.count, 8);
  }

  Chunk chunk() const {
    Chunk c;
    std::memcpy(&c.first, data_.get(), 8);
    std::memcpy(&c.count, data_.get() + 2, 8);
    return c;
  }
  bool hasScores() const { return size_ > kHeaderFloats; }
  float* rankings() { return data_.get() + kHeaderFloats; }
  float* stabilities() { return rankings() + chunk().count; }
  void* bytes() { return data_.get(); }
  std::size_t byteCount() const { return size_ * sizeof(float); }
  // A received message holds what its header says.
  bool consistent() const {
    const Chunk c = chunk();
    return whole_ && c.count > 0 && c.count <= kMaxChunk &&
           (size_ == kHeaderFloats || size_ == kHeaderFloats + 2 * c.count);
  }

 private:
  void allocate(std::size_t floats) {
    data_.reset(new float[std::max(floats, kHeaderFloats)]);
    capacity_ = std::max(floats, kHeaderFloats);
    size_ = capacity_;
  }

  std::unique_ptr<float[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool whole_ = true;
};

// A sink that copies the slices of one chunk into its ChunkScores.
RowSink collectInto(ChunkScores& scores) {
  RowSink sink;
  sink.take = [&scores](std::uint64_t first, std::size_t count, const float* rankings,
                        const float* stabilities) {
    const std::uint64_t offset = first - scores.chunk().first;
    std::memcpy(scores.rankings() + offset, rankings, count * sizeof(float));
    std::memcpy(scores.stabilities() + offset, stabilities, count * sizeof(float));
    return true;
  };
  sink.settle = [] { return true; };
  return sink;
}

// NORMSCAN_FAIL_RANK=r makes rank r (not 0) fail as an allocation would
// when its first request is answered, and "r:kill" makes it die there: the
// failure paths of a cluster run, for the tests.
struct InjectedFailure {
  bool fail = false;
  bool kill = false;
};

InjectedFailure injectedFailure() {
  InjectedFailure injected;
  const char* text = std::getenv("NORMSCAN_FAIL_RANK");
  if (text == nullptr || *text == '\0') return injected;
  char* end = nullptr;
  const long rank = std::strtol(text, &end, 10);
  if (end == text || rank != clusterRank() || rank == 0) return injected;
  injected.fail = true;
  injected.kill = std::strcmp(end, ":kill") == 0;
  return injected;
}

// The words rank 0 reports another rank's failure with.
std::string failureReason(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "out of memory";
  return error.what();
}

// ---- rank 0 --------------------------------------------------------------

// Rank 0 hands finished chunks that follow one another to the sink in runs
// of up to this many rows, so that it formats them on all its threads (the
// every-row sink formats 16,384 rows a thread at a time).
constexpr std::uint64_t kGatherRows = std::uint64_t{1} << 18;

struct Request {
  int from = 0;
  std::uint64_t wanted = 0;
};

// What rank 0's main thread (scoring and writing) and its hand-out thread
// (every message) share, under mutex.
struct Lead {
  std::mutex mutex;
  std::condition_variable arrived;  // scores, a failure, the end of a rank
  int workers = 0;                  // the other ranks

  Dispenser dispenser;  // the open batch (nothing to hand out between batches)
  bool lastBatch = false;
  bool stopping = false;  // the sink stopped, or a rank failed
  std::string failure;
  std::map<std::uint64_t, ChunkScores> finished;  // by first rank, not yet in the sink
  std::uint64_t batchFirst = 0;
  std::uint64_t batchSize = 0;
  std::uint64_t scored = 0;  // of the open batch, on any rank
  Stopwatch batchClock;
  double scoredMs = 0.0;  // when the last scores of the open batch came in
  std::vector<Request> deferred;
  int ended = 0;  // ranks that sent their last message of the job
  std::vector<std::vector<SelectedRow>> selections;  // by rank
  std::vector<RankFigures> figures;                  // by rank
};

// Records a scored chunk; under the lock.
void chunkScored(Lead& lead, ChunkScores scores) {
  const Chunk chunk = scores.chunk();
  lead.scored += chunk.count;
  if (lead.scored == lead.batchSize) lead.scoredMs = lead.batchClock.elapsedMs();
  lead.finished.emplace(chunk.first, std::move(scores));
}

// The answer to a request, when there is one now (under the lock): a
// chunk, or the end of the job (count 0).
bool answer(Lead& lead, std::uint64_t wanted, Chunk& reply) {
  reply = Chunk{};
  if (lead.stopping) return true;
  reply = handOut(lead.dispenser, wanted);
  if (reply.count > 0) return true;
  // Handed out: the job ends with the last batch; otherwise the request
  // waits for the next batch (or for room in the window).
  return lead.lastBatch && lead.dispenser.next >= lead.dispenser.end;
}

struct Reply {
  int to = 0;
  Chunk chunk;
};

void sendReplies(const std::vector<Reply>& replies) {
  for (const Reply& reply : replies)
    sendMessage(reply.to, kTagChunk, &reply.chunk, sizeof reply.chunk);
}

// The hand-out thread: receives every message of the other ranks and
// answers their requests, until each has sent its last message of the job
// and no request waits.
void handOutLoop(Lead& lead) {
  std::vector<Reply> replies;
  std::vector<char> inJob(static_cast<std::size_t>(lead.workers) + 1, 1);
  int turn = 0;
  int idle = 0;
  double handlingMs = 0.0;
  for (;;) {
    Stopwatch busy;
    replies.clear();
    {
      std::lock_guard<std::mutex> lock(lead.mutex);
      std::erase_if(lead.deferred, [&](const Request& request) {
        Reply reply{request.from, {}};
        if (!answer(lead, request.wanted, reply.chunk)) return false;
        replies.push_back(reply);
        return true;
      });
      if (lead.ended == lead.workers && lead.deferred.empty()) break;
    }
    sendReplies(replies);

    // Only ranks still in this job are heard: a rank that has sent its last
    // message may already be asking for a chunk of the next job.
    Arrival arrival;
    bool found = false;
    for (int i = 0; i < lead.workers && !found; ++i) {
      const int rank = 1 + (turn + i) % lead.workers;
      found = inJob[static_cast<std::size_t>(rank)] && pollMessage(rank, kAnyTag, arrival);
    }
    if (!found) {
      handlingMs += busy.elapsedMs();
      pauseBriefly(idle);
      continue;
    }
    turn = arrival.from % lead.workers;  // the next poll starts after this rank
    idle = 0;
    if (arrival.tag == kTagFailure || arrival.tag == kTagDone) {
      inJob[static_cast<std::size_t>(arrival.from)] = 0;
    }
    switch (arrival.tag) {
      case kTagRequest: {
        Request request{arrival.from, kFirstChunk};
        receiveValue(arrival, request.wanted);
        Reply reply{arrival.from, {}};
        bool now = false;
        {
          std::lock_guard<std::mutex> lock(lead.mutex);
          now = answer(lead, request.wanted, reply.chunk);
          if (!now) lead.deferred.push_back(request);
        }
        if (now) sendReplies({reply});
        break;
      }
      case kTagScores: {
        ChunkScores scores(arrival.size);
        receiveMessage(arrival, scores.bytes());
        std::lock_guard<std::mutex> lock(lead.mutex);
        if (scores.consistent()) {
          chunkScored(lead, std::move(scores));
        } else if (lead.failure.empty()) {
          lead.failure = "Rank " + std::to_string(arrival.from) + " failed: garbled scores!";
          lead.stopping = true;
        }
        lead.arrived.notify_all();
        break;
      }
      case kTagSelection: {
        std::vector<SelectedRow> rows((arrival.size + sizeof(SelectedRow) - 1) /
                                      sizeof(SelectedRow));
        receiveMessage(arrival, rows.data());
        rows.resize(arrival.size / sizeof(SelectedRow));  // whole rows only
        std::lock_guard<std::mutex> lock(lead.mutex);
        lead.selections[static_cast<std::size_t>(arrival.from)] = std::move(rows);
        break;
      }
      case kTagFailure: {
        std::string reason(arrival.size, '\0');
        receiveMessage(arrival, reason.data());
        std::lock_guard<std::mutex> lock(lead.mutex);
        if (lead.failure.empty()) {
          lead.failure = "Rank " + std::to_string(arrival.from) + " failed: " + reason + "!";
        }
        lead.stopping = true;
        ++lead.ended;
        lead.arrived.notify_all();
        break;
      }
      case kTagDone: {
        RankFigures figures;
        receiveValue(arrival, figures);
        std::lock_guard<std::mutex> lock(lead.mutex);
        lead.figures[static_cast<std::size_t>(arrival.from)] = figures;
        ++lead.ended;
        lead.arrived.notify_all();
        break;
      }
      default: {  // nothing else is sent during a job
        std::vector<unsigned char> ignored(arrival.size);
        receiveMessage(arrival, ignored.data());
        break;
      }
    }
    handlingMs += busy.elapsedMs();
  }
  std::lock_guard<std::mutex> lock(lead.mutex);
  lead.figures[0].handlingMs = handlingMs;
}

// Rank 0's part of one batch: writes finished chunks in list order as soon
// as the earliest is in, and scores a chunk of its own whenever there is
// nothing to write. false when the job stops.
bool leadBatch(Lead& lead, RangeLoop& loop, RowSink& sink, const BatchEvents& events,
               RangeTimes& times, RankFigures& own, bool selecting) {
  double rate = 0.0;
  ChunkScores gathered;
  std::unique_lock<std::mutex> lock(lead.mutex);
  for (;;) {
    if (lead.stopping) return false;
    Dispenser& d = lead.dispenser;
    if (!lead.finished.empty() && lead.finished.begin()->first == d.written) {
      // The earliest chunk and those that follow it without a gap, up to a
      // round of the sink on every thread, go to the sink together.
      std::vector<ChunkScores> run;
      std::uint64_t rows = 0;
      for (auto at = lead.finished.begin();
           at != lead.finished.end() && at->first == d.written + rows && rows < kGatherRows;
           at = lead.finished.erase(at)) {
        rows += at->second.chunk().count;
        run.push_back(std::move(at->second));
      }
      const std::uint64_t first = d.written;
      lock.unlock();
      bool taken = true;
      if (run.front().hasScores()) {
        const Stopwatch writing;
        if (run.size() == 1) {
          taken = sink.take(first, static_cast<std::size_t>(rows), run.front().rankings(),
                            run.front().stabilities());
        } else {
          gathered.reset(Chunk{first, rows}, true);
          std::uint64_t at = 0;
          for (ChunkScores& scores : run) {
            const std::uint64_t count = scores.chunk().count;
            std::memcpy(gathered.rankings() + at, scores.rankings(), count * sizeof(float));
            std::memcpy(gathered.stabilities() + at, scores.stabilities(), count * sizeof(float));
            at += count;
          }
          taken = sink.take(first, static_cast<std::size_t>(rows), gathered.rankings(),
                            gathered.stabilities());
        }
        times.writingMs += writing.elapsedMs();
      }
      if (taken && events.scored != nullptr) {
        events.scored->fetch_add(rows, std::memory_order_relaxed);
      }
      lock.lock();
      d.written += rows;
      if (!taken) {
        lead.stopping = true;
        return false;
      }
      continue;
    }
    if (d.written >= d.end) return true;
    const Chunk chunk = handOut(d, wantedChunk(rate, 0.0));
    if (chunk.count == 0) {
      const Stopwatch waiting;
      lead.arrived.wait_for(lock, std::chrono::milliseconds(5));
      own.waitingMs += waiting.elapsedMs();
      continue;
    }
    lock.unlock();
    const Stopwatch scoring;
    ChunkScores scores(chunk, !selecting);
    RowSink collect = collectInto(scores);
    RangeTimes chunkTimes;
    const bool scoredAll =
        loop.run(chunk.first, chunk.count, selecting ? sink : collect, chunkTimes);
    const double ms = scoring.elapsedMs();
    // The batch's kernel figure is its wall time on all ranks; a device on
    // rank 0 adds its transfers.
    times.device.upload += chunkTimes.device.upload;
    times.device.download += chunkTimes.device.download;
    own.scoringMs += ms;
    ++own.chunks;
    own.combinations += chunk.count;
    rate = ms > 0.0 ? static_cast<double>(chunk.count) / (ms / 1000.0) : 0.0;
    lock.lock();
    if (!scoredAll) {
      lead.stopping = true;
      return false;
    }
    chunkScored(lead, std::move(scores));
  }
}

ClusterOutcome leadBatches(const ScoringJob& job, float freeMb, RowSink& sink,
                           const BatchEvents& events, const ClusterOptions& options) {
  const float potentialMemory = potentialMemoryMb(job.potentialBytes);
  const BatchPlan plan = planBatches(potentialMemory, freeMb, job.combinations);
  if (events.planned) events.planned(potentialMemory, plan);

  Stopwatch allocation;
  RangeLoop loop(job, std::min(plan.batchSize, kMaxChunk));
  if (events.allocated) events.allocated(allocation.elapsedMs());

  const bool selecting = options.selection != nullptr;
  Lead lead;
  lead.workers = clusterSize() - 1;
  lead.selections.resize(static_cast<std::size_t>(clusterSize()));
  lead.figures.resize(static_cast<std::size_t>(clusterSize()));
  std::thread handing([&lead] { handOutLoop(lead); });

  RankFigures own;
  const Stopwatch serving;
  bool completed = true;
  for (int b = 0; b < plan.batches && completed; ++b) {
    const std::uint64_t batchFirst = static_cast<std::uint64_t>(b) * plan.batchSize;
    const std::uint64_t batchSize = batchLength(plan, b, job.combinations);
    Stopwatch batchTimer;
    if (events.started) {
      events.started(b, batchSize, launchGeometry(batchSize), loop.onDevice());
    }
    RangeTimes times;
    times.onDevice = loop.onDevice();
    {
      std::lock_guard<std::mutex> lock(lead.mutex);
      lead.dispenser = batchDispenser(batchFirst, batchSize, clusterSize());
      lead.lastBatch = b + 1 == plan.batches;
      lead.batchFirst = batchFirst;
      lead.batchSize = batchSize;
      lead.scored = 0;
      lead.batchClock = batchTimer;
    }
    completed = leadBatch(lead, loop, sink, events, times, own, selecting);
    if (completed && b + 1 == plan.batches && selecting) {
      // Every other rank sends its selection before its last message.
      std::unique_lock<std::mutex> lock(lead.mutex);
      lead.arrived.wait(lock, [&] { return lead.ended == lead.workers; });
      completed = !lead.stopping;
      lock.unlock();
      if (completed) {
        const Stopwatch merging;
        for (int rank = 1; rank < clusterSize(); ++rank) {
          options.selection->mergeRows(lead.selections[static_cast<std::size_t>(rank)]);
        }
        times.writingMs += merging.elapsedMs();
      }
    }
    if (completed) {
      const Stopwatch settling;
      completed = sink.settle();
      times.writingMs += settling.elapsedMs();
    }
    if (!completed) break;
    {
      std::lock_guard<std::mutex> lock(lead.mutex);
      times.scoringMs = lead.scoredMs;
    }
    own.writingMs += times.writingMs;
    if (events.finished) events.finished(b, times, batchTimer.elapsedMs());
  }

  // The other ranks learn that the job is over (or stopped) from the answer
  // to their next request.
  {
    std::lock_guard<std::mutex> lock(lead.mutex);
    lead.stopping = true;
  }
  handing.join();
  own.servingMs = serving.elapsedMs();

  ClusterOutcome outcome;
  outcome.completed = completed && lead.failure.empty();
  outcome.failure = lead.failure;
  if (options.figures != nullptr) {
    own.handlingMs = lead.figures[0].handlingMs;
    lead.figures[0] = own;
    *options.figures = lead.figures;
  }
  return outcome;
}

}  // namespace

ClusterOutcome runClusterBatches(const ScoringJob& job, float freeMb, RowSink& sink,
                                 const BatchEvents& events, const ClusterOptions& options) {
  ClusterOutcome outcome;
  if (clusterSize() == 1) {
    outcome.completed = runBatches(job, freeMb, sink, events);
    return outcome;
  }
  if (options.work != nullptr) shareWork(*options.work);
  return leadBatches(job, freeMb, sink, events, options);
}

// ---- the other ranks -----------------------------------------------------

namespace {

void ask(std::uint64_t wanted) { sendMessage(0, kTagRequest, &wanted, sizeof wanted); }

Chunk awaitChunk() {
  Chunk chunk;
  if (!receiveValue(waitForMessage(0, kTagChunk), chunk)) chunk = Chunk{};
  return chunk;
}

void sendFailure(const std::string& reason) {
  sendMessage(0, kTagFailure, reason.data(), std::min(reason.size(), std::size_t{4096}));
}

}  // namespace

bool serveClusterBatches(const ScoringJob& job, RowSink* sink, const SelectionExchange* selection) {
  const InjectedFailure injected = injectedFailure();
  const bool selecting = selection != nullptr && sink != nullptr;
  RankFigures figures;
  bool asked = false;
  std::string failure;
  try {
    RangeLoop loop(job, kMaxChunk);
    ChunkScores scores[2];
    PendingSend sending[2];
    int next = 0;
    double rate = 0.0;
    double overheadMs = 0.0;
    const Stopwatch serving;
    ask(kFirstChunk);
    asked = true;
    for (;;) {
      const Stopwatch round;
      const Chunk chunk = awaitChunk();
      asked = false;
      figures.waitingMs += round.elapsedMs();
      if (injected.fail) {
        if (injected.kill) std::raise(SIGKILL);
        throw std::bad_alloc();
      }
      if (chunk.count == 0) break;
      // The next request goes out now, so that its answer is here when
      // this chunk is scored.
      ask(wantedChunk(rate, overheadMs / 1000.0));
      asked = true;

      const Stopwatch waitingToSend;
      sending[next].wait();
      figures.sendingMs += waitingToSend.elapsedMs();
      ChunkScores& out = scores[next];
      out.reset(chunk, !selecting);
      const Stopwatch scoring;
      RangeTimes times;
      RowSink collect = collectInto(out);
      if (!loop.run(chunk.first, chunk.count, selecting ? *sink : collect, times)) {
        throw std::runtime_error("its selection stopped");
      }
      const double ms = scoring.elapsedMs();
      sending[next] = startSend(0, kTagScores, out.bytes(), out.byteCount());
      next ^= 1;

      figures.scoringMs += ms;
      ++figures.chunks;
      figures.combinations += chunk.count;
      rate = ms > 0.0 ? static_cast<double>(chunk.count) / (ms / 1000.0) : 0.0;
      overheadMs = std::max(0.0, round.elapsedMs() - ms);
    }
    const Stopwatch draining;
    for (PendingSend& s : sending) s.wait();
    figures.sendingMs += draining.elapsedMs();
    figures.servingMs = serving.elapsedMs();
    if (selecting) {
      const std::vector<SelectedRow> rows = selection->exportRows();
      sendMessage(0, kTagSelection, rows.data(), rows.size() * sizeof(SelectedRow));
    }
    sendMessage(0, kTagDone, &figures, sizeof figures);
    return true;
  } catch (const std::exception& error) {
    failure = failureReason(error);
  }
  sendFailure(failure);
  // A request still out gets its answer once rank 0 has stopped the job;
  // it must not be left for the next job.
  if (asked) awaitChunk();
  return false;
}

void reportClusterFailure(const std::string& reason) { sendFailure(reason); }

}  // namespace normscan

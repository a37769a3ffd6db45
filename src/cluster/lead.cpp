// Rank 0 of a cluster run: its main thread runs the batch plan, writes the
// finished chunks in list order and scores chunks of its own in between;
// its hand-out thread receives every message of the other ranks and
// answers their requests for chunks.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/stopwatch.hpp"
#include "cluster/chunks.hpp"
#include "cluster/messages.hpp"
#include "cluster/protocol.hpp"
#include "cluster/spread.hpp"
#include "cluster/transport.hpp"

namespace normscan {

namespace {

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
  int ended = 0;                                   // ranks that sent their last message of the job
  std::vector<std::vector<ScoredRow>> selections;  // by rank
  std::vector<RankFigures> figures;                // by rank
};

// Records a scored chunk; under the lock.
void chunkScored(Lead& lead, ChunkScores scores) {
  const Chunk chunk = scores.chunk();
  lead.scored += chunk.count;
  if (lead.scored == lead.batchSize) lead.scoredMs = lead.batchClock.elapsedMs();
  lead.finished.emplace(chunk.first, std::move(scores));
}

// ---- the hand-out thread ---------------------------------------------------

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

// Answers the deferred requests that have an answer now, into replies.
// True when the job is over for the hand-out thread: every other rank has
// sent its last message of the job and no request waits.
bool answerDeferred(Lead& lead, std::vector<Reply>& replies) {
  std::lock_guard<std::mutex> lock(lead.mutex);
  std::erase_if(lead.deferred, [&](const Request& request) {
    Reply reply{request.from, {}};
    if (!answer(lead, request.wanted, reply.chunk)) return false;
    replies.push_back(reply);
    return true;
  });
  return lead.ended == lead.workers && lead.deferred.empty();
}

// Looks for a message of the ranks still in this job, starting after the
// rank heard last (turn): a rank that has sent its last message may
// already be asking for a chunk of the next job.
bool pollRanksInJob(const Lead& lead, const std::vector<char>& inJob, int turn, Arrival& arrival) {
  bool found = false;
  for (int i = 0; i < lead.workers && !found; ++i) {
    const int rank = 1 + (turn + i) % lead.workers;
    found = inJob[static_cast<std::size_t>(rank)] && pollMessage(rank, kAnyTag, arrival);
  }
  return found;
}

// A request: answered now, or deferred until there is an answer.
void receiveRequest(Lead& lead, const Arrival& arrival) {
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
}

// A scored chunk: it waits for the sink among the finished ones; a garbled
// one stops the job.
void receiveScores(Lead& lead, const Arrival& arrival) {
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
}

// A rank's selection, kept for the merge at the end of the job.
void receiveSelection(Lead& lead, const Arrival& arrival) {
  std::vector<ScoredRow> rows((arrival.size + sizeof(ScoredRow) - 1) / sizeof(ScoredRow));
  receiveMessage(arrival, rows.data());
  rows.resize(arrival.size / sizeof(ScoredRow));  // whole rows only
  std::lock_guard<std::mutex> lock(lead.mutex);
  lead.selections[static_cast<std::size_t>(arrival.from)] = std::move(rows);
}

// A rank's failure: its last message of the job, which stops the job (the
// first failure is the one reported).
void receiveFailure(Lead& lead, const Arrival& arrival) {
  std::string reason(arrival.size, '\0');
  receiveMessage(arrival, reason.data());
  std::lock_guard<std::mutex> lock(lead.mutex);
  if (lead.failure.empty()) {
    lead.failure = "Rank " + std::to_string(arrival.from) + " failed: " + reason + "!";
  }
  lead.stopping = true;
  ++lead.ended;
  lead.arrived.notify_all();
}

// A rank's figures: its last message of the job.
void receiveDone(Lead& lead, const Arrival& arrival) {
  RankFigures figures;
  receiveValue(arrival, figures);
  std::lock_guard<std::mutex> lock(lead.mutex);
  lead.figures[static_cast<std::size_t>(arrival.from)] = figures;
  ++lead.ended;
  lead.arrived.notify_all();
}

void receiveArrival(Lead& lead, const Arrival& arrival) {
  switch (arrival.tag) {
    case kTagRequest:
      receiveRequest(lead, arrival);
      break;
    case kTagScores:
      receiveScores(lead, arrival);
      break;
    case kTagSelection:
      receiveSelection(lead, arrival);
      break;
    case kTagFailure:
      receiveFailure(lead, arrival);
      break;
    case kTagDone:
      receiveDone(lead, arrival);
      break;
    default: {  // nothing else is sent during a job
      std::vector<unsigned char> ignored(arrival.size);
      receiveMessage(arrival, ignored.data());
      break;
    }
  }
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
    const bool over = answerDeferred(lead, replies);
    // The last answers go out too: a rank that failed while its request
    // waited (at the end of a batch, say) waits for that answer.
    sendReplies(replies);
    if (over) break;

    Arrival arrival;
    if (!pollRanksInJob(lead, inJob, turn, arrival)) {
      handlingMs += busy.elapsedMs();
      pauseBriefly(idle);
      continue;
    }
    turn = arrival.from % lead.workers;  // the next poll starts after this rank
    idle = 0;
    if (arrival.tag == kTagFailure || arrival.tag == kTagDone) {
      inJob[static_cast<std::size_t>(arrival.from)] = 0;
    }
    receiveArrival(lead, arrival);
    handlingMs += busy.elapsedMs();
  }
  std::lock_guard<std::mutex> lock(lead.mutex);
  lead.figures[0].handlingMs = handlingMs;
}

// ---- the main thread ---------------------------------------------------------

// Takes the earliest finished chunk and those that follow it without a gap,
// up to a round of the sink on every thread, out of lead.finished (under
// the lock); rows is their count of rows.
std::vector<ChunkScores> takeRun(Lead& lead, std::uint64_t& rows) {
  const Dispenser& d = lead.dispenser;
  std::vector<ChunkScores> run;
  rows = 0;
  for (auto at = lead.finished.begin();
       at != lead.finished.end() && at->first == d.written + rows && rows < kGatherRows;
       at = lead.finished.erase(at)) {
    rows += at->second.chunk().count;
    run.push_back(std::move(at->second));
  }
  return run;
}

// Puts a run of chunks with scores, rows rows from first, into the sink
// together (gathered into one when there are several); sink.take's answer.
bool putRun(std::vector<ChunkScores>& run, std::uint64_t first, std::uint64_t rows, RowSink& sink,
            ChunkScores& gathered) {
  if (run.size() == 1) {
    return sink.take(first, static_cast<std::size_t>(rows), run.front().rankings(),
                     run.front().stabilities());
  }
  gathered.reset(Chunk{first, rows}, true);
  std::uint64_t at = 0;
  for (ChunkScores& scores : run) {
    const std::uint64_t count = scores.chunk().count;
    std::memcpy(gathered.rankings() + at, scores.rankings(), count * sizeof(float));
    std::memcpy(gathered.stabilities() + at, scores.stabilities(), count * sizeof(float));
    at += count;
  }
  return sink.take(first, static_cast<std::size_t>(rows), gathered.rankings(),
                   gathered.stabilities());
}

// Writes the run of finished chunks that starts at the earliest one not
// written (lock held; released while the sink takes them). false when the
// sink stopped the job.
bool writeRun(Lead& lead, std::unique_lock<std::mutex>& lock, RowSink& sink,
              const BatchEvents& events, RangeTimes& times, ChunkScores& gathered) {
  Dispenser& d = lead.dispenser;
  std::uint64_t rows = 0;
  std::vector<ChunkScores> run = takeRun(lead, rows);
  const std::uint64_t first = d.written;
  lock.unlock();
  bool taken = true;
  if (run.front().hasScores()) {
    const Stopwatch writing;
    taken = putRun(run, first, rows, sink, gathered);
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
  return true;
}

// Scores a chunk on rank 0 (lock held; released while it scores): into the
// sink when selecting, else into the chunk's scores, which join the
// finished ones. rate becomes the rate it scored at. false when the sink
// stopped the job.
bool scoreOwnChunk(Lead& lead, std::unique_lock<std::mutex>& lock, Chunk chunk, RangeLoop& loop,
                   RowSink& sink, bool selecting, RangeTimes& times, RankFigures& own,
                   double& rate) {
  lock.unlock();
  const Stopwatch scoring;
  ChunkScores scores(chunk, !selecting);
  RowSink collect = collectScoresInto(scores);
  RangeTimes chunkTimes;
  const bool scoredAll = loop.run(chunk.first, chunk.count, selecting ? sink : collect, chunkTimes);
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
  return true;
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
      if (!writeRun(lead, lock, sink, events, times, gathered)) return false;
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
    if (!scoreOwnChunk(lead, lock, chunk, loop, sink, selecting, times, own, rate)) return false;
  }
}

// Opens batch b for the hand-out.
void openBatch(Lead& lead, const BatchPlan& plan, int b, std::uint64_t batchFirst,
               std::uint64_t batchSize, const Stopwatch& batchTimer) {
  std::lock_guard<std::mutex> lock(lead.mutex);
  lead.dispenser = batchDispenser(batchFirst, batchSize, clusterSize());
  lead.lastBatch = b + 1 == plan.batches;
  lead.batchFirst = batchFirst;
  lead.batchSize = batchSize;
  lead.scored = 0;
  lead.batchClock = batchTimer;
}

// After the last batch: waits for every other rank's selection (each sends
// it before its last message) and merges them into rank 0's sink, in rank
// order. false when the job stopped meanwhile.
bool mergeSelections(Lead& lead, const SelectionExchange& selection, RangeTimes& times) {
  std::unique_lock<std::mutex> lock(lead.mutex);
  lead.arrived.wait(lock, [&] { return lead.ended == lead.workers; });
  const bool completed = !lead.stopping;
  lock.unlock();
  if (completed) {
    const Stopwatch merging;
    for (int rank = 1; rank < clusterSize(); ++rank) {
      selection.mergeRows(lead.selections[static_cast<std::size_t>(rank)]);
    }
    times.writingMs += merging.elapsedMs();
  }
  return completed;
}

// Batch b of the plan, from its start event to its finish event. false when
// the job stops.
bool leadPlannedBatch(Lead& lead, const ScoringJob& job, const BatchPlan& plan, int b,
                      RangeLoop& loop, RowSink& sink, const BatchEvents& events,
                      const ClusterOptions& options, RankFigures& own) {
  const bool selecting = options.selection != nullptr;
  const std::uint64_t batchFirst = static_cast<std::uint64_t>(b) * plan.batchSize;
  const std::uint64_t batchSize = batchLength(plan, b, job.combinations);
  Stopwatch batchTimer;
  if (events.started) {
    events.started(b, batchSize, launchGeometry(batchSize), loop.onDevice());
  }
  RangeTimes times;
  times.onDevice = loop.onDevice();
  openBatch(lead, plan, b, batchFirst, batchSize, batchTimer);
  bool completed = leadBatch(lead, loop, sink, events, times, own, selecting);
  if (completed && b + 1 == plan.batches && selecting) {
    completed = mergeSelections(lead, *options.selection, times);
  }
  if (completed) {
    const Stopwatch settling;
    completed = sink.settle();
    times.writingMs += settling.elapsedMs();
  }
  if (!completed) return false;
  {
    std::lock_guard<std::mutex> lock(lead.mutex);
    times.scoringMs = lead.scoredMs;
  }
  own.writingMs += times.writingMs;
  if (events.finished) events.finished(b, times, batchTimer.elapsedMs());
  return true;
}

ClusterOutcome leadBatches(const ScoringJob& job, float freeMb, RowSink& sink,
                           const BatchEvents& events, const ClusterOptions& options) {
  const float potentialMemory = potentialMemoryMb(job.potentialBytes);
  const BatchPlan plan = planBatches(potentialMemory, freeMb, job.combinations);
  if (events.planned) events.planned(potentialMemory, plan);

  Stopwatch allocation;
  RangeLoop loop(job, std::min(plan.batchSize, kMaxChunk));
  if (events.allocated) events.allocated(allocation.elapsedMs());

  Lead lead;
  lead.workers = clusterSize() - 1;
  lead.selections.resize(static_cast<std::size_t>(clusterSize()));
  lead.figures.resize(static_cast<std::size_t>(clusterSize()));
  std::thread handing([&lead] { handOutLoop(lead); });

  RankFigures own;
  const Stopwatch serving;
  bool completed = true;
  for (int b = 0; b < plan.batches && completed; ++b) {
    completed = leadPlannedBatch(lead, job, plan, b, loop, sink, events, options, own);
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

}  // namespace normscan

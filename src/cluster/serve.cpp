// The ranks of a cluster run other than 0: each asks rank 0 for chunks,
// scores them and sends their scores back (or keeps its own selection),
// until rank 0 ends the job.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/stopwatch.hpp"
#include "cluster/chunks.hpp"
#include "cluster/messages.hpp"
#include "cluster/protocol.hpp"
#include "cluster/spread.hpp"
#include "cluster/transport.hpp"

namespace normscan {

namespace {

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

void ask(std::uint64_t wanted) { sendMessage(0, kTagRequest, &wanted, sizeof wanted); }

Chunk awaitChunk() {
  Chunk chunk;
  if (!receiveValue(waitForMessage(0, kTagChunk), chunk)) chunk = Chunk{};
  return chunk;
}

void sendFailure(const std::string& reason) {
  sendMessage(0, kTagFailure, reason.data(), std::min(reason.size(), std::size_t{4096}));
}

// A rank's two score messages: one is in flight while the other fills.
struct ScoreBuffers {
  ChunkScores scores[2];
  PendingSend sending[2];
  int next = 0;
};

// Scores chunk into the free buffer (once its last message has left) and
// starts sending it, or into the rank's own selection sink (when not null),
// sending the chunk's header alone. Returns the time it scored for; throws
// when the selection stops.
double scoreAndSend(RangeLoop& loop, Chunk chunk, RowSink* selection, ScoreBuffers& buffers,
                    RankFigures& figures) {
  const int next = buffers.next;
  const Stopwatch waitingToSend;
  buffers.sending[next].wait();
  figures.sendingMs += waitingToSend.elapsedMs();
  ChunkScores& out = buffers.scores[next];
  out.reset(chunk, selection == nullptr);
  const Stopwatch scoring;
  RangeTimes times;
  RowSink collect = collectScoresInto(out);
  if (!loop.run(chunk.first, chunk.count, selection != nullptr ? *selection : collect, times)) {
    throw std::runtime_error("its selection stopped");
  }
  const double ms = scoring.elapsedMs();
  buffers.sending[next] = startSend(0, kTagScores, out.bytes(), out.byteCount());
  buffers.next ^= 1;
  return ms;
}

// The end of a rank's job: its selection, when it selects, then its
// figures, its last message of the job.
void sendResults(const SelectionExchange* selection, const RankFigures& figures) {
  if (selection != nullptr) {
    const std::vector<ScoredRow> rows = selection->exportRows();
    sendMessage(0, kTagSelection, rows.data(), rows.size() * sizeof(ScoredRow));
  }
  sendMessage(0, kTagDone, &figures, sizeof figures);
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
    ScoreBuffers buffers;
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

      const double ms = scoreAndSend(loop, chunk, selecting ? sink : nullptr, buffers, figures);
      figures.scoringMs += ms;
      ++figures.chunks;
      figures.combinations += chunk.count;
      rate = ms > 0.0 ? static_cast<double>(chunk.count) / (ms / 1000.0) : 0.0;
      overheadMs = std::max(0.0, round.elapsedMs() - ms);
    }
    const Stopwatch draining;
    for (PendingSend& s : buffers.sending) s.wait();
    figures.sendingMs += draining.elapsedMs();
    figures.servingMs = serving.elapsedMs();
    sendResults(selecting ? selection : nullptr, figures);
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

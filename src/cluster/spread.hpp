// The batch loop spread over the ranks of a cluster run. Rank 0 runs the
// batch plan and reports its events exactly as the single process does;
// within each batch it hands out chunks of consecutive combination ranks on
// demand (each rank unranks its chunk's first combination), scores chunks
// itself between writing, and gathers the results:
// - every row: a chunk's scores travel to rank 0, which puts them into its
//   sink in list order, holding a bounded window of finished chunks that
//   wait for an earlier one;
// - a selection (the N best, say): every rank keeps its own selection of
//   the chunks it scored, and at the end rank 0 merges the others' into its
//   sink.
// With one rank this is the batch loop itself.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cluster/work.hpp"
#include "engine/batch_loop.hpp"
#include "engine/scoring_job.hpp"
#include "results/sink.hpp"
#include "results/top_rows.hpp"

namespace normscan {

// How a selection sink takes part. Its take() then receives a rank's chunks
// in increasing order but not contiguous, so what it selects must not depend
// on the order rows arrive in (order ties by rank, for example).
struct SelectionExchange {
  // Every rank but 0, after its last chunk: the rows its sink selected.
  std::function<std::vector<ScoredRow>()> exportRows;
  // Rank 0, at the end of the last batch, once per other rank (in rank
  // order): adds the rows that rank selected to its sink.
  std::function<void(const std::vector<ScoredRow>& rows)> mergeRows;
};

// What one rank did during a job, in milliseconds of wall time.
struct RankFigures {
  double servingMs = 0.0;   // from its first request to its last scores sent
  double scoringMs = 0.0;   // scoring its chunks
  double waitingMs = 0.0;   // waiting for a chunk to be handed out
  double sendingMs = 0.0;   // waiting for its scores to leave
  double writingMs = 0.0;   // rank 0: putting rows into the sink
  double handlingMs = 0.0;  // rank 0: receiving and answering messages
  std::uint64_t chunks = 0;
  std::uint64_t combinations = 0;
};

struct ClusterOptions {
  // Sent to the other ranks first, when set (they build the job from it).
  const ClusterWork* work = nullptr;
  // Each rank selects: nullptr sends every row to rank 0 in order.
  const SelectionExchange* selection = nullptr;
  // Rank 0 fills it with one entry per rank, when set (size 1: left empty).
  std::vector<RankFigures>* figures = nullptr;
};

struct ClusterOutcome {
  bool completed = false;  // false: the sink stopped the run, or failure
  std::string failure;     // another rank failed: "Rank 2 failed: out of memory!"
};

// Rank 0: runs job over every rank into sink, reporting events as
// runBatches does. The batch records keep their meaning, with kernel (the
// RangeTimes' scoringMs) the wall time from the batch's start until the
// last of its scores is in, on whichever rank, and fileWrite rank 0's time
// in the sink (which overlaps the other ranks' scoring).
ClusterOutcome runClusterBatches(const ScoringJob& job, float freeMb, RowSink& sink,
                                 const BatchEvents& events, const ClusterOptions& options = {});

// Every other rank, with the same job: asks for chunks and scores them
// until rank 0 ends the job. sink is the rank's own selection sink when
// selection is set (nullptr otherwise). false when this rank failed (rank 0
// has been told why).
bool serveClusterBatches(const ScoringJob& job, RowSink* sink, const SelectionExchange* selection);

// Any other rank that cannot take part in a job it received (its job could
// not be built): tells rank 0 why, as serveClusterBatches would.
void reportClusterFailure(const std::string& reason);

}  // namespace normscan

// What the other ranks of a cluster run need to build the same scoring job
// as rank 0: the filtered table, the description of the job and how the
// rows come back. Rank 0 reads and filters the table and sends it; the job
// builders are deterministic, so every rank scores any combination to the
// same bits.
#pragma once

#include <cstdint>
#include <vector>

#include "measures/build.hpp"
#include "table/genetable.hpp"

namespace normscan {

struct ClusterWork {
  JobSpec job;
  // 0: every row goes to rank 0 in list order; above 0: each rank keeps its
  // `top` best rows in the job's order, and rank 0 merges them.
  std::uint64_t top = 0;
  const GeneTable* table = nullptr;  // the filtered table (on rank 0)
};

// The work as bytes, and back; false when the bytes are not a whole work
// (table and received.table are then unusable).
std::vector<unsigned char> packWork(const ClusterWork& work);
bool unpackWork(const std::vector<unsigned char>& bytes, ClusterWork& work, GeneTable& table);

// Rank 0: sends the work to every other rank.
void shareWork(const ClusterWork& work);
// Any other rank: waits (sleeping) for the next work from rank 0, or for
// rank 0 to release the ranks. On Work, work.table points to table.
enum class Received { Work, Released, Unreadable };
Received receiveWork(ClusterWork& work, GeneTable& table);
// Rank 0, once, at the end of the process: tells the other ranks that no
// more work will come.
void releaseClusterRanks();

}  // namespace normscan

// What the other ranks of a cluster run need to build the same scoring job
// as rank 0: the filtered table and the parameters of the measure. Rank 0
// reads and filters the table and sends it; the job builders are
// deterministic, so every rank scores any combination to the same bits.
#pragma once

#include <cstdint>
#include <vector>

#include "table/genetable.hpp"

namespace normscan {

struct ClusterWork {
  int algorithm = 0;        // 1 geNorm, 2 NormFinder, 3 BestKeeper
  int method = 1;           // 1 log-scale values, 2 linear values
  int k = 0;                // combination length
  std::vector<int> groups;  // NormFinder: one group number per sample, as given
  std::uint64_t combinations = 0;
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

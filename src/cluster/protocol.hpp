// The messages of a cluster run, by tag. Rank 0 hands out work and chunks;
// the other ranks ask for chunks and return what they scored.
#pragma once

namespace normscan {

enum ClusterTag : int {
  kTagWork = 1,   // 0 -> rank: the size of the work that follows (0: no more work)
  kTagRequest,    // rank -> 0: the chunk size it wants (8 bytes)
  kTagChunk,      // 0 -> rank: the chunk's first rank and count (count 0: the job is over)
  kTagScores,     // rank -> 0: a scored chunk: first, count, then its rankings and stabilities
  kTagSelection,  // rank -> 0: its selected rows, once, at the end of the job
  kTagFailure,    // rank -> 0: why it stopped; its last message of the job
  kTagDone,       // rank -> 0: its figures; its last message of the job
};

}  // namespace normscan

// The arithmetic of the work hand-out: which consecutive combination ranks a
// rank gets next, and how many it asks for. Plain data, no messages: rank 0
// keeps one Dispenser per batch and answers every request from it.
#pragma once

#include <cstdint>

namespace normscan {

// A chunk of consecutive combination ranks: first .. first + count - 1.
struct Chunk {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

// Chunks are never smaller than this (but for the end of a batch): every
// thread of a rank still gets several work items of the batch loop.
inline constexpr std::uint64_t kMinChunk = 4096;
// Nor larger than this: a chunk's scores (8 bytes per combination) make one
// message of 16 MB at most.
inline constexpr std::uint64_t kMaxChunk = std::uint64_t{1} << 21;
// A rank's first request, before it has measured itself.
inline constexpr std::uint64_t kFirstChunk = std::uint64_t{1} << 15;
// Rank 0 holds at most this many combinations handed out and not yet
// written (the window of finished chunks waiting for an earlier one):
// 64 MB of scores.
inline constexpr std::uint64_t kWindow = std::uint64_t{1} << 23;

// The hand-out of one batch, ranks first .. end - 1.
struct Dispenser {
  std::uint64_t next = 0;     // the first rank not handed out yet
  std::uint64_t end = 0;      // one past the batch's last rank
  std::uint64_t written = 0;  // every rank below this is in the sink
  std::uint64_t window = kWindow;
  int ranks = 1;  // processes sharing the batch
};

Dispenser batchDispenser(std::uint64_t first, std::uint64_t count, int ranks);

// The next chunk for a rank that asks for `wanted` combinations: at most
// that (and kMaxChunk), at most half the rest of the batch over the ranks
// so that the batch ends in small chunks that every rank finishes at about
// the same time, at least kMinChunk, and only within the window. A count of
// 0 when nothing can be handed out now (the batch is handed out, or the
// window is full until the sink takes the earliest chunks).
Chunk handOut(Dispenser& dispenser, std::uint64_t wanted);

// The size a rank asks for: as many combinations as it scores in
// max(kMinChunkSeconds, its per-chunk overhead / kOverheadShare), from the
// rate and overhead it measured on its previous chunk (rate 0: not measured
// yet, kFirstChunk).
inline constexpr double kMinChunkSeconds = 0.05;
inline constexpr double kOverheadShare = 0.02;
std::uint64_t wantedChunk(double combinationsPerSecond, double overheadSeconds);

}  // namespace normscan

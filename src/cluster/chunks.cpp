/*
 * Splits a batch into chunks that shrink towards its end. handOut advances next, while its caller
 * must advance written as rows reach the sink, or the window stays full. wantedChunk turns a
 * measured speed into the size to request.
 */
#include "cluster/chunks.hpp"

#include <algorithm>
#include <cmath>

namespace normscan {

Dispenser batchDispenser(std::uint64_t first, std::uint64_t count, int ranks) {
  Dispenser dispenser;
  dispenser.next = first;
  dispenser.end = first + count;
  dispenser.written = first;
  dispenser.ranks = std::max(ranks, 1);
  return dispenser;
}

Chunk handOut(Dispenser& d, std::uint64_t wanted) {
  Chunk chunk;
  chunk.first = d.next;
  if (d.next >= d.end) return chunk;
  const std::uint64_t rest = d.end - d.next;
  // Rounded up, so a nonempty rest never gives 0: with 100000 left and 4 ranks, the share is
  // 12500.
  const std::uint64_t share = (rest + 2 * static_cast<std::uint64_t>(d.ranks) - 1) /
                              (2 * static_cast<std::uint64_t>(d.ranks));
  std::uint64_t count = std::min({wanted, share, kMaxChunk});
  count = std::min(std::max(count, kMinChunk), rest);
  // The window: ranks handed out but not yet written stay below d.window,
  // and a sliver of it left is not worth a chunk.
  const std::uint64_t open = d.next - d.written;
  const std::uint64_t room = open < d.window ? d.window - open : 0;
  // Taking the smaller of the two lets a batch's last 1000 ranks go out when room is below
  // kMinChunk.
  if (room < std::min(count, kMinChunk)) return chunk;
  count = std::min(count, room);
  chunk.count = count;
  d.next += count;
  return chunk;
}

std::uint64_t wantedChunk(double combinationsPerSecond, double overheadSeconds) {
  if (!(combinationsPerSecond > 0.0) || !std::isfinite(combinationsPerSecond)) return kFirstChunk;
  const double seconds =
      std::max(kMinChunkSeconds, std::max(overheadSeconds, 0.0) / kOverheadShare);
  const double wanted = combinationsPerSecond * seconds;
  // Compared as double first, since casting a value beyond the integer's range is undefined.
  if (!(wanted < static_cast<double>(kMaxChunk))) return kMaxChunk;
  return std::max(kMinChunk, static_cast<std::uint64_t>(wanted));
}

}  // namespace normscan

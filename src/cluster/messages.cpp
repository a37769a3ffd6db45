/*
 * Keeps a chunk's header and scores in one float array, so they travel as a single message. A
 * scoring rank calls reset, then fills the array through the sink; a receiver sizes it from the
 * message length and checks consistent before using the scores.
 */
#include "cluster/messages.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace normscan {

// An 18-byte message gets 5 floats, enough to receive it, but whole_ stays false and consistent
// rejects it.
ChunkScores::ChunkScores(std::size_t bytes) : whole_(bytes % 4 == 0 && bytes >= 16) {
  allocate((bytes + 3) / 4);
}

void ChunkScores::reset(Chunk chunk, bool withScores) {
  const std::size_t floats = kHeaderFloats + (withScores ? 2 * chunk.count : 0);
  if (floats > capacity_) allocate(floats);
  size_ = floats;
  std::memcpy(data_.get(), &chunk.first, 8);
  std::memcpy(data_.get() + 2, &chunk.count, 8);
}

Chunk ChunkScores::chunk() const {
  Chunk c;
  std::memcpy(&c.first, data_.get(), 8);
  std::memcpy(&c.count, data_.get() + 2, 8);
  return c;
}

bool ChunkScores::consistent() const {
  const Chunk c = chunk();
  // The kMaxChunk bound also keeps 2 * c.count from wrapping around.
  return whole_ && c.count > 0 && c.count <= kMaxChunk &&
         (size_ == kHeaderFloats || size_ == kHeaderFloats + 2 * c.count);
}

void ChunkScores::allocate(std::size_t floats) {
  data_.reset(new float[std::max(floats, kHeaderFloats)]);
  capacity_ = std::max(floats, kHeaderFloats);
  size_ = capacity_;
}

RowSink collectScoresInto(ChunkScores& scores) {
  RowSink sink;
  // Holds a reference, so scores must outlive the sink.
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

}  // namespace normscan

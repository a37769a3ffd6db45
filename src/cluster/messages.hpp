// The chunk messages of a cluster run: the scores of one chunk as they
// travel from the rank that scored it to rank 0, and the sink that fills
// them on the scoring rank.
#pragma once

#include <cstddef>
#include <memory>

#include "cluster/chunks.hpp"
#include "results/sink.hpp"

namespace normscan {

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
  explicit ChunkScores(std::size_t bytes);

  void reset(Chunk chunk, bool withScores);

  Chunk chunk() const;
  bool hasScores() const { return size_ > kHeaderFloats; }
  float* rankings() { return data_.get() + kHeaderFloats; }
  float* stabilities() { return rankings() + chunk().count; }
  void* bytes() { return data_.get(); }
  std::size_t byteCount() const { return size_ * sizeof(float); }
  // A received message holds what its header says.
  bool consistent() const;

 private:
  void allocate(std::size_t floats);

  std::unique_ptr<float[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool whole_ = true;
};

// A sink that copies the slices of one chunk into its ChunkScores.
RowSink collectScoresInto(ChunkScores& scores);

}  // namespace normscan

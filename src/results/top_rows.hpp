// The sink that keeps the N best combinations of a run, whatever C(n, k) is:
// each thread selects into a bounded heap of its own as a slice is taken,
// and the heaps are merged at the end of every batch, so memory is
// O(N x threads) and the rows are those a full sort of every row would put
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "results/sink.hpp"

namespace normscan {

// A combination's scores and its place in the lexicographic list.
struct ScoredRow {
  std::uint64_t rank = 0;
  float ranking = 0.0f;
  float stability = 0.0f;
};

// The score a row is ordered by is not a number.
bool hasNoScore(const ScoredRow& row, RowOrder order);

// True when a comes before b.
bool betterRow(const ScoredRow& a, const ScoredRow& b, RowOrder order);

// What a TopRows of `count` rows on `threads` threads holds at most for a
// list of `combinations`: a full heap on every thread (together no more
// than the list), the merged one and its sorted copy.
std::uint64_t topRowsBytes(std::uint64_t count, std::uint64_t combinations, int threads);

class TopRows {
 public:
  // Keeps the `count` best rows; takes slices on up to `threads` threads.
  TopRows(std::size_t count, RowOrder order, int threads);

  bool take(std::uint64_t first, std::size_t count, const float* rankings,
            const float* stabilities);
  // One thread's rows, into that thread's heap (thread < threads).
  void takePiece(int thread, std::uint64_t first, std::size_t count, const float* rankings,
                 const float* stabilities);
  // The worst row kept, for a scorer of that thread's next piece, once that
  // thread's heap or the merged one is full (the better of the two).
  RowBound bound(int thread) const;
  // Merges what the threads selected since the last call.
  bool settle();

  // Adds rows selected elsewhere (another process's selection).
  void merge(const std::vector<ScoredRow>& rows);

  // The selection, best first (everything taken must have been settled).
  std::vector<ScoredRow> best() const;

  // This selection as the batch loop's sink; it must outlive the sink.
  RowSink sink();

 private:
  void offer(std::vector<ScoredRow>& heap, const ScoredRow& row) const;
  void offerAll(std::vector<ScoredRow>& heap, std::uint64_t first, std::size_t count,
                const float* rankings, const float* stabilities) const;
  template <RowOrder Order>
  void offerAllIn(std::vector<ScoredRow>& heap, std::uint64_t first, std::size_t count,
                  const float* rankings, const float* stabilities) const;

  std::size_t count_;
  RowOrder order_;
  std::vector<std::vector<ScoredRow>> threadHeaps_;
  std::vector<ScoredRow> heap_;  // the worst kept row on top
};

}  // namespace normscan

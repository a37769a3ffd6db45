// Where the batch loop puts the scores of every slice of combinations it has
// scored: the point between "slice scored" and "bytes written". The sink
// writing every row in order (all_rows.hpp) is one; a selection of the best
// rows is another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace normscan {

// Best first: by Stability (NormFinder, BestKeeper, comparative delta-Ct),
// or by Ranking and then Stability (geNorm's combinations). A row whose
// score is not a number comes after every row that has one; ties go in list
// order.
enum class RowOrder { ByStability, ByRankingThenStability };

// What a selection that is full already keeps: no row whose scores come
// strictly after (ranking, stability) in `order` can enter it any more. A
// scorer told so may stop on a combination as soon as it knows its row is
// such a row, and write for it any scores that also come strictly after.
struct RowBound {
  bool active = false;  // false: the selection takes any row yet
  RowOrder order = RowOrder::ByStability;
  float ranking = 0.0f;
  float stability = 0.0f;
};

struct RowSink {
  // The scores of combinations first .. first + count - 1 of the
  // lexicographic list, slices arriving in list order. The arrays are only
  // valid during the call. false stops the run (the sink knows why).
  std::function<bool(std::uint64_t first, std::size_t count, const float* rankings,
                     const float* stabilities)>
      take;
  // Optional: the scores of one thread's piece of a slice, taken on that
  // thread (0 .. threads - 1) right after it scored them, in no particular
  // order across threads. A sink that does not need the list order (a
  // selection) takes its rows this way, while they are in the cache, and
  // `take` is then called only for slices scored elsewhere (a device).
  std::function<bool(int thread, std::uint64_t first, std::size_t count, const float* rankings,
                     const float* stabilities)>
      takePiece;
  // Optional, with takePiece: the bound of what the sink can still take
  // from that thread's next piece, read on that thread before it is scored.
  std::function<RowBound(int thread)> bound;
  // The end of a batch: everything taken so far must be complete (written,
  // for a file). false stops the run.
  std::function<bool()> settle;
};

}  // namespace normscan

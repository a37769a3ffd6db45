// Where the batch loop puts the scores of every slice of combinations it has
// scored: the point between "slice scored" and "bytes written". The sink
// writing every row in order (all_rows.hpp) is one; a selection of the best
// rows is another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace normscan {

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
  // The end of a batch: everything taken so far must be complete (written,
  // for a file). false stops the run.
  std::function<bool()> settle;
};

}  // namespace normscan

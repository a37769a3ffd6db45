// The ranks other than 0 of a cluster run, whichever interface rank 0 runs:
// they print nothing and touch no file; they build the job rank 0 sends,
// score the chunks it hands out and return every row or their best ones.
#pragma once

namespace normscan {

// Serves jobs from rank 0 until it releases the ranks; returns the
// process's exit value (0).
int serveClusterRank();

}  // namespace normscan

// The ranks other than 0 of a cluster run of the positional interface:
// they print nothing and touch no file; they build the job rank 0 sends and
// score the chunks it hands out.
#pragma once

namespace normscan {

// Serves jobs from rank 0 until it releases the ranks; returns the
// process's exit value (0).
int serveClusterRank();

}  // namespace normscan

// The whole life of a run, from the argument count to the final records.
#pragma once

namespace normscan {

// Returns the process exit value: 0 (usage text or a completed run) or -1
// (a rejected run; the process exits with 255). A caught signal never
// returns here: the handler ends the process with status 1.
int runMain(int argc, char** argv);

}  // namespace normscan

// The run sequences of the program's front ends.
#pragma once

namespace normscan {

// The service interface: the positional command line, from the argument
// count to the final records. Returns the process exit value: 0 (usage
// text or a completed run) or -1 (a rejected run; the process exits with
// 255). A caught signal never returns here: the handler ends the process
// with status 1.
int runPositional(int argc, const char* const* argv);

}  // namespace normscan

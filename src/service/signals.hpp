// The caught signals and the two ways a run ends. Everything the
// signal handler needs is prepared before it can run, and the handler itself
// only makes async-signal-safe calls (write, open, close, unlink, _exit).
#pragma once

namespace normscan {

// Installs the handler for SIGABRT, SIGTERM, SIGINT and SIGSEGV.
void installSignalHandler();

// Removes the lock file (a missing file is not an error), closes the meta
// log, and returns -1 when failed is true, 0 otherwise.
int end(bool failed);
int interrupt();

}  // namespace normscan

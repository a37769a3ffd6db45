// The caught signals, the failed allocation, and the two ways a run ends.
// Everything the handlers need is prepared before they can run, and they
// only make async-signal-safe calls (write, open, close, unlink, _exit).
#pragma once

namespace normscan {

// Installs the handler for SIGABRT, SIGTERM, SIGINT, SIGSEGV, SIGHUP,
// SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1 and SIGUSR2: "Signal \"<description>\"
// (<number>) caught..." on standard output and in the error log, the lock
// file removed (when it is this run's), the meta log closed, exit status 1.
// SIGPIPE and SIGXFSZ are ignored, so that the failing write reports
// itself. Call after setErrorFileName.
void installSignalHandler();

// Makes every failed allocation (operator new, on any thread) end the run
// as a rejected one: "ERROR: Not enough memory!" on standard output, the
// message in the error log, the lock file removed (when it is this run's),
// exit status 255. Call after setErrorFileName.
void installOutOfMemoryHandler();

// Removes the lock file when this run created it, closes the meta log, and
// returns -1 when failed is true, 0 otherwise.
int end(bool failed);
int interrupt();

}  // namespace normscan

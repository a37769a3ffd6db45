// Lock file, the caught signals and the two ways a run ends. Everything the
// signal handler needs is prepared before it can run, and the handler itself
// only makes async-signal-safe calls (write, open, close, unlink, _exit).
#pragma once

#include <string>

namespace normscan {

// The lock file path: NORMSCAN_LOCK_FILE from the environment when set,
// otherwise the build setting.
const char* lockFileName();

// Creates the lock file ("locked\n"); false when the path does not exist
// afterwards.
bool createLockFile();

// Installs the handler for SIGABRT, SIGTERM, SIGINT and SIGSEGV.
void installSignalHandler();

// Removes the lock file (a missing file is not an error), closes the meta
// log, and returns -1 when failed is true, 0 otherwise.
int end(bool failed);
int interrupt();

// The meta log descriptor, shared with the handler. setMetaLogDescriptor
// returns the previous one.
int metaLogDescriptor();
int setMetaLogDescriptor(int fd);

// The error-log line for message at the current local time (no line feed
// is added): "%Y-%m-%d %H:%M:%S " + message.
std::string errorLogLine(const std::string& message);

}  // namespace normscan

// The lock file: "locked\n" at a fixed path while a run is in progress, for
// outside observers. A run never reads it and never refuses to start
// because one exists; it removes only a lock file it has written itself.
#pragma once

namespace normscan {

// The lock file path: NORMSCAN_LOCK_FILE from the environment when set,
// otherwise the build setting.
const char* lockFileName();

// Creates the lock file ("locked\n"), overwriting one that is there; false
// when it could not be written or the path does not exist afterwards. No
// signal is taken while it is being made, so that a handler always knows
// whether the lock is this run's.
bool createLockFile();

// True once createLockFile has succeeded and until removeLockFile; safe to
// call from a signal handler.
bool lockFileIsOurs();

// Removes the lock file when this run created it; a lock this run could not
// write stays where it is.
void removeLockFile();

// Removes whatever stands at the lock file path (the usage text's way out).
void removeLockPath();

}  // namespace normscan

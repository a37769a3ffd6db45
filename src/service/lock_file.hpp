// The lock file: "locked\n" at a fixed path while a run is in progress, for
// outside observers. A run never reads it and never refuses to start
// because one exists.
#pragma once

namespace normscan {

// The lock file path: NORMSCAN_LOCK_FILE from the environment when set,
// otherwise the build setting.
const char* lockFileName();

// Creates the lock file ("locked\n"); false when it could not be written or
// the path does not exist afterwards.
bool createLockFile();

// Removes the lock file; a missing file is not an error.
void removeLockFile();

}  // namespace normscan

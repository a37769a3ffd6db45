// The files a run writes, checked against the file it reads: a result
// file, a log or a lock file that is the input itself would truncate,
// overwrite or delete it before or while it is read.
#pragma once

namespace normscan {

// True when both paths exist and name the same file (the same device and
// inode, whatever links or spellings lead there).
bool sameFile(const char* a, const char* b);

// True when path exists and is a FIFO or a socket: opening one for writing
// waits for a reader that may never come.
bool isPipe(const char* path);

}  // namespace normscan

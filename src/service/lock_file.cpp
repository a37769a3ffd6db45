#include "service/lock_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#ifndef NORMSCAN_DEFAULT_LOCK_FILE
#define NORMSCAN_DEFAULT_LOCK_FILE "/var/www/app/.mirlock"
#endif

namespace normscan {

namespace {
std::atomic<bool> ours{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by the signal handler");
}  // namespace

const char* lockFileName() {
  const char* fromEnv = std::getenv("NORMSCAN_LOCK_FILE");
  return (fromEnv != nullptr && fromEnv[0] != '\0') ? fromEnv : NORMSCAN_DEFAULT_LOCK_FILE;
}

bool createLockFile() {
  const char* path = lockFileName();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  // O_EXCL first, to know whether the file is new: a new file that could
  // not be written is removed again, someone else's is left alone.
  bool created = true;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    created = false;
    // Non-blocking: a FIFO at the path (with every signal blocked here)
    // would wait for a reader for ever; it is no lock file.
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  }
  bool written = false;
  if (fd >= 0) {
    constexpr char kContent[] = "locked\n";
    written =
        ::write(fd, kContent, sizeof kContent - 1) == static_cast<ssize_t>(sizeof kContent - 1);
  }
  struct stat info {};
  const bool exists = ::stat(path, &info) == 0;
  if (fd >= 0) ::close(fd);
  // A lock file that could not be written is no lock file, even when some
  // other file stands at the path.
  const bool made = exists && written;
  if (!made && created) ::unlink(path);
  ours.store(made);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return made;
}

bool lockFileIsOurs() { return ours.load(); }

void removeLockFile() {
  if (!ours.load()) return;
  // Removed before it stops being ours: a signal in between finds it ours
  // and removes it (again), never leaves it.
  ::unlink(lockFileName());
  ours.store(false);
}

void removeLockPath() { ::unlink(lockFileName()); }

}  // namespace normscan

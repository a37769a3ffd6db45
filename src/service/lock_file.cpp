#include "service/lock_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#ifndef NORMSCAN_DEFAULT_LOCK_FILE
#define NORMSCAN_DEFAULT_LOCK_FILE "/var/www/app/.mirlock"
#endif

namespace normscan {

const char* lockFileName() {
  const char* fromEnv = std::getenv("NORMSCAN_LOCK_FILE");
  return (fromEnv != nullptr && fromEnv[0] != '\0') ? fromEnv : NORMSCAN_DEFAULT_LOCK_FILE;
}

bool createLockFile() {
  const char* path = lockFileName();
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
  return exists && written;
}

void removeLockFile() { ::unlink(lockFileName()); }

}  // namespace normscan

/*
 * Compares and classifies paths through stat, which follows symbolic links to their targets.
 */
#include "service/paths.hpp"

#include <sys/stat.h>

namespace normscan {

bool sameFile(const char* a, const char* b) {
  struct stat first {};
  struct stat second {};
  // Any stat failure, even a denied directory, counts as not the same file.
  if (::stat(a, &first) != 0 || ::stat(b, &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool isPipe(const char* path) {
  struct stat info {};
  return path != nullptr && ::stat(path, &info) == 0 &&
         (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

}  // namespace normscan

#include "base/memory.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace normscan {

namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

std::uint64_t memAvailableBytes() {
  std::FILE* in = std::fopen("/proc/meminfo", "r");
  if (in == nullptr) return kUnknown;
  char line[256];
  std::uint64_t bytes = kUnknown;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      bytes = static_cast<std::uint64_t>(kib) * 1024u;
      break;
    }
  }
  std::fclose(in);
  return bytes;
}

// What limit `resource` leaves when `used` bytes are taken.
std::uint64_t leftUnder(int resource, std::uint64_t used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  const std::uint64_t cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > used ? cap - used : 0;
}

// The first word of a file as a count of bytes; kUnknown for "max", for
// anything else that is not a number, or for a missing file.
std::uint64_t readBytes(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word) || word.empty() || word.find_first_not_of("0123456789") != std::string::npos) {
    return kUnknown;
  }
  errno = 0;
  const unsigned long long value = std::strtoull(word.c_str(), nullptr, 10);
  return errno == 0 ? static_cast<std::uint64_t>(value) : kUnknown;
}

// One key's value of a memory.stat file; 0 when absent.
std::uint64_t statValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string name;
  unsigned long long value = 0;
  while (in >> name >> value) {
    if (name == key) return static_cast<std::uint64_t>(value);
  }
  return 0;
}

// What the limit of one cgroup folder leaves; kUnknown without a limit.
// The v1 "no limit" is a page-rounded 2^63 - 1, above any real memory.
std::uint64_t leftInFolder(const std::string& folder, bool v2) {
  const std::uint64_t limit = readBytes(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
  if (limit == kUnknown || limit >= (std::uint64_t{1} << 62)) return kUnknown;
  std::uint64_t used = readBytes(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
  if (used == kUnknown) used = 0;
  const std::uint64_t reclaimable =
      statValue(folder + "/memory.stat", v2 ? "inactive_file" : "total_inactive_file");
  used -= std::min(used, reclaimable);
  return limit > used ? limit - used : 0;
}

// The least left over a cgroup path's folders under mount, from the path
// itself up to the mount's root. A path that is not under the mount (a
// container that sees its host's path) is skipped until one is.
std::uint64_t leftAlongPath(const std::string& mount, std::string path, bool v2) {
  std::uint64_t left = kUnknown;
  while (true) {
    left = std::min(left, leftInFolder(mount + path, v2));
    if (path.empty() || path == "/") break;
    const std::size_t slash = path.find_last_of('/');
    path = slash == std::string::npos ? "" : path.substr(0, slash);
  }
  return left;
}

}  // namespace

std::uint64_t cgroupMemoryLeftBytes(const std::string& root) {
  // /proc/self/cgroup: "ID:CONTROLLERS:PATH" lines; v2's is "0::PATH", v1's
  // memory controller has "memory" among its comma-separated controllers.
  std::ifstream in(root + "/proc/self/cgroup");
  std::uint64_t left = kUnknown;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (!path.empty() && path.back() == '/') path.pop_back();
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      left = std::min(left, leftAlongPath(root + "/sys/fs/cgroup", path, true));
      continue;
    }
    std::stringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      if (name == "memory") {
        left = std::min(left, leftAlongPath(root + "/sys/fs/cgroup/memory", path, false));
      }
    }
  }
  return left;
}

const char* memoryLimitName(MemoryLimit::Source source) {
  switch (source) {
    case MemoryLimit::Source::Container:
      return "the container's memory limit (cgroup)";
    case MemoryLimit::Source::AddressSpace:
      return "the address-space limit (ulimit -v)";
    case MemoryLimit::Source::DataSize:
      return "the data-size limit (ulimit -d)";
    default:
      return "the memory available";
  }
}

MemoryLimit memoryLimit(int threads) {
  // /proc/self/statm: size resident shared text lib data dirty, in pages;
  // "data" is the data segment with the stack, what RLIMIT_DATA counts.
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
  std::FILE* in = std::fopen("/proc/self/statm", "r");
  if (in != nullptr) {
    if (std::fscanf(in, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib,
                    &data) != 6) {
      size = data = 0;
    }
    std::fclose(in);
  }
  const long page = sysconf(_SC_PAGESIZE);
  const std::uint64_t pageBytes = page > 0 ? static_cast<std::uint64_t>(page) : 4096u;
  MemoryLimit least;
  const auto take = [&least](std::uint64_t bytes, MemoryLimit::Source source) {
    if (bytes < least.bytes) least = {bytes, source};
  };
  take(memAvailableBytes(), MemoryLimit::Source::System);
  take(cgroupMemoryLeftBytes(), MemoryLimit::Source::Container);
  std::uint64_t team = 0;
  if (threads > 1) {
    // glibc's per-thread arena reserves twice the largest mmap threshold
    // (32 MB on 64-bit systems); the stack is the default a thread gets.
    constexpr std::uint64_t kArenaBytes = std::uint64_t{64} << 20;
    std::uint64_t stack = std::uint64_t{8} << 20;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
      std::size_t bytes = 0;
      if (pthread_getattr_default_np(&attributes) == 0 &&
          pthread_attr_getstacksize(&attributes, &bytes) == 0) {
        stack = bytes;
      }
      pthread_attr_destroy(&attributes);
    }
    team = static_cast<std::uint64_t>(threads - 1) * (stack + kArenaBytes);
  }
  take(leftUnder(RLIMIT_AS, size * pageBytes + team), MemoryLimit::Source::AddressSpace);
  take(leftUnder(RLIMIT_DATA, data * pageBytes), MemoryLimit::Source::DataSize);
  return least;
}

std::uint64_t availableMemoryBytes() { return memoryLimit().bytes; }

}  // namespace normscan

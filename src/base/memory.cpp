#include "base/memory.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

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

}  // namespace

std::uint64_t availableMemoryBytes() {
  std::uint64_t available = memAvailableBytes();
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
  available = std::min(available, leftUnder(RLIMIT_AS, size * pageBytes));
  available = std::min(available, leftUnder(RLIMIT_DATA, data * pageBytes));
  return available;
}

}  // namespace normscan

// The memory this process can still take: what the system has available and
// what the process's own limits leave.
#pragma once

#include <cstdint>
#include <string>

namespace normscan {

// What limits the memory a process can take, the least of its sources.
struct MemoryLimit {
  enum class Source {
    Unknown,       // no figure is known (bytes is UINT64_MAX)
    System,        // MemAvailable of /proc/meminfo
    Container,     // a memory limit of the process's cgroup (or one above it)
    AddressSpace,  // RLIMIT_AS (ulimit -v)
    DataSize,      // RLIMIT_DATA (ulimit -d)
  };
  std::uint64_t bytes = UINT64_MAX;
  Source source = Source::Unknown;
};

// "the memory available", "the container's memory limit (cgroup)", "the
// address-space limit (ulimit -v)", "the data-size limit (ulimit -d)".
const char* memoryLimitName(MemoryLimit::Source source);

// What the memory limits of the process's cgroups leave, the least over its
// cgroup and those above it: memory.max less memory.current (cgroup v2),
// memory.limit_in_bytes less memory.usage_in_bytes (v1), the inactive file
// cache (which the kernel reclaims before it refuses) counted as free.
// `root` is prepended to /proc/self/cgroup and /sys/fs/cgroup (empty for
// this system). UINT64_MAX when no limit is set or none can be read.
std::uint64_t cgroupMemoryLeftBytes(const std::string& root = "");

// The smallest of: the system's available memory (MemAvailable of
// /proc/meminfo), what the cgroup memory limits leave, the address space
// the RLIMIT_AS limit leaves (ulimit -v) and the data size the RLIMIT_DATA
// limit leaves (ulimit -d), in bytes, with the source it comes from. A run
// on `threads` threads leaves the address space of the threads beyond the
// caller out: each takes a stack and, from its first allocation, a malloc
// arena of 64 MB of address space.
MemoryLimit memoryLimit(int threads = 1);

// memoryLimit().bytes: UINT64_MAX when none of them is known.
std::uint64_t availableMemoryBytes();

}  // namespace normscan

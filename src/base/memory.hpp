// The memory this process can still take: what the system has available and
// what the process's own limits leave.
#pragma once

#include <cstdint>

namespace normscan {

// The smallest of: the system's available memory (MemAvailable of
// /proc/meminfo), the address space the RLIMIT_AS limit leaves (ulimit -v)
// and the data size the RLIMIT_DATA limit leaves (ulimit -d), in bytes.
// UINT64_MAX when none of them is known.
std::uint64_t availableMemoryBytes();

}  // namespace normscan

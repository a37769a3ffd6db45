#include "base/memory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "files.hpp"

namespace normscan {
namespace {

using test::TempDir;

// Makes the folders of path (below dir) and writes text to it.
void put(const TempDir& dir, const std::string& path, const std::string& text) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir((dir.path() + path.substr(0, slash)).c_str(), 0755);
  }
  dir.write(path.substr(1), text);
}

constexpr std::uint64_t kMiB = 1024 * 1024;

// The least a cgroup and its parents leave, page cache that the kernel
// takes back counted as free; "max" and v1's page-rounded 2^63 mean no
// limit, and a path the mount does not hold (a host's path seen from a
// container) leaves its parents, up to the mount's root, to decide.
TEST(CgroupMemory, TheLeastLeftAlongTheProcessCgroup) {
  struct File {
    std::string path;
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::uint64_t left;
  };
  const std::string v2 = "/sys/fs/cgroup";
  const std::string v1 = "/sys/fs/cgroup/memory";
  const Case cases[] = {
      {"v2, own limit",
       {{"/proc/self/cgroup", "0::/job/run\n"},
        {v2 + "/job/run/memory.max", "209715200\n"},
        {v2 + "/job/run/memory.current", "52428800\n"},
        {v2 + "/job/run/memory.stat", "anon 1\ninactive_file 10485760\nactive_file 3\n"}},
       160 * kMiB},
      {"v2, a parent's limit is less",
       {{"/proc/self/cgroup", "0::/job/run\n"},
        {v2 + "/job/run/memory.max", "max\n"},
        {v2 + "/job/run/memory.current", "1000\n"},
        {v2 + "/job/memory.max", "104857600\n"},
        {v2 + "/job/memory.current", "31457280\n"}},
       70 * kMiB},
      {"v2, no limit anywhere",
       {{"/proc/self/cgroup", "0::/\n"}, {v2 + "/memory.max", "max\n"}},
       UINT64_MAX},
      {"v2, used beyond the limit",
       {{"/proc/self/cgroup", "0::/a\n"},
        {v2 + "/a/memory.max", "1000\n"},
        {v2 + "/a/memory.current", "5000\n"}},
       0},
      {"v1, host path not mounted, the root limits",
       {{"/proc/self/cgroup", "5:cpu,cpuacct:/x\n4:memory:/docker/abc\n0::/\n"},
        {v1 + "/memory.limit_in_bytes", "524288000\n"},
        {v1 + "/memory.usage_in_bytes", "209715200\n"},
        {v1 + "/memory.stat", "cache 9\ntotal_inactive_file 104857600\n"}},
       400 * kMiB},
      {"v1, unlimited",
       {{"/proc/self/cgroup", "4:memory:/a\n"},
        {v1 + "/a/memory.limit_in_bytes", "9223372036854771712\n"},
        {v1 + "/a/memory.usage_in_bytes", "3702206464\n"}},
       UINT64_MAX},
      {"no cgroup file", {}, UINT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const File& f : c.files) put(dir, f.path, f.text);
    EXPECT_EQ(cgroupMemoryLeftBytes(dir.path()), c.left);
  }
}

// The process's own limit, whatever it is, bounds what is available; its
// name says where the figure comes from. The figures are read live, and the
// other processes on the machine move them between two reads.
TEST(MemoryLimit, NoMoreThanTheSystemHasAndNamed) {
  constexpr std::uint64_t kDrift = std::uint64_t{256} << 20;
  const MemoryLimit limit = memoryLimit();
  const std::uint64_t again = availableMemoryBytes();
  EXPECT_LE(limit.bytes > again ? limit.bytes - again : again - limit.bytes, kDrift);
  const std::uint64_t container = cgroupMemoryLeftBytes();
  if (container != UINT64_MAX) {
    EXPECT_LE(limit.bytes, container + kDrift);
  }
  EXPECT_STREQ(memoryLimitName(MemoryLimit::Source::Container),
               "the container's memory limit (cgroup)");
  EXPECT_STREQ(memoryLimitName(MemoryLimit::Source::AddressSpace),
               "the address-space limit (ulimit -v)");
}

}  // namespace
}  // namespace normscan

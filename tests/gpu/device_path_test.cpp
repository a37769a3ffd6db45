// The batch loop's device path: slices go to the device when it took its
// buffers, and everything from a failed allocation or slice on is scored on
// the host, so the result file is the same in every case.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu/batch.hpp"
#include "run/output.hpp"
#include "run/resultfile.hpp"

namespace normscan {
namespace {

// Six genes, pairs: 15 combinations; 1000 MB estimated against 1000 MB free
// plans three batches of 6, 6 and 3.
constexpr int kGenes = 6;
// The number of pairs of six genes, 6 * 5 / 2, and so the number of rows each run scores.
constexpr std::uint64_t kCombinations = 15;
constexpr std::uint64_t kPotentialBytes = 1000ull * 1048576ull;
constexpr float kFreeMb = 1000.0f;

// Scores depend on the rank alone, and host and device both use this function, so the result rows
// cannot reveal which side scored them. Rank 7 gives ranking 0.07 and stability 7.5.
void fakeScore(std::uint64_t rank, float& ranking, float& stability) {
  ranking = static_cast<float>(rank) / 100.0f;
  stability = static_cast<float>(rank) + 0.5f;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Tallies who did the work, since the rows look alike either way. The host count is atomic so that
// scoreRange may be called from several threads at once; the device callbacks use plain ints and
// rely on being called one at a time.
struct Counters {
  std::atomic<std::uint64_t> hostScored{0};
  int deviceSlices = 0;
  int releases = 0;
};

BatchJob makeJob(Counters& counters) {
  BatchJob job;
  job.genes = kGenes;
  job.k = 2;
  job.combinations = kCombinations;
  job.potentialBytes = kPotentialBytes;
  // Holds a reference to counters, so the Counters object must outlive the job.
  job.scoreRange = [&counters](std::uint64_t first, std::size_t count, float* rankings,
                               float* stabilities) {
    // The output arrays start at the slice's first row, so they are indexed by i while the score
    // comes from the global rank first + i.
    for (std::size_t i = 0; i < count; ++i) fakeScore(first + i, rankings[i], stabilities[i]);
    counters.hostScored += count;
  };
  return job;
}

struct JobOutput {
  std::string rows;
  std::string meta;
};

JobOutput runJob(const BatchJob& job) {
  // A writable array, because mkdtemp replaces the six X characters in place.
  char dir[] = "/tmp/normscan_device_path_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/out.tsv";
  const std::string meta = std::string(dir) + "/meta.log";
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  openMetaLog(meta.c_str());
  ResultFile file;
  EXPECT_TRUE(file.open(out.c_str()));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(runBatches(job, names, kFreeMb, file));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(file.close());
  closeMetaLog();
  // Both files are closed before this point so that buffered text has reached them, and they are
  // read before being unlinked. rmdir needs an empty directory and therefore comes last.
  JobOutput run{slurp(out), slurp(meta)};
  unlink(out.c_str());
  unlink(meta.c_str());
  rmdir(dir);
  return run;
}

TEST(DevicePath, FailuresFallBackToTheHost) {
  Counters hostOnly;
  // No device callbacks are set here, so all 15 combinations must be counted on the host before
  // this output can serve as the reference.
  const JobOutput reference = runJob(makeJob(hostOnly));
  ASSERT_EQ(hostOnly.hostScored, kCombinations);

  struct Case {
    const char* name;
    bool allocates;
    int failingSlice;  // -1: none
    int deviceSlices;  // scoreSlice calls
    std::uint64_t hostScored;
  };
  // With batches of 6, 6 and 3, a failing second slice leaves the first 6 rows to the device and 6
  // + 3 = 9 to the host. The third slice is not offered to the device, hence two scoreSlice calls.
  const Case cases[] = {
      {"every slice on the device", true, -1, 3, 0},
      {"allocation fails", false, -1, 0, kCombinations},
      {"second slice fails", true, 1, 2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counters counters;
    BatchJob job = makeJob(counters);
    std::uint64_t capacity = 0;
    // The requested size is recorded even when the allocation is refused, so the capacity check
    // below holds in all three cases: 6, the largest batch.
    job.device.allocate = [&](std::uint64_t slots) {
      capacity = slots;
      return c.allocates;
    };
    job.device.scoreSlice = [&](std::uint64_t first, std::uint64_t count, float* rankings,
                                float* stabilities, DeviceTimes& times) {
      EXPECT_LE(count, capacity);
      // Compares the call's zero-based index and then counts it, so a failing call is included in
      // deviceSlices. It returns before writing any score; -1 matches no index.
      if (counters.deviceSlices++ == c.failingSlice) return false;
      for (std::uint64_t i = 0; i < count; ++i) fakeScore(first + i, rankings[i], stabilities[i]);
      times.upload += 1.5;
      times.kernel += 2.5;
      times.download += 3.5;
      return true;
    };
    job.device.release = [&] { ++counters.releases; };

    const JobOutput run = runJob(job);
    EXPECT_EQ(run.rows, reference.rows);
    EXPECT_EQ(capacity, 6u);
    EXPECT_EQ(counters.deviceSlices, c.deviceSlices);
    EXPECT_EQ(counters.hostScored, c.hostScored);
    // One release is expected even when allocate returned false.
    EXPECT_EQ(counters.releases, 1);
    // A batch scored on the device carries the device's stage times.
    const bool firstOnDevice = c.allocates;
    // The second-slice failure still expects these times, because its first batch was scored on
    // the device.
    EXPECT_EQ(run.meta.find("time\tmemcpyHtD0\t1.5\tms\n") != std::string::npos, firstOnDevice)
        << run.meta;
    EXPECT_EQ(run.meta.find("time\tmemcpyDtH0\t3.5\tms\n") != std::string::npos, firstOnDevice)
        << run.meta;
  }
}

}  // namespace
}  // namespace normscan

// The batch loop's device path: slices go to the device when it took its
// buffers, and everything from a failed allocation or slice on is scored on
// the host, so the result file is the same in every case.
#include "engine/batch_loop.hpp"

#include <gtest/gtest.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "results/all_rows.hpp"
#include "results/result_file.hpp"

namespace normscan {
namespace {

// Six genes, pairs: 15 combinations; 1000 MB estimated against 1000 MB free
// plans three batches of 6, 6 and 3.
constexpr int kGenes = 6;
constexpr std::uint64_t kCombinations = 15;
constexpr std::uint64_t kPotentialBytes = 1000ull * 1048576ull;
constexpr float kFreeMb = 1000.0f;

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

struct Counters {
  std::atomic<std::uint64_t> hostScored{0};
  int deviceSlices = 0;
  int releases = 0;
};

ScoringJob makeJob(Counters& counters) {
  ScoringJob job;
  job.genes = kGenes;
  job.k = 2;
  job.combinations = kCombinations;
  job.potentialBytes = kPotentialBytes;
  job.scoreRange = [&counters](std::uint64_t first, std::size_t count, float* rankings,
                               float* stabilities) {
    for (std::size_t i = 0; i < count; ++i) fakeScore(first + i, rankings[i], stabilities[i]);
    counters.hostScored += count;
  };
  return job;
}

struct JobOutput {
  std::string rows;
  std::vector<RangeTimes> batches;  // as the loop reported them
};

JobOutput runJob(const ScoringJob& job) {
  char dir[] = "/tmp/normscan_device_path_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/out.tsv";
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
  JobOutput run;
  ResultFile file;
  EXPECT_TRUE(file.open(out.c_str()));
  {
    AllRowsWriter writer(names, job.k, file, 2);
    RowSink sink = writer.sink();
    BatchEvents events;
    events.finished = [&run](int batch, const RangeTimes& times, double) {
      EXPECT_EQ(batch, static_cast<int>(run.batches.size()));
      run.batches.push_back(times);
    };
    EXPECT_TRUE(runBatches(job, kFreeMb, sink, events));
  }
  EXPECT_TRUE(file.close());
  run.rows = slurp(out);
  unlink(out.c_str());
  rmdir(dir);
  return run;
}

TEST(BatchLoop, DeviceFailuresFallBackToTheHost) {
  Counters hostOnly;
  const JobOutput reference = runJob(makeJob(hostOnly));
  ASSERT_EQ(hostOnly.hostScored, kCombinations);

  struct Case {
    const char* name;
    bool allocates;
    int failingSlice;  // -1: none
    int deviceSlices;  // scoreSlice calls
    std::uint64_t hostScored;
  };
  const Case cases[] = {
      {"every slice on the device", true, -1, 3, 0},
      {"allocation fails", false, -1, 0, kCombinations},
      {"second slice fails", true, 1, 2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counters counters;
    ScoringJob job = makeJob(counters);
    std::uint64_t capacity = 0;
    job.device.allocate = [&](std::uint64_t slots) {
      capacity = slots;
      return c.allocates;
    };
    job.device.scoreSlice = [&](std::uint64_t first, std::uint64_t count, float* rankings,
                                float* stabilities, DeviceTimes& times) {
      EXPECT_LE(count, capacity);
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
    EXPECT_EQ(counters.releases, 1);
    // A batch scored on the device carries the device's stage times.
    ASSERT_EQ(run.batches.size(), 3u);
    const bool firstOnDevice = c.allocates;
    EXPECT_EQ(run.batches[0].onDevice, firstOnDevice);
    EXPECT_EQ(run.batches[0].device.upload, firstOnDevice ? 1.5 : 0.0);
    EXPECT_EQ(run.batches[0].device.download, firstOnDevice ? 3.5 : 0.0);
  }
}

// A piece that cannot have its memory, in the scorer or in a sink that
// takes pieces on the scoring threads, fails the run with std::bad_alloc on
// the calling thread once the team is done, never std::terminate.
TEST(BatchLoop, AFailedAllocationOnAScoringThreadIsThrownAfterTheRegion) {
  constexpr std::uint64_t kMany = 200000;  // enough pieces for every thread
  for (const bool inSink : {false, true}) {
    SCOPED_TRACE(inSink ? "in the sink" : "in the scorer");
    Counters counters;
    ScoringJob job = makeJob(counters);
    job.genes = 1000;
    job.combinations = kMany;
    job.potentialBytes = 1;
    const auto scorer = job.scoreRange;
    job.scoreRange = [&](std::uint64_t first, std::size_t count, float* r, float* s) {
      if (!inSink && first >= kMany / 2) throw std::bad_alloc();
      scorer(first, count, r, s);
    };
    RowSink sink;
    sink.take = [](std::uint64_t, std::size_t, const float*, const float*) { return true; };
    sink.takePiece = [&](int, std::uint64_t first, std::size_t, const float*, const float*) {
      if (inSink && first >= kMany / 2) throw std::bad_alloc();
      return true;
    };
    sink.settle = [] { return true; };
    omp_set_num_threads(4);
    EXPECT_THROW(runBatches(job, kFreeMb, sink, BatchEvents{}), std::bad_alloc);
    EXPECT_LT(counters.hostScored.load(), kMany);
  }
}

}  // namespace
}  // namespace normscan

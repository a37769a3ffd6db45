#include "gpu/batch.hpp"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "combinations/combinations.hpp"
#include "run/format.hpp"
#include "run/output.hpp"
#include "run/resultfile.hpp"

namespace normscan {

namespace {

// A batch is scored and written in slices of at most this many
// combinations, so host memory does not grow with the batch plan.
constexpr std::uint64_t kSliceCombinations = std::uint64_t{1} << 22;
// Work items of the parallel loops.
constexpr std::uint64_t kScoreGrain = 2048;
constexpr std::uint64_t kFormatGrain = 32768;

// Gene names laid out for fast row formatting.
struct NameTable {
  std::string text;
  std::vector<std::uint32_t> offset;  // genes + 1 entries
};

NameTable makeNameTable(const std::vector<std::string>& names) {
  NameTable table;
  table.offset.reserve(names.size() + 1);
  for (const auto& name : names) {
    table.offset.push_back(static_cast<std::uint32_t>(table.text.size()));
    table.text += name;
  }
  table.offset.push_back(static_cast<std::uint32_t>(table.text.size()));
  return table;
}

// Formats rows first .. first + count - 1 of the list: names joined by
// " + ", tab, Ranking, tab, Stability, line feed.
void formatRows(const NameTable& names, int genes, int k, std::uint64_t first, std::uint64_t count,
                const float* rankings, const float* stabilities, std::string& out) {
  std::vector<std::uint32_t> combination(static_cast<std::size_t>(k));
  unrankCombination(genes, k, first, combination.data());
  out.clear();
  char number[kNumberChars];
  for (std::uint64_t i = 0; i < count; ++i) {
    for (int j = 0; j < k; ++j) {
      if (j > 0) out.append(" + ", 3);
      const std::uint32_t g = combination[static_cast<std::size_t>(j)];
      out.append(names.text.data() + names.offset[g], names.offset[g + 1] - names.offset[g]);
    }
    out.push_back('\t');
    out.append(number, formatNumber(rankings[i], number));
    out.push_back('\t');
    out.append(number, formatNumber(stabilities[i], number));
    out.push_back('\n');
    if (i + 1 < count) nextCombination(genes, k, combination.data());
  }
}

}  // namespace

bool runBatches(const BatchJob& job, const std::vector<std::string>& names, float freeMb,
                ResultFile& out) {
  const float potentialMemory = potentialMemoryMb(job.potentialBytes);
  printLine("potentialMemory: " + numberText(potentialMemory) + (job.megabyteUnit ? " MB" : ""));
  const BatchPlan plan = planBatches(potentialMemory, freeMb, job.combinations);
  printLine("batchNumber: " + std::to_string(plan.batches));

  const std::uint64_t sliceCapacity = std::min(plan.batchSize, kSliceCombinations);
  Stopwatch allocation;
  std::vector<float> rankings(sliceCapacity);
  std::vector<float> stabilities(sliceCapacity);
  const NameTable nameTable = makeNameTable(names);
  const int threads = std::max(1, omp_get_max_threads());
  std::vector<std::string> text(static_cast<std::size_t>(threads));
  // The device path, when the driver supplied one and its buffers could be
  // had; released on every way out.
  bool onDevice =
      job.device.allocate && job.device.scoreSlice && job.device.allocate(sliceCapacity);
  struct DeviceRelease {
    const DeviceScoring& device;
    ~DeviceRelease() {
      if (device.release) device.release();
    }
  } deviceRelease{job.device};
  writeMetaRecord("cudaMalloc", allocation.elapsedMs());

  for (int b = 0; b < plan.batches; ++b) {
    const std::string id = std::to_string(b);
    Stopwatch batchTimer;
    printLine("####################### Batch " + id);
    const std::uint64_t batchFirst = static_cast<std::uint64_t>(b) * plan.batchSize;
    const std::uint64_t batchSize = batchLength(plan, b, job.combinations);
    printLine("batchSize: " + std::to_string(batchSize));
    const LaunchGeometry geometry = launchGeometry(batchSize);
    printLine("treads x: " + std::to_string(geometry.threads));
    printLine("blocks x: " + std::to_string(geometry.blocks));

    // The host has nothing to upload: every thread reads the model in place
    // and generates its own combinations from their ranks.
    Stopwatch stage;
    const bool deviceBatch = onDevice;
    DeviceTimes deviceTimes;
    if (!deviceBatch) writeMetaRecord("memcpyHtD" + id, stage.elapsedMs());

    double scoringMs = 0.0;
    double writingMs = 0.0;
    for (std::uint64_t done = 0; done < batchSize; done += sliceCapacity) {
      const std::uint64_t first = batchFirst + done;
      const std::uint64_t count = std::min(sliceCapacity, batchSize - done);

      // A slice the device could not score (the error reported) is scored
      // here, and so is the rest of the run.
      if (onDevice) {
        onDevice =
            job.device.scoreSlice(first, count, rankings.data(), stabilities.data(), deviceTimes);
      }
      stage.restart();
      const std::int64_t pieces =
          onDevice ? 0 : static_cast<std::int64_t>((count + kScoreGrain - 1) / kScoreGrain);
#pragma omp parallel for schedule(dynamic, 1)
      for (std::int64_t p = 0; p < pieces; ++p) {
        const std::uint64_t offset = static_cast<std::uint64_t>(p) * kScoreGrain;
        const std::uint64_t length = std::min(kScoreGrain, count - offset);
        job.scoreRange(first + offset, static_cast<std::size_t>(length), rankings.data() + offset,
                       stabilities.data() + offset);
      }
      scoringMs += stage.elapsedMs();

      stage.restart();
      const std::uint64_t round = kFormatGrain * static_cast<std::uint64_t>(threads);
      for (std::uint64_t start = 0; start < count; start += round) {
        const std::uint64_t roundCount = std::min(round, count - start);
        const int parts = static_cast<int>((roundCount + kFormatGrain - 1) / kFormatGrain);
#pragma omp parallel for schedule(static, 1)
        for (int part = 0; part < parts; ++part) {
          const std::uint64_t offset = start + static_cast<std::uint64_t>(part) * kFormatGrain;
          const std::uint64_t length = std::min(kFormatGrain, count - offset);
          formatRows(nameTable, job.genes, job.k, first + offset, length, rankings.data() + offset,
                     stabilities.data() + offset, text[static_cast<std::size_t>(part)]);
        }
        for (int part = 0; part < parts; ++part) {
          const std::string& block = text[static_cast<std::size_t>(part)];
          out.writeBlock(block.data(), block.size());
        }
      }
      writingMs += stage.elapsedMs();
      // A result file that stopped taking rows fails the run; scoring the
      // remaining combinations would only waste time.
      if (!out.ok()) return false;
    }
    if (deviceBatch) {
      writeMetaRecord("memcpyHtD" + id, deviceTimes.upload);
      writeMetaRecord("kernel" + id, deviceTimes.kernel + scoringMs);
      writeMetaRecord("memcpyDtH" + id, deviceTimes.download);
    } else {
      writeMetaRecord("kernel" + id, scoringMs);
      stage.restart();
      writeMetaRecord("memcpyDtH" + id, stage.elapsedMs());
    }
    writeMetaRecord("fileWrite" + id, writingMs);
    writeMetaRecord("batch" + id, batchTimer.elapsedMs());
  }
  out.flush();
  return out.ok();
}

}  // namespace normscan

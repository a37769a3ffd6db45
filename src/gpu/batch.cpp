#include "gpu/batch.hpp"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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
// Scoring work items hold at most kScoreGrain combinations, and fewer in a
// small slice, so that every thread gets several.
constexpr std::uint64_t kScoreGrain = 2048;
// Below this many combinations a slice is scored on the calling thread:
// waking a team costs more than the work.
constexpr std::uint64_t kMinScoreGrain = 256;
constexpr std::uint64_t kFormatGrain = 16384;

// Gene names laid out for fast row formatting.
struct NameTable {
  std::string text;
  std::vector<std::uint32_t> offset;  // genes + 1 entries
  std::size_t longest = 0;
};

NameTable makeNameTable(const std::vector<std::string>& names) {
  NameTable table;
  table.offset.reserve(names.size() + 1);
  for (const auto& name : names) {
    table.offset.push_back(static_cast<std::uint32_t>(table.text.size()));
    table.text += name;
    table.longest = std::max(table.longest, name.size());
  }
  table.offset.push_back(static_cast<std::uint32_t>(table.text.size()));
  return table;
}

// Text of one thread's rows: sized once for the longest possible rows and
// filled through a raw pointer; pages that are never written cost nothing.
struct TextBuffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;

  void reserve(std::size_t bytes) {
    if (bytes <= capacity) return;
    data.reset(new char[bytes]);
    capacity = bytes;
  }
};

// The Ranking column takes few distinct values (a count over the genes
// divided by their number), so its text is remembered by bit pattern.
class NumberCache {
 public:
  NumberCache() { std::fill(std::begin(keys_), std::end(keys_), kEmpty); }
  char* write(float value, char* out) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::size_t slot = (bits * 2654435761u) >> (32 - kSlotBits);
    if (keys_[slot] != bits) {
      keys_[slot] = bits;
      lengths_[slot] = static_cast<std::uint8_t>(formatNumber(value, texts_[slot]));
    }
    std::memcpy(out, texts_[slot], lengths_[slot]);
    return out + lengths_[slot];
  }

 private:
  static constexpr int kSlotBits = 9;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  // A signalling-NaN pattern that no score produces.
  static constexpr std::uint32_t kEmpty = 0x7fa5a5a5u;
  std::uint32_t keys_[kSlots];
  std::uint8_t lengths_[kSlots] = {};
  char texts_[kSlots][kNumberChars];
};

// Formats rows first .. first + count - 1 of the list: names joined by
// " + ", tab, Ranking, tab, Stability, line feed.
void formatRows(const NameTable& names, int genes, int k, std::uint64_t first, std::uint64_t count,
                const float* rankings, const float* stabilities, TextBuffer& out) {
  std::vector<std::uint32_t> combination(static_cast<std::size_t>(k));
  unrankCombination(genes, k, first, combination.data());
  const std::size_t longestRow =
      static_cast<std::size_t>(k) * (names.longest + 3) + 2 * kNumberChars + 3;
  out.reserve(longestRow * count);
  NumberCache rankingText;
  char* p = out.data.get();
  for (std::uint64_t i = 0; i < count; ++i) {
    for (int j = 0; j < k; ++j) {
      if (j > 0) {
        std::memcpy(p, " + ", 3);
        p += 3;
      }
      const std::uint32_t g = combination[static_cast<std::size_t>(j)];
      const std::uint32_t length = names.offset[g + 1] - names.offset[g];
      std::memcpy(p, names.text.data() + names.offset[g], length);
      p += length;
    }
    *p++ = '\t';
    p = rankingText.write(rankings[i], p);
    *p++ = '\t';
    p += formatNumber(stabilities[i], p);
    *p++ = '\n';
    if (i + 1 < count) nextCombination(genes, k, combination.data());
  }
  out.size = static_cast<std::size_t>(p - out.data.get());
}

// One write job at a time on a thread of its own.
class BackgroundWriter {
 public:
  ~BackgroundWriter() { wait(); }
  template <class Job>
  void start(Job job) {
    thread_ = std::thread(std::move(job));
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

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
  // Two sets of per-thread row buffers: one being written while the other
  // is filled.
  std::vector<TextBuffer> texts[2] = {std::vector<TextBuffer>(static_cast<std::size_t>(threads)),
                                      std::vector<TextBuffer>(static_cast<std::size_t>(threads))};
  int nextText = 0;
  BackgroundWriter writer;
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
      const std::uint64_t grain = std::clamp<std::uint64_t>(
          count / (8 * static_cast<std::uint64_t>(threads)), kMinScoreGrain, kScoreGrain);
      const std::int64_t pieces =
          onDevice ? 0 : static_cast<std::int64_t>((count + grain - 1) / grain);
#pragma omp parallel for schedule(dynamic, 1) if (pieces > 1)
      for (std::int64_t p = 0; p < pieces; ++p) {
        const std::uint64_t offset = static_cast<std::uint64_t>(p) * grain;
        const std::uint64_t length = std::min(grain, count - offset);
        job.scoreRange(first + offset, static_cast<std::size_t>(length), rankings.data() + offset,
                       stabilities.data() + offset);
      }
      scoringMs += stage.elapsedMs();

      stage.restart();
      const std::uint64_t round = kFormatGrain * static_cast<std::uint64_t>(threads);
      for (std::uint64_t start = 0; start < count; start += round) {
        const std::uint64_t roundCount = std::min(round, count - start);
        const int parts = static_cast<int>((roundCount + kFormatGrain - 1) / kFormatGrain);
        std::vector<TextBuffer>& text = texts[nextText];
#pragma omp parallel for schedule(static, 1) if (parts > 1)
        for (int part = 0; part < parts; ++part) {
          const std::uint64_t offset = start + static_cast<std::uint64_t>(part) * kFormatGrain;
          const std::uint64_t length = std::min(kFormatGrain, count - offset);
          formatRows(nameTable, job.genes, job.k, first + offset, length, rankings.data() + offset,
                     stabilities.data() + offset, text[static_cast<std::size_t>(part)]);
        }
        // The rows of this round go out while the next round is formatted
        // (or the next slice scored); their text stays untouched until then.
        auto writeRound = [&out, &text, parts] {
          for (int part = 0; part < parts; ++part) {
            const TextBuffer& block = text[static_cast<std::size_t>(part)];
            out.writeBlock(block.data.get(), block.size);
          }
        };
        writer.wait();
        // A result file that stopped taking rows fails the run; scoring the
        // remaining combinations would only waste time.
        if (!out.ok()) return false;
        if (parts > 1) {
          writer.start(writeRound);
        } else {
          writeRound();  // a small round is not worth a thread
        }
        nextText ^= 1;
      }
      writingMs += stage.elapsedMs();
    }
    // Every row of the batch is written before its records.
    stage.restart();
    writer.wait();
    writingMs += stage.elapsedMs();
    if (!out.ok()) return false;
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

/*
 * Reports a run as text lines and as timing records in the meta log. The batch events are
 * callbacks for the batch loop: timingBatchEvents only writes records, and serviceBatchEvents
 * starts from that set and replaces or adds the callbacks that also print. A batch leaves the same
 * five record names whether it ran on a device or on the host.
 */
#include "app/service_report.hpp"

#include <cstdint>
#include <string>

#include "base/stopwatch.hpp"
#include "numeric/format.hpp"
#include "service/console.hpp"
#include "service/meta_log.hpp"

namespace normscan {

float printDeviceLines(const DeviceInfo& device) {
  constexpr double kBytesPerMb = 1024.0 * 1024.0;
  printLine("");
  printLine("Device: " + device.name);
  printLine("Prop total global memory: " +
            numberText(static_cast<double>(device.propTotalBytes) / kBytesPerMb));
  const float freeMb = freeMegabytes(device);
  // Cut to whole megabytes before the subtraction: 1000.9 MB in total with 400.25 free counts as
  // 1000 - 400.25 = 599.75, printed as 599 used.
  const auto totalMb =
      static_cast<std::uint64_t>(static_cast<double>(device.totalBytes) / 1024.0 / 1024.0);
  // The difference is taken in single precision; a free figure above the
  // total would make it negative, which no unsigned count can hold.
  const float usedMb = static_cast<float>(totalMb) - freeMb;
  const std::uint64_t used = usedMb > 0.0f ? static_cast<std::uint64_t>(usedMb) : 0;
  printLine("Total: " + std::to_string(totalMb));
  printLine("Used: " + std::to_string(used));
  printLine("Free: " + numberText(freeMb));
  return freeMb;
}

namespace {

// The host has nothing to upload or download: every thread reads the model
// in place and generates its own combinations from their ranks.
void recordNothing(const std::string& stage) {
  // Started and read at once, so the stage still gets its record, with a duration close to zero.
  const Stopwatch nothing;
  writeMetaRecord(stage, nothing.elapsedMs());
}

void recordBatch(int batch, const RangeTimes& times, double batchMs) {
  const std::string id = std::to_string(batch);
  if (times.onDevice) {
    writeMetaRecord("memcpyHtD" + id, times.device.upload);
    // The device's kernel time and the scoring time share one record: 12 ms and 3 ms are logged as
    // 15.
    writeMetaRecord("kernel" + id, times.device.kernel + times.scoringMs);
    writeMetaRecord("memcpyDtH" + id, times.device.download);
  } else {
    // The host's memcpyHtD record is absent here because the started callback has already written
    // it.
    writeMetaRecord("kernel" + id, times.scoringMs);
    recordNothing("memcpyDtH" + id);
  }
  writeMetaRecord("fileWrite" + id, times.writingMs);
  writeMetaRecord("batch" + id, batchMs);
}

}  // namespace

BatchEvents serviceBatchEvents(bool megabyteUnit) {
  BatchEvents events = timingBatchEvents();
  // Captures the flag by value, since the callback runs after this function has returned.
  events.planned = [megabyteUnit](float potentialMemory, const BatchPlan& plan) {
    printLine("potentialMemory: " + numberText(potentialMemory) + (megabyteUnit ? " MB" : ""));
    printLine("batchNumber: " + std::to_string(plan.batches));
  };
  events.started = [](int batch, std::uint64_t size, const LaunchGeometry& geometry,
                      bool onDevice) {
    const std::string id = std::to_string(batch);
    printLine("####################### Batch " + id);
    printLine("batchSize: " + std::to_string(size));
    printLine("treads x: " + std::to_string(geometry.threads));
    printLine("blocks x: " + std::to_string(geometry.blocks));
    // This callback replaces the one from timingBatchEvents, so it has to write the host's upload
    // record itself.
    if (!onDevice) recordNothing("memcpyHtD" + id);
  };
  return events;
}

BatchEvents timingBatchEvents() {
  BatchEvents events;
  events.allocated = [](double ms) { writeMetaRecord("cudaMalloc", ms); };
  events.started = [](int batch, std::uint64_t, const LaunchGeometry&, bool onDevice) {
    if (!onDevice) recordNothing("memcpyHtD" + std::to_string(batch));
  };
  events.finished = recordBatch;
  return events;
}

}  // namespace normscan

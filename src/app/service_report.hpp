// How the service interface reports a run on standard output and in the
// meta log: the device lines and the batch loop's events.
#pragma once

#include "device/device.hpp"
#include "engine/batch_loop.hpp"

namespace normscan {

// Prints the device lines (an empty line, "Device: ", "Prop total global
// memory: ", "Total: ", "Used: ", "Free: ") and returns free_m.
float printDeviceLines(const DeviceInfo& device);

// The batch loop's events as lines and records: potentialMemory and
// batchNumber, the cudaMalloc record, each batch's banner lines and its
// five records.
BatchEvents serviceBatchEvents(bool megabyteUnit);

// The same records in the meta log without the lines on standard output.
BatchEvents timingBatchEvents();

}  // namespace normscan

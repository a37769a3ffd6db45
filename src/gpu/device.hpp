// Device setup and the one reporter of CUDA runtime errors. In the host
// build the "device" is this machine: its processor and its memory. The
// CUDA build (NORMSCAN_CUDA) selects GPU 0; when that fails it reports each
// failed call, describes the host instead and the run scores on the CPU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace normscan {

// Selects and reports the device on standard output and returns free_m, the
// free memory in megabytes (1024 x 1024 bytes) that the batch plan sizes
// its batches from. NORMSCAN_FREE_MB in the environment (megabytes)
// replaces the returned figure; the printed lines stay the measured ones.
float deviceSetup();

// Resets the device at the end of a run (nothing to do in the host build,
// nor when no device could be selected).
void deviceReset();

// Reports a CUDA runtime error other than success as
// "CUDA Runtime Error: " + name + " - " + description on standard output
// and in the error log, and returns the code unchanged.
int checkCuda(int error);

// True once deviceSetup has selected and queried a CUDA device; the batch
// loop then scores on it. Always false in the host build.
bool deviceUsable();

// The pieces of device setup, apart so that they can be tested.

// "CUDA Runtime Error: " + name + " - " + description.
std::string cudaErrorText(std::string_view name, std::string_view description);

// Prints the device lines (an empty line, "Device: ", "Prop total global
// memory: ", "Total: ", "Used: ", "Free: ") and returns free_m. propTotalBytes
// is the total from the device properties, totalBytes and freeBytes those
// of the memory query.
float printDeviceLines(std::string_view name, std::uint64_t propTotalBytes,
                       std::uint64_t totalBytes, std::uint64_t freeBytes);

// This machine as a device: processor model name, MemTotal and MemAvailable.
struct HostMemory {
  std::string name;
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
};
HostMemory readHostDevice();

// The NORMSCAN_FREE_MB figure when the variable is set to a finite number
// above 0, else measured.
float freeMbOverride(float measured);

}  // namespace normscan

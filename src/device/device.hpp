// Device setup and the one reporter of CUDA runtime errors. In the host
// build the "device" is this machine: its processor and its memory. The
// CUDA build (NORMSCAN_CUDA) selects GPU 0; when that fails it reports each
// failed call, describes the host instead and the run scores on the CPU.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace normscan {

// What device setup found: the device's name, the total memory its
// properties give, and the total and free memory of the memory query.
struct DeviceInfo {
  std::string name;
  std::uint64_t propTotalBytes = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
};

// Selects and describes the device (the host where no GPU is usable).
DeviceInfo deviceSetup();

// Resets the device at the end of a run (nothing to do in the host build,
// nor when no device could be selected).
void deviceReset();

// Reports a CUDA runtime error other than success as
// "CUDA Runtime Error: " + name + " - " + description through the error
// reporter, and returns the code unchanged.
int checkCuda(int error);

// True once deviceSetup has selected and queried a CUDA device; the batch
// loop then scores on it. Always false in the host build.
bool deviceUsable();

// Where checkCuda sends its text. The default prints it on standard output
// and appends it to the error log, as the service interface reports it.
using DeviceErrorReporter = void (*)(std::string_view text);
void setDeviceErrorReporter(DeviceErrorReporter reporter);
void reportDeviceError(std::string_view text);

// "CUDA Runtime Error: " + name + " - " + description.
std::string cudaErrorText(std::string_view name, std::string_view description);

// free_m: the free memory in megabytes (1024 x 1024 bytes), in single
// precision, that the batch plan sizes its batches from.
float freeMegabytes(const DeviceInfo& device);

// This machine as a device: processor model name, MemTotal and MemAvailable.
DeviceInfo readHostDevice();

// The NORMSCAN_FREE_MB figure when the variable is set to a finite number
// above 0, else measured.
float freeMbOverride(float measured);

}  // namespace normscan

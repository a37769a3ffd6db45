// The host build's device: this machine, described by its processor and
// memory; no CUDA error ever arises and every job scores on the CPU. The
// CUDA build replaces this file with cuda/device_cuda.cpp and
// cuda/scoring.cpp.
#include <string>

#include "device/attach.hpp"
#include "device/device.hpp"

namespace normscan {

namespace {

struct ErrorEntry {
  int code;
  const char* name;
  const char* description;
};

// The runtime's names and descriptions of the few errors a run can meet.
// The host build itself never produces one.
constexpr ErrorEntry kErrors[] = {
    {1, "cudaErrorInvalidValue", "invalid argument"},
    {2, "cudaErrorMemoryAllocation", "out of memory"},
    {35, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {100, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {101, "cudaErrorInvalidDevice", "invalid device ordinal"},
};

}  // namespace

DeviceInfo deviceSetup() { return readHostDevice(); }

void deviceReset() {}

bool deviceUsable() { return false; }

int checkCuda(int error) {
  if (error == 0) return error;
  const char* name = "cudaErrorUnknown";
  const char* description = "unknown error";
  for (const ErrorEntry& entry : kErrors) {
    if (entry.code == error) {
      name = entry.name;
      description = entry.description;
    }
  }
  reportDeviceError(cudaErrorText(name, description));
  return error;
}

void attachDevice(GeNormJob&) {}
void attachDevice(NormFinderJob&) {}
void attachDevice(BestKeeperJob&) {}

}  // namespace normscan

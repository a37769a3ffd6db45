// Device setup of the CUDA build: GPU 0 through the CUDA runtime. Every
// failed call is reported by checkCuda; when the device cannot be selected
// or queried (no GPU, no driver, a GPU older than the kernels' oldest
// architecture) the host is described instead and every score runs on the
// CPU, so the results stay those of the host build.
#include <cuda_runtime_api.h>

#include <cstddef>
#include <string>

#include "device/device.hpp"

namespace normscan {

namespace {

// The device that is selected and queried.
constexpr int kDeviceId = 0;

// The oldest compute capability the kernels are built for (major * 10 +
// minor).
constexpr int kOldestArchitecture = 75;

bool usable = false;

}  // namespace

int checkCuda(int error) {
  if (error == 0) return error;
  const auto code = static_cast<cudaError_t>(error);
  reportDeviceError(cudaErrorText(cudaGetErrorName(code), cudaGetErrorString(code)));
  return error;
}

DeviceInfo deviceSetup() {
  bool failed = false;
  failed |= checkCuda(cudaDeviceReset()) != 0;
  failed |= checkCuda(cudaSetDevice(kDeviceId)) != 0;
  std::size_t freeBytes = 0;
  std::size_t totalBytes = 0;
  failed |= checkCuda(cudaMemGetInfo(&freeBytes, &totalBytes)) != 0;
  cudaDeviceProp properties{};
  failed |= checkCuda(cudaGetDeviceProperties(&properties, kDeviceId)) != 0;
  if (!failed && properties.major * 10 + properties.minor < kOldestArchitecture) {
    // The kernels have no code this device can load.
    checkCuda(cudaErrorNoKernelImageForDevice);
    failed = true;
  }

  usable = !failed;
  if (!usable) return readHostDevice();
  DeviceInfo device;
  device.name = properties.name;
  device.propTotalBytes = properties.totalGlobalMem;
  device.totalBytes = totalBytes;
  device.freeBytes = freeBytes;
  return device;
}

void deviceReset() {
  // Without a selected device there is nothing to reset, and its failure
  // was reported at setup already.
  if (usable) checkCuda(cudaDeviceReset());
}

bool deviceUsable() { return usable; }

}  // namespace normscan

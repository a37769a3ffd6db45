// Device setup of the CUDA build on a machine without a usable GPU: the
// failed calls are reported, the host is described, and no job gets a
// device path, so every score runs on the CPU. Only built into the CUDA
// build.
#if defined(NORMSCAN_CUDA_BUILD)

#include <cuda_runtime_api.h>
#include <gtest/gtest.h>

#include <string>

#include "device/cuda/scoring.hpp"
#include "device/device.hpp"
#include "service/error_log.hpp"

namespace normscan {
namespace {

TEST(CudaSetup, WithoutDeviceDescribesTheHostAndLeavesJobsOnTheCpu) {
  int devices = 0;
  const cudaError_t error = cudaGetDeviceCount(&devices);
  if (error == cudaSuccess && devices > 0) GTEST_SKIP() << "a GPU is present";
  const std::string line = cudaErrorText(cudaGetErrorName(error), cudaGetErrorString(error));
  setErrorFileName("/dev/null");

  testing::internal::CaptureStdout();
  const DeviceInfo device = deviceSetup();
  const std::string out = testing::internal::GetCapturedStdout();

  // Four failed calls, and the host is the device.
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += line + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(device.name, readHostDevice().name);
  EXPECT_GT(freeMegabytes(device), 0.0f);
  EXPECT_FALSE(deviceUsable());

  const float values[4] = {1, 2, 3, 4};
  EXPECT_FALSE(cuda::geNormDeviceScoring({2, 2, 2, Scale::Ct, values, nullptr, nullptr, nullptr})
                   .scoreSlice);
  EXPECT_FALSE(cuda::bestKeeperDeviceScoring({2, 2, 2, values, values, 1.0f, values}).scoreSlice);
  const normfinder::ScoreInputs inputs{};
  EXPECT_FALSE(cuda::normFinderDeviceScoring(inputs, 2).scoreSlice);

  // Nothing to reset without a device: no further error line.
  testing::internal::CaptureStdout();
  deviceReset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace normscan

#endif

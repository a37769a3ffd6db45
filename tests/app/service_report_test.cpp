// The service interface's report of the device on standard output.
#include "app/service_report.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace normscan {
namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024ull;

struct LinesCase {
  std::uint64_t propTotalBytes;
  std::uint64_t totalBytes;
  std::uint64_t freeBytes;
  const char* expected;  // the six printed lines
  float freeMb;
};

class DeviceLines : public testing::TestWithParam<LinesCase> {};

TEST_P(DeviceLines, PrintsTotalUsedFree) {
  const LinesCase& c = GetParam();
  testing::internal::CaptureStdout();
  const float freeMb = printDeviceLines({"Test GPU", c.propTotalBytes, c.totalBytes, c.freeBytes});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  EXPECT_EQ(freeMb, c.freeMb);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceLines,
    testing::Values(
        // 8 GiB total, 7.5 GiB free.
        LinesCase{8192 * kMiB, 8192 * kMiB, 7680 * kMiB,
                  "\nDevice: Test GPU\nProp total global memory: 8192\nTotal: 8192\nUsed: "
                  "512\nFree: 7680\n",
                  7680.0f},
        // Free keeps its fraction, the total is truncated; the property
        // total is printed as a double with six digits.
        LinesCase{2000 * kMiB + 3 * kMiB / 4, 2000 * kMiB + 3 * kMiB / 4, 1000 * kMiB + kMiB / 2,
                  "\nDevice: Test GPU\nProp total global memory: 2000.75\nTotal: 2000\nUsed: "
                  "999\nFree: 1000.5\n",
                  1000.5f},
        // A free figure above the total cannot make Used negative.
        LinesCase{100 * kMiB, 100 * kMiB, 150 * kMiB,
                  "\nDevice: Test GPU\nProp total global memory: 100\nTotal: 100\nUsed: 0\nFree: "
                  "150\n",
                  150.0f}));

}  // namespace
}  // namespace normscan

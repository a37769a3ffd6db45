/*
 * Checks the device helpers on the host side: the host described as a device, the free-memory
 * override, and the text and reporting of runtime errors. The tests change process-wide state,
 * namely an environment variable and the error log's file name.
 */
#include "device/device.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "service/error_log.hpp"

namespace normscan {
namespace {

TEST(DeviceSetup, HostDeviceIsNamedAndHasMemory) {
  const DeviceInfo host = readHostDevice();
  EXPECT_FALSE(host.name.empty());
  EXPECT_GT(host.totalBytes, 0u);
  EXPECT_GT(host.freeBytes, 0u);
  EXPECT_LE(host.freeBytes, host.totalBytes);
}

TEST(DeviceSetup, FreeMbOverride) {
  struct Case {
    const char* value;  // nullptr: unset
    float expected;
  };
  // Only a finite number above 0 that fills the whole string replaces the fallback of 7; "12x" is
  // rejected for its tail.
  const Case cases[] = {{nullptr, 7.0f}, {"", 7.0f},    {"500", 500.0f}, {"0.25", 0.25f},
                        {"0", 7.0f},     {"-3", 7.0f},  {"abc", 7.0f},   {"12x", 7.0f},
                        {"inf", 7.0f},   {"nan", 7.0f}, {"1e-3", 0.001f}};
  for (const Case& c : cases) {
    // Unset and set to an empty string are separate cases, and setenv cannot express the first.
    if (c.value == nullptr)
      unsetenv("NORMSCAN_FREE_MB");
    else
      setenv("NORMSCAN_FREE_MB", c.value, 1);
    EXPECT_EQ(freeMbOverride(7.0f), c.expected) << (c.value ? c.value : "(unset)");
  }
  unsetenv("NORMSCAN_FREE_MB");
}

TEST(DeviceSetup, ErrorText) {
  EXPECT_EQ(cudaErrorText("cudaErrorInsufficientDriver",
                          "CUDA driver version is insufficient for CUDA runtime version"),
            "CUDA Runtime Error: cudaErrorInsufficientDriver - CUDA driver version is "
            "insufficient for CUDA runtime version");
}

TEST(DeviceSetup, CheckCudaReportsOnStdoutAndInErrorLog) {
  char path[] = "/tmp/normscan_device_test_XXXXXX";
  // mkstemp writes the chosen name into path, which must therefore be a writable array.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setErrorFileName(path);

  testing::internal::CaptureStdout();
  EXPECT_EQ(checkCuda(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  const int code = 2;  // cudaErrorMemoryAllocation
  EXPECT_EQ(checkCuda(code), code);
  const std::string out = testing::internal::GetCapturedStdout();
  // A prefix test, leaving the description open. It stops the test on empty output, for which
  // back() would be undefined.
  ASSERT_EQ(out.rfind("CUDA Runtime Error: cudaErrorMemoryAllocation - ", 0), 0u) << out;
  ASSERT_EQ(out.back(), '\n');

  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  // "%Y-%m-%d %H:%M:%S " and the same text as on standard output.
  const std::string line = log.str();
  // The stamp takes 19 characters and a space; substr(20) would throw on a shorter log.
  ASSERT_GT(line.size(), 20u) << line;
  EXPECT_TRUE(
      std::regex_match(line.substr(0, 20), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )")))
      << line;
  // The rest of the file equals this one message, so the successful call logged nothing.
  EXPECT_EQ(line.substr(20), out);
  unlink(path);
}

}  // namespace
}  // namespace normscan

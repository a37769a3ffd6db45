/*
 * Pins down the text and values of the device helpers without needing a GPU: memory figures and
 * error codes are passed in, and only the host memory reading depends on the machine. Printed
 * output is captured from stdout and compared with literal strings. The override cases work
 * through an environment variable and the error report through a temporary log file, both
 * process-wide settings, so the tests set them up themselves before calling the helper.
 */
#include "gpu/device.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "run/errorlog.hpp"

namespace normscan {
namespace {

constexpr std::uint64_t kMiB = 1024ull * 1024ull;

// The property total and the total are separate inputs because they are printed on different lines
// and rounded differently.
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
  // In the second case the total 2000.75 is cut to 2000 before the subtraction: 2000 - 1000.5 =
  // 999.5, printed as 999. Subtracting first would give 1000.
  const float freeMb = printDeviceLines("Test GPU", c.propTotalBytes, c.totalBytes, c.freeBytes);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
  // Exact float comparison works because the expected values, such as 1000.5, are representable in
  // binary.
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

TEST(DeviceSetup, HostDeviceIsNamedAndHasMemory) {
  const HostMemory host = readHostDevice();
  EXPECT_FALSE(host.name.empty());
  EXPECT_GT(host.totalBytes, 0u);
  EXPECT_GT(host.freeBytes, 0u);
  EXPECT_LE(host.freeBytes, host.totalBytes);
}

// The argument 7 is the fallback. It is expected back unless the whole string is a finite number
// above zero, so "12x" is refused although it starts with digits, while "0.25" and "1e-3" are
// accepted.
TEST(DeviceSetup, FreeMbOverride) {
  struct Case {
    const char* value;  // nullptr: unset
    float expected;
  };
  const Case cases[] = {{nullptr, 7.0f}, {"", 7.0f},    {"500", 500.0f}, {"0.25", 0.25f},
                        {"0", 7.0f},     {"-3", 7.0f},  {"abc", 7.0f},   {"12x", 7.0f},
                        {"inf", 7.0f},   {"nan", 7.0f}, {"1e-3", 0.001f}};
  for (const Case& c : cases) {
    // An unset variable and an empty one are separate cases. The last setenv argument, 1,
    // overwrites the value left by the previous case.
    if (c.value == nullptr)
      unsetenv("NORMSCAN_FREE_MB");
    else
      setenv("NORMSCAN_FREE_MB", c.value, 1);
    EXPECT_EQ(freeMbOverride(7.0f), c.expected) << (c.value ? c.value : "(unset)");
  }
  // The environment belongs to the process, so the last value would otherwise reach tests that run
  // later.
  unsetenv("NORMSCAN_FREE_MB");
}

TEST(DeviceSetup, ErrorText) {
  EXPECT_EQ(cudaErrorText("cudaErrorInsufficientDriver",
                          "CUDA driver version is insufficient for CUDA runtime version"),
            "CUDA Runtime Error: cudaErrorInsufficientDriver - CUDA driver version is "
            "insufficient for CUDA runtime version");
}

TEST(DeviceSetup, CheckCudaReportsOnStdoutAndInErrorLog) {
  // mkstemp fills in the name and creates the file. The descriptor is closed at once because the
  // log is reached through its path.
  char path[] = "/tmp/normscan_device_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  setErrorFileName(path);

  testing::internal::CaptureStdout();
  // Success must also leave the log empty: the file is read once at the end and has to hold
  // nothing but the one error line.
  EXPECT_EQ(checkCuda(0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  testing::internal::CaptureStdout();
  const int code = 2;  // cudaErrorMemoryAllocation
  EXPECT_EQ(checkCuda(code), code);
  const std::string out = testing::internal::GetCapturedStdout();
  // rfind with position 0 tests for a prefix. The description after it comes from the runtime and
  // is not compared. A match also proves that out is not empty, which back() needs.
  ASSERT_EQ(out.rfind("CUDA Runtime Error: cudaErrorMemoryAllocation - ", 0), 0u) << out;
  ASSERT_EQ(out.back(), '\n');

  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  // "%Y-%m-%d %H:%M:%S " and the same text as on standard output.
  const std::string line = log.str();
  // The stamp takes 10 characters for the date, 8 for the time and 2 spaces, 20 in all. The
  // assertion keeps both substr calls within the string.
  ASSERT_GT(line.size(), 20u) << line;
  EXPECT_TRUE(
      std::regex_match(line.substr(0, 20), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )")))
      << line;
  EXPECT_EQ(line.substr(20), out);
  unlink(path);
}

}  // namespace
}  // namespace normscan

// The host as a device, the error reporter and the error text shared by the
// host and CUDA builds. The host build's deviceSetup / checkCuda are in
// host.cpp; the CUDA build replaces them with cuda/device_cuda.cpp.
#include "device/device.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "base/memory.hpp"
#include "service/console.hpp"
#include "service/error_log.hpp"

namespace normscan {

namespace {

// The value of the first "key : value" line of a /proc file, or "".
std::string procField(const char* path, std::string_view key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const std::size_t colon = line.find(':', key.size());
    if (colon == std::string::npos) continue;
    // Only blanks may separate the key from the colon ("model name\t: ...").
    if (line.find_first_not_of(" \t", key.size()) != colon) continue;
    const std::size_t begin = line.find_first_not_of(" \t", colon + 1);
    if (begin == std::string::npos) return "";
    const std::size_t end = line.find_last_not_of(" \t\r");
    return line.substr(begin, end - begin + 1);
  }
  return "";
}

// A /proc/meminfo figure ("MemTotal:  24680652 kB") in bytes, 0 if absent.
std::uint64_t meminfoBytes(std::string_view key) {
  const std::string text = procField("/proc/meminfo", key);
  if (text.empty()) return 0;
  char* end = nullptr;
  const unsigned long long kib = std::strtoull(text.c_str(), &end, 10);
  if (end == text.c_str()) return 0;
  return static_cast<std::uint64_t>(kib) * 1024u;
}

}  // namespace

std::string cudaErrorText(std::string_view name, std::string_view description) {
  std::string text = "CUDA Runtime Error: ";
  text += name;
  text += " - ";
  text += description;
  return text;
}

float freeMegabytes(const DeviceInfo& device) {
  return static_cast<float>(static_cast<double>(device.freeBytes) / 1024.0 / 1024.0);
}

namespace {

void serviceReport(std::string_view text) {
  printLine(text);
  writeToErrorFile(text);
}

DeviceErrorReporter reporter = serviceReport;

}  // namespace

void setDeviceErrorReporter(DeviceErrorReporter newReporter) {
  reporter = newReporter != nullptr ? newReporter : serviceReport;
}

void reportDeviceError(std::string_view text) { reporter(text); }

DeviceInfo readHostDevice() {
  DeviceInfo host;
  host.name = procField("/proc/cpuinfo", "model name");
  // Processors without a model name line (many ARM kernels) still name the
  // machine in one of these.
  if (host.name.empty()) host.name = procField("/proc/cpuinfo", "Hardware");
  if (host.name.empty()) host.name = procField("/proc/cpuinfo", "Processor");
  if (host.name.empty()) host.name = "host processor";

  host.totalBytes = meminfoBytes("MemTotal");
  host.freeBytes = meminfoBytes("MemAvailable");
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (host.totalBytes == 0) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    if (pages > 0 && pageSize > 0)
      host.totalBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  if (host.freeBytes == 0) {
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    if (pages > 0 && pageSize > 0)
      host.freeBytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
  }
  // What this process can have: less than that under a container's memory
  // limit or an address-space limit, which the batch plan honours.
  host.freeBytes = std::min(host.freeBytes, availableMemoryBytes());
  host.propTotalBytes = host.totalBytes;
  return host;
}

float freeMbOverride(float measured) {
  const char* text = std::getenv("NORMSCAN_FREE_MB");
  if (text == nullptr || *text == '\0') return measured;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value) || value <= 0.0) return measured;
  return static_cast<float>(value);
}

}  // namespace normscan

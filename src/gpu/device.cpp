// Device lines, the host as a device, and the error text shared by the host
// and CUDA builds. The host build's deviceSetup / checkCuda live here too;
// the CUDA build replaces them with gpu/cuda/device_cuda.cpp.
#include "gpu/device.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "run/errorlog.hpp"
#include "run/format.hpp"
#include "run/output.hpp"

namespace normscan {

namespace {

constexpr double kBytesPerMb = 1024.0 * 1024.0;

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

float printDeviceLines(std::string_view name, std::uint64_t propTotalBytes,
                       std::uint64_t totalBytes, std::uint64_t freeBytes) {
  printLine("");
  printLine(std::string("Device: ").append(name));
  printLine("Prop total global memory: " +
            numberText(static_cast<double>(propTotalBytes) / kBytesPerMb));
  const float freeMb = static_cast<float>(static_cast<double>(freeBytes) / 1024.0 / 1024.0);
  const auto totalMb =
      static_cast<std::uint64_t>(static_cast<double>(totalBytes) / 1024.0 / 1024.0);
  // The difference is taken in single precision; a free figure above the
  // total would make it negative, which no unsigned count can hold.
  const float usedMb = static_cast<float>(totalMb) - freeMb;
  const std::uint64_t used = usedMb > 0.0f ? static_cast<std::uint64_t>(usedMb) : 0;
  printLine("Total: " + std::to_string(totalMb));
  printLine("Used: " + std::to_string(used));
  printLine("Free: " + numberText(freeMb));
  return freeMb;
}

HostMemory readHostDevice() {
  HostMemory host;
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

#if !defined(NORMSCAN_CUDA_BUILD)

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

float deviceSetup() {
  const HostMemory host = readHostDevice();
  const float freeMb =
      printDeviceLines(host.name, host.totalBytes, host.totalBytes, host.freeBytes);
  return freeMbOverride(freeMb);
}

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
  const std::string text = cudaErrorText(name, description);
  printLine(text);
  writeToErrorFile(text);
  return error;
}

#endif

}  // namespace normscan

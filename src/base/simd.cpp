/*
 * Decides which instruction set the process uses and keeps the choice in one atomic. The first
 * access fills it from the environment and the CPU check; later reads just load it.
 */
#include "base/simd.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace normscan {

bool cpuHasAvx2Fma() {
#if NORMSCAN_X86_SIMD
  __builtin_cpu_init();  // may run before main, from a static initialiser
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

SimdLevel chooseSimdLevel(const char* environmentValue, bool hasAvx2Fma) {
  // The match is exact and case-sensitive.
  if (environmentValue != nullptr && std::strcmp(environmentValue, "portable") == 0) {
    return SimdLevel::Portable;
  }
  return hasAvx2Fma ? SimdLevel::Avx2 : SimdLevel::Portable;
}

namespace {

std::atomic<SimdLevel>& currentLevel() {
  // A function-local static is initialised once, even when several threads arrive together.
  static std::atomic<SimdLevel> level{
      chooseSimdLevel(std::getenv("NORMSCAN_SIMD"), cpuHasAvx2Fma())};
  return level;
}

}  // namespace

SimdLevel simdLevel() { return currentLevel().load(std::memory_order_relaxed); }

SimdLevel setSimdLevelForTesting(SimdLevel level) {
  // Passes no environment value, so a test can get Avx2 even under NORMSCAN_SIMD=portable.
  const SimdLevel granted =
      chooseSimdLevel(nullptr, cpuHasAvx2Fma()) == SimdLevel::Avx2 ? level : SimdLevel::Portable;
  currentLevel().store(granted, std::memory_order_relaxed);
  return granted;
}

const char* simdLevelName(SimdLevel level) {
  return level == SimdLevel::Avx2 ? "avx2" : "portable";
}

}  // namespace normscan

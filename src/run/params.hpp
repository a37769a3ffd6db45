// Run parameters: filled once by the run sequence from the command line and
// read by every later stage. MIRS is lowered by the row filter.
#pragma once

#include <cstdint>
#include <vector>

namespace normscan {

struct RunParams {
  int ALGORITHM = 0;
  int COMBINATION_LENGTH = 0;
  const char* FILE_NAME = "";
  const char* OUTPUT_FILE_NAME = "";
  const char* ERROR_FILE_NAME = "";
  const char* META_FILE_NAME = "";
  int MIRS = 0;
  int SAMPLES = 0;
  int METHOD = 1;
  std::vector<int> groups;  // raw group number per sample (algorithm 2 only)
  std::uint64_t COMBINATION_NUMBER = 1;
};

// Fixed settings of the program.
inline constexpr int DEVICE_ID = 0;
inline constexpr int MAX_THREADS = 1024;
inline constexpr float MEMORY_MARGIN_MULTIPLIER = 1.5f;

}  // namespace normscan

// The public tables of the shared data folder, for tests that run the
// analyses on real data. The folder is not part of the repository: it is
// NORMSCAN_DATA_DIR when set, else ../shared/data beside the source tree;
// a test skips when the table is not there.
#pragma once

#include <cstdlib>
#include <fstream>
#include <normscan/types.hpp>
#include <string>

#include "table/filter.hpp"
#include "table/genetable.hpp"
#include "table/reader.hpp"

namespace normscan::test {

inline std::string sharedDataPath(const std::string& file) {
  const char* dir = std::getenv("NORMSCAN_DATA_DIR");
  const std::string base =
      dir != nullptr ? std::string(dir) : std::string(NORMSCAN_SOURCE_DIR) + "/../shared/data";
  return base + "/" + file;
}

// The table read and filtered as the positional path does (Ct values
// >= 0 kept, linear values >= 1); false when the file is missing or
// unreadable.
inline bool readSharedTable(const std::string& file, int genes, int samples, Scale scale,
                            GeneTable& out) {
  const std::string path = sharedDataPath(file);
  if (!std::ifstream(path).good()) return false;
  RawTable raw;
  if (readInputFile(path.c_str(), genes, samples, raw) != ReadStatus::Ok) return false;
  out = filterInputData(raw, genes, samples, scale);
  return true;
}

}  // namespace normscan::test

// Public header of libnormscan (installed as <normscan/version.hpp>).
#pragma once

#include <string>

namespace normscan {

// "normscan 0.9.0 (g1234abc)": the project version and, where the library
// was built from a checkout, its `git describe`.
std::string versionText();

// The project version alone ("0.9.0").
const char* versionNumber();

}  // namespace normscan

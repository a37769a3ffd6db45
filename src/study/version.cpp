/*
 * Serves the version macros as text, with the program's name or bare.
 */
#include <normscan/version.hpp>

#include "normscan_version.h"

namespace normscan {

std::string versionText() { return std::string("normscan ") + NORMSCAN_VERSION_STRING; }

const char* versionNumber() { return NORMSCAN_VERSION_NUMBER; }

}  // namespace normscan

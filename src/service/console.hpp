// Standard output lines of the service interface: every line ends with a
// line feed and is flushed at once, so that a calling program sees progress
// as it happens.
#pragma once

#include <string_view>

namespace normscan {

// Writes line and a line feed to standard output and flushes.
void printLine(std::string_view line);

}  // namespace normscan

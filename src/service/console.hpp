// Standard output lines of the service interface: every line ends with a
// line feed and is flushed at once, so that a calling program sees progress
// as it happens.
#pragma once

#include <string_view>

namespace normscan {

// Writes line and a line feed to standard output and flushes.
void printLine(std::string_view line);

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the run opens later takes the place of a standard stream (and
// receives its progress lines). Call before anything else is opened.
void openMissingStandardStreams();

}  // namespace normscan

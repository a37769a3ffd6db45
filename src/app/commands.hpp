// The run sequence of the commands for people: the table read as it comes,
// a summary, the N best of each size (or every row), progress on a
// terminal. No lock file, error log or meta log unless an option asks.
#pragma once

#include "cli/commands.hpp"

namespace normscan {

// Runs a parsed command; returns the exit status: 0, or 1 after a data or
// file error ("normscan: error: ..." on standard error).
int runCommand(const CommandOptions& options);

// The whole front end: argv[1] is a command or an option. Usage errors exit
// with 2 after one line on standard error.
int runCommandLine(int argc, const char* const* argv);

}  // namespace normscan

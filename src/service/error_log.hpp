// The error log: one line per message, "%Y-%m-%d %H:%M:%S" local time, a
// blank, the message, a line feed; the file is opened, appended and closed
// for every line, and a line that cannot be written is silently lost.
#pragma once

#include <string>
#include <string_view>

namespace normscan {

// The error log path (argument 5); set by the run sequence before anything
// can fail. Until then messages go nowhere.
void setErrorFileName(const char* path);
const char* errorFileName();

void writeToErrorFile(std::string_view message);

// The error-log line for message at the current local time (no line feed
// is added): "%Y-%m-%d %H:%M:%S " + message.
std::string errorLogLine(std::string_view message);

}  // namespace normscan

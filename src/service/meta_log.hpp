// The meta log: one record per measured stage, "time\t<name>\t<ms>\tms\n",
// each written with one system call so that it is on disk at once. The
// descriptor is process-wide so that the signal handler can close it.
#pragma once

#include <string_view>

namespace normscan {

// Opens path for writing with truncation; a log that cannot be opened loses
// its records and the run goes on.
void openMetaLog(const char* path);
void closeMetaLog();

// Writes "time\t" + stage + "\t" + ms + "\tms\n"; stage is for example
// "fileread", "algorithmSingle" or "kernel3".
void writeMetaRecord(std::string_view stage, double ms);

// The descriptor (-1 when closed), shared with the signal handler.
// setMetaLogDescriptor returns the previous one.
int metaLogDescriptor();
int setMetaLogDescriptor(int fd);

// The errno of the first record that could not be written since a
// descriptor was set, or 0.
int metaLogError();

}  // namespace normscan

// Standard output lines, the meta log and the wall clock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace normscan {

// Writes line and a line feed to standard output and flushes.
void printLine(std::string_view line);

// Wall-clock stopwatch; elapsedMs() is nanoseconds / 1e9 * 1000 in double.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::system_clock::now()) {}
  void restart() { start_ = std::chrono::system_clock::now(); }
  double elapsedMs() const;

 private:
  std::chrono::system_clock::time_point start_;
};

// The meta log: one record per measured stage, "time\t<name>\t<ms>\tms\n",
// each written with one system call so that it is on disk at once. The
// descriptor is process-wide so the signal handler can close it.
void openMetaLog(const char* path);
void closeMetaLog();
// Writes "time\t" + stage + "\t" + ms + "\tms\n"; stage is for example
// "fileread", "algorithmSingle" or "kernel3".
void writeMetaRecord(std::string_view stage, double ms);

}  // namespace normscan

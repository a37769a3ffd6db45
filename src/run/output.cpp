/*
 * Writes flushed lines to standard output, measures wall time and sends stage records to the meta
 * log. Opening, closing and writing the log share one descriptor, kept behind
 * setMetaLogDescriptor, so records are dropped until openMetaLog has run.
 */
#include "run/output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "run/format.hpp"
#include "run/signals.hpp"

namespace normscan {

void printLine(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

double Stopwatch::elapsedMs() const {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now() - start_)
                      .count();
  return static_cast<double>(ns) / 1e9 * 1000.0;
}

void openMetaLog(const char* path) {
  closeMetaLog();
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A failed open stores -1, which makes writeMetaRecord drop its records while the run continues.
  setMetaLogDescriptor(fd);
}

void closeMetaLog() {
  // The descriptor is swapped for -1 before the close, so a signal arriving in between does not
  // find a closed one.
  const int fd = setMetaLogDescriptor(-1);
  if (fd >= 0) ::close(fd);
}

void writeMetaRecord(std::string_view stage, double ms) {
  std::string line = "time\t";
  line.append(stage);
  line.push_back('\t');
  char number[kNumberChars];
  line.append(number, formatNumber(ms, number));
  line.append("\tms\n");
  const int fd = metaLogDescriptor();
  if (fd < 0) return;
  // A record that cannot be written is lost; the run goes on.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

}  // namespace normscan

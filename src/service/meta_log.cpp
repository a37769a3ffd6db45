#include "service/meta_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "numeric/format.hpp"

namespace normscan {

namespace {
std::atomic<int> metaFd{-1};
std::atomic<int> metaError{0};
}  // namespace

int metaLogDescriptor() { return metaFd.load(); }

int setMetaLogDescriptor(int fd) {
  if (fd >= 0) metaError.store(0);
  return metaFd.exchange(fd);
}

int metaLogError() { return metaError.load(); }

void openMetaLog(const char* path) {
  closeMetaLog();
  // Opened without waiting (a FIFO without a reader fails at once), then
  // written with blocking writes.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  setMetaLogDescriptor(fd);
}

void closeMetaLog() {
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
  // A record that cannot be written is lost and the run goes on; the first
  // failure is kept for metaLogError.
  const ssize_t written = ::write(fd, line.data(), line.size());
  if (written != static_cast<ssize_t>(line.size())) {
    int expected = 0;
    metaError.compare_exchange_strong(expected, written < 0 ? errno : ENOSPC);
  }
}

}  // namespace normscan

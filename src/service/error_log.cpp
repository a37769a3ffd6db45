#include "service/error_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace normscan {

namespace {
const char* errorFile = nullptr;
}  // namespace

void setErrorFileName(const char* path) { errorFile = path; }

const char* errorFileName() { return errorFile; }

std::string errorLogLine(std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[80];
  const std::size_t len = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line(stamp, len);
  line.push_back(' ');
  line.append(message);
  return line;
}

void writeToErrorFile(std::string_view message) {
  if (errorFile == nullptr) return;
  std::string line = errorLogLine(message);
  line.push_back('\n');
  // Opened, appended and closed per line; a log that cannot be opened loses
  // the line and the run goes on.
  const int fd = ::open(errorFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace normscan

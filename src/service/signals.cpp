#include "service/signals.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "service/error_log.hpp"
#include "service/lock_file.hpp"
#include "service/meta_log.hpp"

namespace normscan {

namespace {

// Everything the handler reads is prepared here by installSignalHandler.
constexpr int kCaught[] = {SIGABRT, SIGTERM, SIGINT, SIGSEGV};
constexpr int kCaughtCount = 4;
char signalMessages[kCaughtCount][256];
std::size_t signalMessageLengths[kCaughtCount];
char lockPath[4096];
char errorPath[4096];
long utcOffsetSeconds = 0;
std::atomic<int> handling{0};

void appendDigits(char*& out, long value, int width) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || count < width);
  while (count > 0) *out++ = digits[--count];
}

// "%Y-%m-%d %H:%M:%S" of the local time, computed from the wall clock and
// the UTC offset taken when the handler was installed: localtime is not
// async-signal-safe.
std::size_t signalSafeTimestamp(char* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long local = static_cast<long long>(now.tv_sec) + utcOffsetSeconds;
  long long days = local / 86400;
  long long secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long doe = days - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long year = yoe + era * 400;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;
  char* p = out;
  appendDigits(p, static_cast<long>(year), 4);
  *p++ = '-';
  appendDigits(p, static_cast<long>(month), 2);
  *p++ = '-';
  appendDigits(p, static_cast<long>(day), 2);
  *p++ = ' ';
  appendDigits(p, static_cast<long>(secs / 3600), 2);
  *p++ = ':';
  appendDigits(p, static_cast<long>(secs / 60 % 60), 2);
  *p++ = ':';
  appendDigits(p, static_cast<long>(secs % 60), 2);
  return static_cast<std::size_t>(p - out);
}

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

extern "C" void sighandler(int sig) {
  // A second signal while the first is being handled waits for the exit.
  if (handling.exchange(1) != 0) {
    for (;;) pause();
  }
  int index = 0;
  while (index < kCaughtCount && kCaught[index] != sig) ++index;
  if (index == kCaughtCount) _exit(1);
  const char* message = signalMessages[index];
  const std::size_t length = signalMessageLengths[index];

  char line[400];
  std::size_t used = signalSafeTimestamp(line);
  line[used++] = ' ';
  std::memcpy(line + used, message, length);
  used += length;
  line[used++] = '\n';
  if (errorPath[0] != '\0') {
    const int fd = ::open(errorPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      writeAll(fd, line, used);
      ::close(fd);
    }
  }
  writeAll(STDOUT_FILENO, message, length);
  writeAll(STDOUT_FILENO, "\n", 1);
  ::unlink(lockPath);
  const int fd = setMetaLogDescriptor(-1);
  if (fd >= 0) ::close(fd);
  _exit(1);
}

}  // namespace

void installSignalHandler() {
  for (int i = 0; i < kCaughtCount; ++i) {
    const std::string message = std::string("Signal \"") + strsignal(kCaught[i]) + "\" (" +
                                std::to_string(kCaught[i]) + ") caught...";
    const std::size_t length = std::min(message.size(), sizeof signalMessages[i]);
    std::memcpy(signalMessages[i], message.data(), length);
    signalMessageLengths[i] = length;
  }
  std::strncpy(lockPath, lockFileName(), sizeof lockPath - 1);
  const char* errorFile = errorFileName();
  std::strncpy(errorPath, errorFile != nullptr ? errorFile : "", sizeof errorPath - 1);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  utcOffsetSeconds = local.tm_gmtoff;

  struct sigaction action {};
  action.sa_handler = sighandler;
  sigemptyset(&action.sa_mask);
  for (const int sig : kCaught) sigaddset(&action.sa_mask, sig);
  for (const int sig : kCaught) sigaction(sig, &action, nullptr);
}

int end(bool failed) {
  removeLockFile();
  closeMetaLog();
  return failed ? -1 : 0;
}

int interrupt() { return end(true); }

}  // namespace normscan

#include "service/signals.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <iterator>
#include <new>
#include <string>

#include "service/error_log.hpp"
#include "service/lock_file.hpp"
#include "service/meta_log.hpp"

namespace normscan {

namespace {

// Everything the handlers read is prepared here by prepareExits.
constexpr int kCaught[] = {SIGABRT, SIGTERM, SIGINT,  SIGSEGV, SIGHUP,
                           SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1, SIGUSR2};
constexpr int kCaughtCount = static_cast<int>(std::size(kCaught));
char signalMessages[kCaughtCount][256];
std::size_t signalMessageLengths[kCaughtCount];
constexpr char kNoMemory[] = "Not enough memory!";
constexpr char kNoMemoryLine[] = "ERROR: Not enough memory!\n";
char lockPath[4096];
char errorPath[4096];
long utcOffsetSeconds = 0;
// Set by the first way out that starts; any later one waits for its exit.
std::atomic<int> handling{0};
std::terminate_handler previousTerminate = nullptr;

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

// The error-log line (local time, a blank, message) and the standard-output
// line, the lock file removed when it is this run's, the meta log closed:
// the visible end of every way out, with async-signal-safe calls only.
void reportAndRelease(const char* message, std::size_t length, const char* out,
                      std::size_t outLength) {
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
  writeAll(STDOUT_FILENO, out, outLength);
  if (lockFileIsOurs()) ::unlink(lockPath);
  const int fd = setMetaLogDescriptor(-1);
  if (fd >= 0) ::close(fd);
}

extern "C" void sighandler(int sig) {
  // A second signal while the first is being handled waits for the exit.
  if (handling.exchange(1) != 0) {
    for (;;) pause();
  }
  int index = 0;
  while (index < kCaughtCount && kCaught[index] != sig) ++index;
  if (index == kCaughtCount) _exit(1);
  char out[260];
  const std::size_t length = signalMessageLengths[index];
  std::memcpy(out, signalMessages[index], length);
  out[length] = '\n';
  reportAndRelease(signalMessages[index], length, out, length + 1);
  _exit(1);
}

// An allocation failed, on whichever thread: the run ends as a rejected run
// does. Nothing here allocates.
[[noreturn]] void endWithoutMemory() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  if (handling.exchange(1) != 0) {
    for (;;) pause();
  }
  reportAndRelease(kNoMemory, sizeof kNoMemory - 1, kNoMemoryLine, sizeof kNoMemoryLine - 1);
  _exit(255);
}

void onTerminate() {
  // A bad_alloc that no operator new reported (an array length beyond any
  // allocation, or one thrown on a thread of the library) ends here too.
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      endWithoutMemory();
    } catch (...) {
    }
  }
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

void prepareExits() {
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
}

}  // namespace

void installSignalHandler() {
  prepareExits();
  struct sigaction action {};
  action.sa_handler = sighandler;
  sigemptyset(&action.sa_mask);
  for (const int sig : kCaught) sigaddset(&action.sa_mask, sig);
  for (const int sig : kCaught) sigaction(sig, &action, nullptr);
  // A write to a closed pipe or beyond the file-size limit fails with an
  // error the writer reports, instead of ending the process unreported.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void installOutOfMemoryHandler() {
  prepareExits();
  std::set_new_handler(endWithoutMemory);
  previousTerminate = std::set_terminate(onTerminate);
}

int end(bool failed) {
  removeLockFile();
  closeMetaLog();
  return failed ? -1 : 0;
}

int interrupt() { return end(true); }

}  // namespace normscan

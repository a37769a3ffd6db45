#include "app/outputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "service/console.hpp"

namespace normscan {

namespace {

// The temporary files of the run, by name, for the signal handler: a slot
// is filled before its flag is set and emptied after its file is renamed
// or removed, so the handler only ever unlinks a complete name.
constexpr int kSlots = 8;
char temporaryNames[kSlots][PATH_MAX + 32];
std::atomic<bool> slotUsed[kSlots];

int takeSlot(const std::string& name) {
  if (name.size() >= sizeof temporaryNames[0]) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i].load()) continue;
    std::memcpy(temporaryNames[i], name.c_str(), name.size() + 1);
    slotUsed[i].store(true);
    return i;
  }
  return -1;
}

void freeSlot(int slot) {
  if (slot >= 0) slotUsed[slot].store(false);
}

void unlinkTemporaries() {
  for (int i = 0; i < kSlots; ++i) {
    if (slotUsed[i].load()) ::unlink(temporaryNames[i]);
  }
}

volatile std::sig_atomic_t stopSignal = 0;
// Set once the run has said it was interrupted: a later signal only ends it.
volatile std::sig_atomic_t interruptReported = 0;
// The first signal ends the run at once too.
volatile std::sig_atomic_t endAtOnce = 0;

const char* signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

void writeAll(int fd, const char* text) {
  std::size_t size = std::strlen(text);
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The first signal asks the run to stop; the second ends it here, as the
// first would have, with async-signal-safe calls only.
extern "C" void onInterrupt(int sig) {
  if (stopSignal == 0) {
    stopSignal = sig;
    if (endAtOnce == 0) return;
  }
  unlinkTemporaries();
  const int first = stopSignal;
  if (interruptReported == 0) {
    writeAll(STDERR_FILENO, "normscan: interrupted by ");
    writeAll(STDERR_FILENO, signalName(first));
    writeAll(STDERR_FILENO, "\n");
  }
  _exit(128 + first);
}

// What a path is, for telling two paths to one file apart: its device and
// inode when it exists, else its folder's and its name.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // empty when the file exists
};

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.name == b.name;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool identify(const std::string& path, FileIdentity& identity) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    identity = {info.st_dev, info.st_ino, ""};
    return true;
  }
  if (::stat(folderOf(path).c_str(), &info) != 0) return false;
  identity = {info.st_dev, info.st_ino, nameOf(path)};
  return true;
}

// /dev/null (by any name): the one device an output may be, to discard it.
bool isNull(const struct stat& info) {
  struct stat null {};
  return S_ISCHR(info.st_mode) && ::stat("/dev/null", &null) == 0 && info.st_rdev == null.st_rdev;
}

}  // namespace

AtomicOutput::~AtomicOutput() { discard(); }

bool AtomicOutput::create(const std::string& target) {
  discard();
  target_ = target;
  struct stat link {};
  if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // Written over the file the link leads to; the link stays a link.
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) == nullptr) return false;
    target_ = resolved;
  }
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0) {
    mode_ = existing.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode_ = 0666 & ~mask;
  }
  const std::string folder = folderOf(target_);
  std::string name = (folder == "/" ? "/" : folder + "/") + "." + nameOf(target_) + ".XXXXXX";
  const int slot = takeSlot(name);
  if (slot < 0) {
    errno = ENAMETOOLONG;
    return false;
  }
  // The name is complete before the file exists, so that a signal between
  // the two never leaves it.
  fd_ = ::mkstemp(temporaryNames[slot]);
  if (fd_ < 0) {
    const int error = errno;
    freeSlot(slot);
    errno = error;
    return false;
  }
  temporary_ = temporaryNames[slot];
  slot_ = slot;
  ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
  return true;
}

bool AtomicOutput::openNull() {
  discard();
  fd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  direct_ = fd_ >= 0;
  return direct_;
}

bool AtomicOutput::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  if (direct_) {
    ::close(fd_);
    fd_ = -1;
    direct_ = false;
    return true;
  }
  bool ok = ::fchmod(fd_, mode_) == 0 && ::fsync(fd_) == 0;
  int error = errno;
  if (::close(fd_) != 0 && ok) {
    ok = false;
    error = errno;
  }
  fd_ = -1;
  if (ok && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) ::unlink(temporary_.c_str());
  freeSlot(slot_);
  slot_ = -1;
  temporary_.clear();
  errno = error;
  return ok;
}

void AtomicOutput::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  direct_ = false;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  freeSlot(slot_);
  slot_ = -1;
}

std::string prepareOutputs(const std::vector<OutputRequest>& outputs,
                           const std::vector<std::string>& inputs,
                           std::vector<AtomicOutput>& files) {
  std::vector<FileIdentity> inputIds;
  for (const std::string& input : inputs) {
    FileIdentity id;
    if (identify(input, id) && id.name.empty()) inputIds.push_back(id);
  }
  std::vector<FileIdentity> outputIds(outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const OutputRequest& out = outputs[i];
    const std::string what = std::string(out.option) + " " + out.path + ": ";
    if (out.path == "-") {
      for (std::size_t j = 0; j < i; ++j) {
        if (outputs[j].path == "-") {
          return what + "standard output already takes " + outputs[j].option;
        }
      }
      continue;
    }
    struct stat link {};
    struct stat info {};
    const bool exists = ::lstat(out.path.c_str(), &link) == 0;
    if (exists && ::stat(out.path.c_str(), &info) != 0) {
      return what + "a symbolic link to nothing";
    }
    if (exists && isNull(info)) {
      if (!files[i].openNull()) return what + std::strerror(errno);
      continue;
    }
    if (exists && !S_ISREG(info.st_mode)) {
      return what + "not a regular file (\"-\" writes to standard output)";
    }
    // The rename would replace a file its owner made read-only; opening it
    // would have been refused.
    if (exists && ::access(out.path.c_str(), W_OK) != 0) {
      return what + "cannot write there: " + std::strerror(errno);
    }
    FileIdentity& id = outputIds[i];
    if (!identify(out.path, id)) return what + "no such folder";
    for (std::size_t j = 0; j < inputIds.size(); ++j) {
      if (id == inputIds[j])
        return what + "is the input " + (j == 0 ? "table" : "file " + inputs[j]);
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (outputs[j].path != "-" && id == outputIds[j]) {
        return what + "is also the file of " + outputs[j].option;
      }
    }
    if (!files[i].create(out.path)) return what + "cannot write there: " + std::strerror(errno);
  }
  return "";
}

bool openClosedStandardStreams() {
  const bool closed = ::fcntl(STDOUT_FILENO, F_GETFD) == -1 && errno == EBADF;
  openMissingStandardStreams();
  return closed;
}

void installInterruptHandlers(bool atOnce) {
  endAtOnce = atOnce ? 1 : 0;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  // The run goes on after the first signal until it sees the flag: the
  // calls it interrupted are restarted.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, sig);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int interruptingSignal() { return stopSignal; }

int reportInterrupt(int signal) {
  interruptReported = 1;
  writeAll(STDERR_FILENO, "normscan: interrupted by ");
  writeAll(STDERR_FILENO, signalName(signal));
  writeAll(STDERR_FILENO, "\n");
  return 128 + signal;
}

}  // namespace normscan

// The files the commands for people write, and how a run that is stopped
// leaves them. Every output is checked and its temporary file made before
// the table is read; the results go to the temporary file, which is renamed
// over the target only when complete and on disk. A run that fails, is
// interrupted or killed leaves the previous file (or none); its temporary
// files are removed, by the signal handler too.
#pragma once

#include <string>
#include <vector>

namespace normscan {

// One output: `option` names it in messages ("-o", "--report",
// "--timings"), `path` is the file ("-" for standard output).
struct OutputRequest {
  const char* option;
  std::string path;
};

// A file written beside its target and renamed into place.
class AtomicOutput {
 public:
  AtomicOutput() = default;
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  // Makes the temporary file `.NAME.XXXXXX` in the target's folder (a
  // symbolic link is followed to its file); false with errno set.
  bool create(const std::string& target);
  // Writes to /dev/null itself: nothing to rename, nothing to leave.
  bool openNull();
  int descriptor() const { return fd_; }
  // Hands the descriptor over (to the meta log); commit() then flushes and
  // closes nothing but renames.
  int release();
  // Flushes to disk, closes and renames over the target; false with errno
  // set (the temporary file is then removed).
  bool commit();
  // Removes the temporary file.
  void discard();

 private:
  std::string target_;
  std::string temporary_;
  int fd_ = -1;
  int slot_ = -1;
  bool released_ = false;
  unsigned mode_ = 0;
  bool direct_ = false;
};

// The first reason the outputs cannot be written, or empty: each must be in
// an existing folder the run can write to, a regular file when it exists
// (or "-" for standard output, or /dev/null), neither one of the inputs nor another
// output (the same file through any links or spellings). The temporary
// files are made for the outputs that are files.
std::string prepareOutputs(const std::vector<OutputRequest>& outputs,
                           const std::vector<std::string>& inputs,
                           std::vector<AtomicOutput>& files);

// Standard streams that are closed get /dev/null, so that no file the run
// opens takes descriptor 0, 1 or 2; true when standard output was closed.
bool openClosedStandardStreams();

// SIGINT, SIGTERM and SIGHUP set the flag that interruptingSignal() reads
// (and that the study's observer turns into a cancel); a second one removes
// the temporary files, says so on standard error (unless reportInterrupt
// has) and ends the process at once with the first one's status. SIGXFSZ
// and SIGPIPE are ignored, so that a write beyond the file-size limit or to
// a pipe nobody reads fails (EFBIG, EPIPE) and is named, and the other
// outputs are still written.
// With atOnce, the first signal ends the process as the second would.
void installInterruptHandlers(bool atOnce);
// The signal that asked the run to stop, or 0.
int interruptingSignal();
// "normscan: interrupted by SIGINT" on standard error; the exit status
// 128 + signal.
int reportInterrupt(int signal);

}  // namespace normscan

// Runs a program (the real normscan binary, in the end-to-end tests and the
// benchmarks) in a private folder with a lock file of its own, and collects
// its standard output, exit status and peak memory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "files.hpp"

namespace normscan::test {

struct RunOutput {
  int status = -1;  // exit status, or 128 + signal number when killed
  std::string out;  // standard output
  std::string err;  // standard error
  long peakKb = 0;  // peak resident memory of the process, KiB
};

using Env = std::vector<std::pair<std::string, std::string>>;

// A run in the background: start it, act on it (signals, a FIFO), then
// collect it.
struct Running {
  int pid = -1;
  int outFd = -1;  // the caller may close either early (and set it to -1)
  int errFd = -1;
};

// Starts binary with args (argv[1..]) in dir, NORMSCAN_LOCK_FILE set to
// dir/lock unless env names it, plus env.
// launcher (when not empty) runs first with the binary and args after its
// own arguments: mpirun -np 3, say.
using Launcher = std::vector<std::string>;
Running startProgram(const std::string& binary, const TempDir& dir,
                     const std::vector<std::string>& args, const Env& env = {},
                     const Launcher& launcher = {});
// Reads the output to its end and waits for the process. A process still
// going after timeoutMs (when >= 0) is killed with SIGKILL.
RunOutput finishProgram(Running& run, int timeoutMs = -1);
RunOutput runProgram(const std::string& binary, const TempDir& dir,
                     const std::vector<std::string>& args, const Env& env = {},
                     const Launcher& launcher = {});

}  // namespace normscan::test

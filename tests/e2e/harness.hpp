// Runs the real normscan binary in a temporary folder of its own, with its
// own lock file, and collects standard output and the exit status.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace normscan::test {

struct RunOutput {
  int status = -1;  // exit status, or 128 + signal number when killed
  std::string out;  // standard output
};

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// The binary under test: NORMSCAN_E2E_BINARY from the environment when set
// (to run the suite against another build), else the one built here.
const char* binaryPath();

// Runs the binary with args (argv[1..]) in dir, with NORMSCAN_LOCK_FILE set
// to dir/lock unless env names it, plus env. With a shell script, bash runs
// the script with the binary as $0 and args as $@, so the script sets limits
// or redirections and ends in kExecBinary.
RunOutput runNormscan(const TempDir& dir, const std::vector<std::string>& args, const Env& env = {},
                      const std::string& shell = "");
inline constexpr const char* kExecBinary = "exec \"$0\" \"$@\"";

// A run in the background: start it, act on it, then collect it.
struct RunningNormscan {
  int pid = -1;
  int outFd = -1;  // its standard output; the caller may close it early (-1)
};
RunningNormscan startNormscan(const TempDir& dir, const std::vector<std::string>& args,
                              const Env& env = {}, const std::string& shell = "");
// Reads standard output to its end and waits for the exit. A run still
// going after timeoutMs (when >= 0) is killed with SIGKILL.
RunOutput finishNormscan(RunningNormscan& run, int timeoutMs = -1);

// The build under test has AddressSanitizer, whose shadow memory cannot
// live under an address-space limit and whose allocator reports a failed
// allocation itself.
bool sanitizerBuild();

// Waits up to timeoutMs for path to exist.
bool waitForFile(const std::string& path, int timeoutMs = 10000);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// Expects every line of the error log text to be local time, a blank and a
// message, and the messages to be exactly `messages`.
void expectErrorLog(const std::string& log, const std::vector<std::string>& messages);

// The CUDA build on a machine without a usable GPU reports each failed
// device-setup call on standard output and in the error log; these drop such
// lines so that the rest compares as in the host build (where they change
// nothing).
std::string withoutCudaErrors(const std::string& text);
// The error log at path holds nothing but such lines (or does not exist).
bool nothingLoggedButCudaErrors(const std::string& path);

// The usual argument list: algorithm, k, input, out, err, meta file names
// inside dir, mirs, samples, method, and the group string when not empty.
std::vector<std::string> standardArgs(const TempDir& dir, int algorithm, int k,
                                      const std::string& input, int mirs, int samples, int method,
                                      const std::string& groups = "");

// A table of `genes` rows with random values of the method's kind (15 to 35
// for method 1, 1 to 5000 for method 2), each printed with two decimals.
std::string randomTable(std::mt19937& rng, int genes, int samples, int method);

// Runs args in dir with the portable and with the default loops, each on 1
// and on 7 threads, and expects every run to succeed and to write the same
// result file of rows + 1 lines. Reports with gtest assertions: call it
// inside ASSERT_NO_FATAL_FAILURE.
void expectSameResultsOnEveryPath(const TempDir& dir, const std::vector<std::string>& args,
                                  int rows);

// expectSameResultsOnEveryPath over random tables of 37 genes (not a
// multiple of the vector width) and 13 samples drawn in turn from one seed:
// one table per case, scored by algorithm (with the group string, when not
// empty) for the case's method and k, expecting rows result rows.
struct PathCase {
  int method;
  int k;
  int rows;  // C(37, k)
};
void expectSameResultsOnRandomTables(int algorithm, unsigned seed,
                                     const std::vector<PathCase>& cases,
                                     const std::string& groups = "");

}  // namespace normscan::test

// What the end-to-end tests share: runs of the real normscan binary (each in
// a folder of its own with its own lock file), the usual argument list,
// generated input tables, and checks of logs and result files.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "files.hpp"
#include "runner.hpp"

namespace normscan::test {

// The binary under test: NORMSCAN_E2E_BINARY from the environment when set
// (to run the suite against another build), else the one built here.
const char* binaryPath();

// Runs the binary under test with args (argv[1..]) in dir. With a shell
// script, bash runs the script with the binary as $0 and args as $@, so the
// script sets limits or redirections and ends in kExecBinary.
RunOutput runNormscan(const TempDir& dir, const std::vector<std::string>& args, const Env& env = {},
                      const std::string& shell = "");
inline constexpr const char* kExecBinary = "exec \"$0\" \"$@\"";
// The same in the background: finish it with finishNormscan.
Running startNormscan(const TempDir& dir, const std::vector<std::string>& args, const Env& env = {},
                      const std::string& shell = "");
// Reads the output to its end and waits for the exit. A run still going
// after timeoutMs (when >= 0) is killed with SIGKILL.
RunOutput finishNormscan(Running& run, int timeoutMs = -1);

// The build under test has AddressSanitizer, whose shadow memory cannot
// live under an address-space limit and whose allocator reports a failed
// allocation itself.
bool sanitizerBuild();

// The same with the binary started by a launcher (for example mpirun -np 3).
RunOutput runNormscanUnder(const Launcher& launcher, const TempDir& dir,
                           const std::vector<std::string>& args, const Env& env = {});
Running startNormscanUnder(const Launcher& launcher, const TempDir& dir,
                           const std::vector<std::string>& args, const Env& env = {});

// The usual argument list: algorithm, k, input, out, err, meta file names
// inside dir, mirs, samples, method, and the group string when not empty.
std::vector<std::string> standardArgs(const TempDir& dir, int algorithm, int k,
                                      const std::string& input, int mirs, int samples, int method,
                                      const std::string& groups = "");

std::vector<std::string> lines(const std::string& text);

// Expects every line of the error log to be a local time, a blank and the
// next of messages, and nothing else.
void expectErrorLog(const std::string& log, const std::vector<std::string>& messages);

// The CUDA build on a machine without a usable GPU reports each failed
// device-setup call on standard output and in the error log; these drop such
// lines so that the rest compares as in the host build (where they change
// nothing).
std::string withoutCudaErrors(const std::string& text);
// The error log at path holds nothing but such lines (or does not exist).
bool nothingLoggedButCudaErrors(const std::string& path);

// An input file of `genes` random genes of the method's kind, values
// printed with two decimals.
std::string randomTableText(std::mt19937& rng, int genes, int samples, int method);

// Runs args in dir with the portable and with the default loops, each on 1
// and on 7 threads, and expects every run to succeed and to write the same
// result file of rows + 1 lines. Reports with gtest assertions: call it
// inside ASSERT_NO_FATAL_FAILURE.
void expectSameResultsOnEveryPath(const TempDir& dir, const std::vector<std::string>& args,
                                  int rows);

// A small Ct table in the layout people use: genes in rows, a header.
inline constexpr const char* kPeoplesTable =
    "Gene\tS1\tS2\tS3\tS4\n"
    "A\t20.1\t20.4\t20.2\t20.6\n"
    "B\t25.3\t25.1\t25.9\t25.2\n"
    "C\t18.0\t18.7\t18.1\t18.3\n"
    "D\t30.2\t30.0\t29.1\t30.5\n";

// The names of the files in dir, sorted.
std::vector<std::string> filesIn(const TempDir& dir);

}  // namespace normscan::test

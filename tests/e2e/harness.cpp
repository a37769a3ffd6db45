/*
 * Starts the binary under test for the end-to-end tests and checks what its runs leave behind. The
 * run and start wrappers differ only in the launcher put before the binary: none, a bash script or
 * the caller's own. They take the path from binaryPath and hand over to runProgram, which gives
 * the finished output, or to startProgram, whose Running goes to finishNormscan. The remaining
 * helpers build arguments and tables, or compare the texts and files a finished run has produced.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string_view>

#include "random_table.hpp"

namespace normscan::test {

const char* binaryPath() {
  // A variable that is set but empty counts as unset, so the compiled-in path is used then.
  const char* other = std::getenv("NORMSCAN_E2E_BINARY");
  return other != nullptr && other[0] != '\0' ? other : NORMSCAN_BINARY;
}

namespace {

// A shell script runs as bash -c SCRIPT BINARY ARGS...
Launcher shellLauncher(const std::string& shell) {
  if (shell.empty()) return {};
  // A script that ends in kExecBinary replaces bash by the binary, so limits set with ulimit stay
  // in force and a signal sent to the process id reaches the binary itself.
  return {"/bin/bash", "-c", shell};
}

}  // namespace

RunOutput runNormscan(const TempDir& dir, const std::vector<std::string>& args, const Env& env,
                      const std::string& shell) {
  return runProgram(binaryPath(), dir, args, env, shellLauncher(shell));
}

Running startNormscan(const TempDir& dir, const std::vector<std::string>& args, const Env& env,
                      const std::string& shell) {
  return startProgram(binaryPath(), dir, args, env, shellLauncher(shell));
}

RunOutput finishNormscan(Running& run, int timeoutMs) { return finishProgram(run, timeoutMs); }

// The __has_feature call sits in a nested #if because a preprocessor that lacks it could not parse
// the call, even behind a defined() test in the same condition.
bool sanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

RunOutput runNormscanUnder(const Launcher& launcher, const TempDir& dir,
                           const std::vector<std::string>& args, const Env& env) {
  return runProgram(binaryPath(), dir, args, env, launcher);
}

Running startNormscanUnder(const Launcher& launcher, const TempDir& dir,
                           const std::vector<std::string>& args, const Env& env) {
  return startProgram(binaryPath(), dir, args, env, launcher);
}

std::vector<std::string> standardArgs(const TempDir& dir, int algorithm, int k,
                                      const std::string& input, int mirs, int samples, int method,
                                      const std::string& groups) {
  // The order is the binary's positional one. Tests also rely on it: index 3 is the result file,
  // which a test may replace by another path.
  std::vector<std::string> args = {
      std::to_string(algorithm), std::to_string(k),       input,
      dir.file("out.tsv"),       dir.file("err.log"),     dir.file("meta.log"),
      std::to_string(mirs),      std::to_string(samples), std::to_string(method)};
  // Without groups the argument is left out altogether, not passed as an empty string.
  if (!groups.empty()) args.push_back(groups);
  return args;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  // A last line without a line feed still counts, while a final line feed adds no empty entry:
  // "a\nb" and "a\nb\n" both give two lines.
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

void expectErrorLog(const std::string& log, const std::vector<std::string>& messages) {
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t stop = log.find('\n', start);
    // The assertions inside the loop return from this helper only; the calling test goes on unless
    // it checks for a fatal failure.
    ASSERT_NE(stop, std::string::npos) << "unterminated error-log line";
    const std::string text = log.substr(start, stop - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    found.push_back(match[1]);
    start = stop + 1;
  }
  // Comparing the whole lists catches missing, extra and reordered messages at once.
  EXPECT_EQ(found, messages);
}

std::string withoutCudaErrors(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The line feed stays part of its line, so kept lines are copied unchanged; a last line
    // without one ends at the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    if (line.find("CUDA Runtime Error: ") == std::string_view::npos) kept.append(line);
    start = end;
  }
  return kept;
}

bool nothingLoggedButCudaErrors(const std::string& path) {
#if defined(NORMSCAN_CUDA_BUILD)
  return withoutCudaErrors(readFile(path)).empty();
#else
  // In the host build even an empty log file makes this false.
  return !fileExists(path);
#endif
}

std::string randomTableText(std::mt19937& rng, int genes, int samples, int method) {
  const std::vector<float> values = randomTable(
      rng, {.genes = genes, .samples = samples, .scale = method == 1 ? Scale::Ct : Scale::Linear});
  return tableText(values, genes, samples);
}

void expectSameResultsOnEveryPath(const TempDir& dir, const std::vector<std::string>& args,
                                  int rows) {
  struct Run {
    const char* name;
    Env env;
  };
  // The first entry gives the reference that the later runs are compared with.
  const Run runs[] = {
      {"portable, 1 thread", {{"NORMSCAN_SIMD", "portable"}, {"OMP_NUM_THREADS", "1"}}},
      {"portable, 7 threads", {{"NORMSCAN_SIMD", "portable"}, {"OMP_NUM_THREADS", "7"}}},
      {"default, 1 thread", {{"OMP_NUM_THREADS", "1"}}},
      {"default, 7 threads", {{"OMP_NUM_THREADS", "7"}}},
  };
  std::string reference;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const RunOutput output = runNormscan(dir, args, run.env);
    ASSERT_EQ(output.status, 0) << output.out;
    const std::string result = readFile(dir.file("out.tsv"));
    // The one line beyond rows is the header.
    ASSERT_EQ(std::count(result.begin(), result.end(), '\n'), rows + 1);
    if (reference.empty()) {
      reference = result;
    } else {
      // Comparing inside EXPECT_TRUE keeps a failure to this short message, where EXPECT_EQ would
      // print both files.
      EXPECT_TRUE(result == reference) << "result file differs from the first run's";
    }
  }
}

std::vector<std::string> filesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order; sorting lets tests compare the list with a literal
  // one or with an earlier listing.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace normscan::test

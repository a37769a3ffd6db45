#include "e2e/harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace normscan::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "normscan-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

const char* binaryPath() {
  const char* other = std::getenv("NORMSCAN_E2E_BINARY");
  return other != nullptr && other[0] != '\0' ? other : NORMSCAN_BINARY;
}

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

RunningNormscan startNormscan(const TempDir& dir, const std::vector<std::string>& args,
                              const Env& env, const std::string& shell) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    setenv("NORMSCAN_LOCK_FILE", dir.file("lock").c_str(), 1);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    if (!shell.empty()) {
      argv.push_back(const_cast<char*>("/bin/bash"));
      argv.push_back(const_cast<char*>("-c"));
      argv.push_back(const_cast<char*>(shell.c_str()));
    }
    argv.push_back(const_cast<char*>(binaryPath()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  return RunningNormscan{pid, pipeFds[0]};
}

RunOutput finishNormscan(RunningNormscan& run, int timeoutMs) {
  RunOutput result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto late = [&] { return timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline; };
  char buffer[65536];
  while (run.outFd >= 0) {
    pollfd ready{run.outFd, POLLIN, 0};
    if (poll(&ready, 1, timeoutMs >= 0 ? 20 : -1) == 0) {
      if (late()) break;
      continue;
    }
    const ssize_t got = read(run.outFd, buffer, sizeof buffer);
    if (got <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  if (run.outFd >= 0) close(run.outFd);
  int status = 0;
  while (waitpid(run.pid, &status, timeoutMs >= 0 ? WNOHANG : 0) == 0) {
    if (late()) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      break;
    }
    usleep(2000);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run = RunningNormscan{};
  return result;
}

RunOutput runNormscan(const TempDir& dir, const std::vector<std::string>& args, const Env& env,
                      const std::string& shell) {
  RunningNormscan run = startNormscan(dir, args, env, shell);
  return finishNormscan(run);
}

bool waitForFile(const std::string& path, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (fileExists(path)) return true;
    usleep(5000);
  }
  return fileExists(path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void expectErrorLog(const std::string& log, const std::vector<std::string>& messages) {
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*))");
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < log.size()) {
    const std::size_t stop = log.find('\n', start);
    ASSERT_NE(stop, std::string::npos) << "unterminated error-log line";
    const std::string text = log.substr(start, stop - start);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    found.push_back(match[1]);
    start = stop + 1;
  }
  EXPECT_EQ(found, messages);
}

std::string withoutCudaErrors(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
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
  return !fileExists(path);
#endif
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> standardArgs(const TempDir& dir, int algorithm, int k,
                                      const std::string& input, int mirs, int samples, int method,
                                      const std::string& groups) {
  std::vector<std::string> args = {
      std::to_string(algorithm), std::to_string(k),       input,
      dir.file("out.tsv"),       dir.file("err.log"),     dir.file("meta.log"),
      std::to_string(mirs),      std::to_string(samples), std::to_string(method)};
  if (!groups.empty()) args.push_back(groups);
  return args;
}

std::string randomTable(std::mt19937& rng, int genes, int samples, int method) {
  std::uniform_real_distribution<double> value(method == 1 ? 15.0 : 1.0,
                                               method == 1 ? 35.0 : 5000.0);
  std::string text = "random\ntable\nName\tid";
  for (int s = 0; s < samples; ++s) text += "\tS" + std::to_string(s + 1);
  text += "\n";
  for (int g = 0; g < genes; ++g) {
    text += "G" + std::to_string(g + 1) + "\t" + std::to_string(g + 1);
    for (int s = 0; s < samples; ++s) {
      char cell[32];
      std::snprintf(cell, sizeof cell, "\t%.2f", value(rng));
      text += cell;
    }
    text += "\n";
  }
  return text;
}

void expectSameResultsOnEveryPath(const TempDir& dir, const std::vector<std::string>& args,
                                  int rows) {
  struct Run {
    const char* name;
    Env env;
  };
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
    ASSERT_EQ(std::count(result.begin(), result.end(), '\n'), rows + 1);
    if (reference.empty()) {
      reference = result;
    } else {
      EXPECT_TRUE(result == reference) << "result file differs from the first run's";
    }
  }
}

void expectSameResultsOnRandomTables(int algorithm, unsigned seed,
                                     const std::vector<PathCase>& cases,
                                     const std::string& groups) {
  std::mt19937 rng(seed);
  constexpr int kGenes = 37, kSamples = 13;
  for (const PathCase& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", k " + std::to_string(c.k));
    TempDir dir;
    writeFile(dir.file("in.tsv"), randomTable(rng, kGenes, kSamples, c.method));
    const std::vector<std::string> args =
        standardArgs(dir, algorithm, c.k, dir.file("in.tsv"), kGenes, kSamples, c.method, groups);
    ASSERT_NO_FATAL_FAILURE(expectSameResultsOnEveryPath(dir, args, c.rows));
  }
}

}  // namespace normscan::test

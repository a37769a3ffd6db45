#include "e2e/harness.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

RunningNormscan startNormscan(const TempDir& dir, const std::vector<std::string>& args,
                              const Env& env) {
  return startNormscanUnder({}, dir, args, env);
}

RunningNormscan startNormscanUnder(const Launcher& launcher, const TempDir& dir,
                                   const std::vector<std::string>& args, const Env& env) {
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
    for (const auto& arg : launcher) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(const_cast<char*>(NORMSCAN_BINARY));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  return RunningNormscan{pid, pipeFds[0]};
}

RunOutput finishNormscan(RunningNormscan& run) {
  RunOutput result;
  char buffer[65536];
  ssize_t got;
  while ((got = read(run.outFd, buffer, sizeof buffer)) > 0) result.out.append(buffer, got);
  close(run.outFd);
  int status = 0;
  waitpid(run.pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run = RunningNormscan{};
  return result;
}

RunOutput runNormscan(const TempDir& dir, const std::vector<std::string>& args, const Env& env) {
  RunningNormscan run = startNormscan(dir, args, env);
  return finishNormscan(run);
}

RunOutput runNormscanUnder(const Launcher& launcher, const TempDir& dir,
                           const std::vector<std::string>& args, const Env& env) {
  RunningNormscan run = startNormscanUnder(launcher, dir, args, env);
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

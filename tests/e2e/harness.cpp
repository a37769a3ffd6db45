#include "e2e/harness.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    argv.push_back(const_cast<char*>(NORMSCAN_BINARY));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(NORMSCAN_BINARY, argv.data());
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

}  // namespace normscan::test

/*
 * Forks a program with its standard output and error on two pipes, then drains both, reaps the
 * process and reports its texts, status and peak memory. startProgram hands back the pid and the
 * two read ends; from then on the caller holds them, until finishProgram reads them to their end
 * and resets the Running to its -1 values. So each start is paired with one finish, and runProgram
 * is just that pair with no time limit.
 */
#include "runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

namespace normscan::test {

Running startProgram(const std::string& binary, const TempDir& dir,
                     const std::vector<std::string>& args, const Env& env,
                     const Launcher& launcher) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> argvText = launcher;
  argvText.push_back(binary);
  argvText.insert(argvText.end(), args.begin(), args.end());
  // The pointers point into argvText's strings, so argvText must not change from here to execve.
  std::vector<char*> argv;
  for (std::string& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The environment: this process's, NORMSCAN_LOCK_FILE, then env, a later
  // setting of a name replacing an earlier one.
  Env settings = {{"NORMSCAN_LOCK_FILE", dir.file("lock")}};
  settings.insert(settings.end(), env.begin(), env.end());
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) envText.emplace_back(*entry);
  for (const auto& [name, value] : settings) {
    const std::string prefix = name + "=";
    // The = belongs to the prefix, so that setting A leaves AB=1 alone.
    std::erase_if(envText, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    envText.push_back(prefix + value);
  }
  std::vector<char*> envp;
  for (std::string& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int outFds[2];
  int errFds[2];
  if (pipe(outFds) != 0 || pipe(errFds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(outFds[1], STDOUT_FILENO);
    dup2(errFds[1], STDERR_FILENO);
    for (const int fd : {outFds[0], outFds[1], errFds[0], errFds[1]}) close(fd);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    // execve searches no PATH, and a relative path is resolved in dir, after the chdir.
    execve(argvText.front().c_str(), argv.data(), envp.data());
    // _exit leaves the parent's copied stdio buffers unflushed; a failed start shows as status
    // 127, not as an exception.
    _exit(127);
  }
  // While the parent held a write end, its own reads would never see the end of the stream.
  close(outFds[1]);
  close(errFds[1]);
  return Running{pid, outFds[0], errFds[0]};
}

RunOutput finishProgram(Running& run, int timeoutMs) {
  RunOutput result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const auto late = [&] { return timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline; };
  bool killed = false;
  const auto killIfLate = [&] {
    if (!killed && late()) {
      kill(run.pid, SIGKILL);
      killed = true;
    }
  };
  // Both streams at once, so that neither pipe fills while the other is read.
  pollfd fds[2] = {{run.outFd, POLLIN, 0}, {run.errFd, POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  char buffer[65536];
  // A stream the caller closed early is not counted, and poll skips its negative descriptor.
  int open = (run.outFd >= 0 ? 1 : 0) + (run.errFd >= 0 ? 1 : 0);
  while (open > 0) {
    // With a limit, poll wakes every 20 ms so that a silent process is still checked against the
    // deadline.
    const int ready = poll(fds, 2, timeoutMs >= 0 ? 20 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    killIfLate();
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // A hangup also leads here: read returns what is left in the pipe, then 0.
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        texts[i]->append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    // A process may close its output and run on, so the deadline is still checked here; once it is
    // killed, or with no limit, the wait can block.
    const pid_t done = wait4(run.pid, &status, timeoutMs >= 0 && !killed ? WNOHANG : 0, &usage);
    if (done == run.pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      killIfLate();
      usleep(2000);
    }
  }
  // A process killed by SIGKILL, signal 9, reports 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.peakKb = usage.ru_maxrss;
  run = Running{};
  return result;
}

RunOutput runProgram(const std::string& binary, const TempDir& dir,
                     const std::vector<std::string>& args, const Env& env,
                     const Launcher& launcher) {
  Running run = startProgram(binary, dir, args, env, launcher);
  return finishProgram(run);
}

}  // namespace normscan::test

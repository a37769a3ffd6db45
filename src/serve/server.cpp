#include "serve/server.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/commands.hpp"
#include "serve/json.hpp"
#include "serve/page.hpp"

extern char** environ;

namespace normscan {

namespace {

namespace fs = std::filesystem;

// Hex of `bytes` bytes from the OS's random source.
std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
    got += static_cast<std::size_t>(n);
  }
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : raw) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// Equal strings, in a time that depends on their lengths alone.
bool sameSecret(const std::string& given, const std::string& secret) {
  unsigned char difference = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(secret[i] ^ (i < given.size() ? given[i] : 0));
  }
  return difference == 0;
}

bool isHexId(const std::string& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The commands a job may run.
bool isJobCommand(const std::string& command) {
  return command == "genorm" || command == "normfinder" || command == "bestkeeper" ||
         command == "deltact" || command == "all";
}

// Options the server sets itself (where results go, how the run reports),
// and the ones that name a file of the server's.
bool isServerOption(const std::string& key) {
  static const char* const keys[] = {
      "output",  "o", "report",  "timings", "format", "all",      "progress", "quiet",      "q",
      "verbose", "v", "threads", "memory",  "help",   "help-all", "version",  "groups-file"};
  return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

// The options of reading a table, the ones the page's read view takes to fix
// a misread upload.
bool isReadingOption(const std::string& key) {
  static const char* const keys[] = {
      "layout", "sample-column", "target-column", "value-column",    "group-column",
      "sep",    "skip",          "id-column",     "samples-in-rows", "decimal-comma"};
  return std::any_of(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; });
}

// The options of a request (its "options" part: a flat JSON object, with
// `command` taken out when `command` is given) as words of the command line,
// each one --key=value so that no value can become an option or an input;
// 0, or 400 and the message.
int optionWords(const httplib::Request& request, bool readingOnly, std::string* command,
                std::vector<std::string>& words, std::string& body) {
  std::map<std::string, std::string> options;
  if (request.has_file("options")) {
    std::string message;
    if (!parseFlatObject(request.get_file_value("options").content, options, message)) {
      return (body = "options: " + message), 400;
    }
  }
  if (command != nullptr) {
    *command = options.count("command") != 0 ? options["command"] : "";
    options.erase("command");
  }
  for (const auto& [key, value] : options) {
    const bool wellFormed = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!wellFormed || key.size() < 2 || isServerOption(key) ||
        (readingOnly && !isReadingOption(key))) {
      return (body = "options: \"" + key + "\" is not an option " +
                     (readingOnly ? "of reading a table" : "a job can set")),
             400;
    }
    if (value == "false") continue;
    words.push_back("--" + key + (value == "true" ? "" : "=" + value));
  }
  return 0;
}

// The command's own parser and checks on `normscan COMMAND WORDS...` (the
// inputs under `dir`): "", or the problem in its words.
std::string commandProblem(const std::string& command, const std::vector<std::string>& words,
                           const std::filesystem::path& dir) {
  std::vector<std::string> line{"normscan", command};
  for (const std::string& a : words) {
    line.push_back(a.rfind("inputs/", 0) == 0 ? (dir / a).string() : a);
  }
  std::vector<const char*> argv;
  for (const std::string& a : line) argv.push_back(a.c_str());
  const CommandLine parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  return parsed.action == CommandLine::Action::UsageError ? parsed.text
         : parsed.action == CommandLine::Action::Print    ? "options: help and version are not jobs"
                                                          : checkCommandOptions(parsed.options);
}

// The extension of a client's file name, with its dot, when it is letters
// and digits (the readers tell formats apart by it), else "": nothing else of
// the client's name is ever used.
std::string safeExtension(const std::string& clientName) {
  const auto dot = clientName.find_last_of('.');
  if (dot == std::string::npos) return "";
  const std::string extension = clientName.substr(dot + 1);
  const bool plain = !extension.empty() && extension.size() <= 8 &&
                     std::all_of(extension.begin(), extension.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0;
                     });
  return plain ? "." + extension : "";
}

// A file name the job may use for an upload: its place and the extension.
std::string uploadName(std::size_t index, const std::string& clientName) {
  return "input-" + std::to_string(index + 1) + safeExtension(clientName);
}

enum class JobState { Queued, Running, Done, Failed, Cancelled };

const char* stateName(JobState s) {
  switch (s) {
    case JobState::Queued:
      return "queued";
    case JobState::Running:
      return "running";
    case JobState::Done:
      return "done";
    case JobState::Failed:
      return "failed";
    default:
      return "cancelled";
  }
}

struct Job {
  std::string id;
  fs::path dir;
  std::string command;
  std::vector<std::string> arguments;  // after the command: inputs, then options
  JobState state = JobState::Queued;
  std::string step;      // what the running child does
  std::string progress;  // its last progress line
  std::string log;       // its summary and messages
  bool cancelRequested = false;
  pid_t child = -1;
  std::int64_t created = 0;  // seconds since the epoch
  std::int64_t finished = 0;
  std::uint64_t order = 0;  // the place in which the jobs of this server started running
};

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Escape sequences of the progress line left out.
std::string plainText(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\033') {
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

class Service {
 public:
  Service(ServeOptions options, std::string program)
      : options_(std::move(options)), program_(std::move(program)) {}

  void start() {
    load();
    for (int i = 0; i < options_.jobs; ++i) workers_.emplace_back([this] { work(); });
    sweeper_ = std::thread([this] { sweep(); });
  }

  // Ends the event streams (before the HTTP server stops: it waits for
  // them).
  void closeStreams() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      streamsClosed_ = true;
    }
    changed_.notify_all();
  }

  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      for (auto& [id, job] : jobs_) {
        if (job->child > 0) ::kill(job->child, SIGTERM);
      }
    }
    wake_.notify_all();
    sweepWake_.notify_all();
    for (std::thread& t : workers_) t.join();
    sweeper_.join();
  }

  // A job from its uploads and options, or an HTTP status and message.
  int create(const httplib::Request& request, std::string& body) {
    const std::vector<httplib::MultipartFormData> files = uploads(request);
    if (files.empty())
      return (body = "no table: send the table as the multipart field \"table\""), 400;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.size() >= static_cast<std::size_t>(options_.maxQueue)) {
        return (body = "the queue is full: " + std::to_string(queue_.size()) +
                       " jobs wait (--max-queue " + std::to_string(options_.maxQueue) +
                       "); try again when some have run"),
               429;
      }
    }
    if (const int full = roomFor(files, body); full != 0) return full;
    std::string command;
    std::vector<std::string> words;
    if (const int bad = optionWords(request, false, &command, words, body); bad != 0) return bad;
    if (!isJobCommand(command)) {
      return (body = "options: \"command\" must be genorm, normfinder, bestkeeper, deltact or all"),
             400;
    }
    auto job = std::make_shared<Job>();
    job->id = randomHex(16);
    job->dir = fs::path(options_.dataDir) / job->id;
    job->command = command;
    job->created = now();
    if (!store(files, *job)) return (body = "cannot store the upload"), 500;
    job->arguments.insert(job->arguments.end(), words.begin(), words.end());
    std::string sheet;
    if (!storeSheet(request, *job, sheet)) {
      fs::remove_all(job->dir);
      return (body = "cannot store the upload"), 500;
    }
    if (!sheet.empty()) job->arguments.push_back(sheet);
    if (std::string problem = commandProblem(command, job->arguments, job->dir); !problem.empty()) {
      fs::remove_all(job->dir);
      return (body = problem), 400;
    }
    save(*job);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      jobs_[job->id] = job;
      queue_.push_back(job->id);
    }
    wake_.notify_one();
    changed_.notify_all();
    body = "{\"id\":" + jsonString(job->id) + "}";
    return 201;
  }

  // What the commands read from the uploads, before a job: the summary of
  // `normscan table` and the samples' names.
  int read(const httplib::Request& request, std::string& body) {
    const std::vector<httplib::MultipartFormData> files = uploads(request);
    if (files.empty())
      return (body = "no table: send the table as the multipart field \"table\""), 400;
    if (const int full = roomFor(files, body); full != 0) return full;
    std::vector<std::string> words;
    if (const int bad = optionWords(request, true, nullptr, words, body); bad != 0) return bad;
    Job scratch;
    scratch.dir = fs::path(options_.dataDir) / ("read-" + randomHex(16));
    if (!store(files, scratch)) return (body = "cannot store the upload"), 500;
    scratch.arguments.insert(scratch.arguments.end(), words.begin(), words.end());
    std::string sheet;
    std::string problem = storeSheet(request, scratch, sheet) ? "" : "cannot store the upload";
    if (problem.empty()) problem = commandProblem(kTableCommand, scratch.arguments, scratch.dir);
    if (!problem.empty()) {
      std::error_code ignored;
      fs::remove_all(scratch.dir, ignored);
      return (body = problem), 400;
    }
    std::vector<std::string> argv{"normscan", kTableCommand};
    argv.insert(argv.end(), scratch.arguments.begin(), scratch.arguments.end());
    argv.insert(argv.end(), {"-o", "table.tsv"});
    int status = run(scratch, argv);
    // The groups of a column or a sheet as NormFinder takes them (its
    // summary's line), or its refusal, from a run on the single genes.
    std::string groups;
    const bool column = std::any_of(words.begin(), words.end(), [](const std::string& w) {
      return w.rfind("--group-column=", 0) == 0;
    });
    if (status == 0 && (column || !sheet.empty())) {
      Job check;
      check.dir = scratch.dir;
      std::vector<std::string> line{"normscan", "normfinder"};
      line.insert(line.end(), scratch.arguments.begin(), scratch.arguments.end());
      if (!sheet.empty()) line.push_back(sheet);
      line.insert(line.end(), {"--size", "1", "--top", "1", "-o", "/dev/null"});
      status = run(check, line);
      std::istringstream lines(check.log);
      for (std::string text; std::getline(lines, text);) {
        if (text.rfind("  groups    ", 0) == 0) groups = text.substr(12);
        if (status != 0 && text.rfind("normscan: ", 0) == 0) scratch.log += text + "\n";
      }
    }
    std::string samples = "[";
    if (status == 0) {
      std::ifstream in(scratch.dir / "table.tsv");
      std::string header;
      std::getline(in, header);
      std::size_t tab = header.find('\t');
      bool first = true;
      while (tab != std::string::npos) {
        const std::size_t next = header.find('\t', tab + 1);
        samples += (first ? "" : ",") + jsonString(header.substr(tab + 1, next - tab - 1));
        first = false;
        tab = next;
      }
    }
    std::error_code ignored;
    fs::remove_all(scratch.dir, ignored);
    body = "{\"ok\":" + std::string(status == 0 ? "true" : "false") +
           ",\"log\":" + jsonString(scratch.log) + ",\"groups\":" + jsonString(groups) +
           ",\"samples\":" + samples + "]}";
    return 200;
  }

  // The job's status once it differs from `last`, waiting up to `wait` for
  // a change; "" when it did not change. false: no such job, or the
  // streams are closed. `finished`: the job will not change again.
  bool next(const std::string& id, const std::string& last, std::chrono::seconds wait,
            std::string& body, bool& finished) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto found = jobs_.find(id);
      if (streamsClosed_ || found == jobs_.end()) return false;
      const Job& job = *found->second;
      finished = job.state != JobState::Queued && job.state != JobState::Running;
      body = describe(job);
      if (body != last) return true;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        body.clear();
        return true;
      }
    }
  }

  bool status(const std::string& id, std::string& body) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return false;
    body = describe(*found->second);
    return true;
  }

  std::string list() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<Job>> all;
    for (const auto& [id, job] : jobs_) all.push_back(job);
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a->created != b->created ? a->created < b->created : a->id < b->id;
    });
    std::string body = "[";
    for (std::size_t i = 0; i < all.size(); ++i) body += (i ? "," : "") + describe(*all[i]);
    return body + "]";
  }

  // false: no such job.
  bool cancel(const std::string& id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end()) return false;
    Job& job = *found->second;
    if (job.state == JobState::Queued) {
      queue_.erase(std::remove(queue_.begin(), queue_.end(), id), queue_.end());
      finish(job, JobState::Cancelled);
    } else if (job.state == JobState::Running) {
      job.cancelRequested = true;
      if (job.child > 0) ::kill(job.child, SIGTERM);
    }
    return true;
  }

  // The path of a finished job's result file, or "".
  fs::path result(const std::string& id, const std::string& file) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = jobs_.find(id);
    if (found == jobs_.end() || found->second->state != JobState::Done) return {};
    const fs::path path = found->second->dir / file;
    return fs::is_regular_file(path) ? path : fs::path();
  }

 private:
  static std::vector<httplib::MultipartFormData> uploads(const httplib::Request& request) {
    std::vector<httplib::MultipartFormData> files;
    const auto tables = request.files.equal_range("table");
    for (auto it = tables.first; it != tables.second; ++it) files.push_back(it->second);
    return files;
  }

  // The upload "groups", a groups sheet, stored beside the tables; `word` the
  // option that names it, or "" without one. false when it cannot be written.
  static bool storeSheet(const httplib::Request& request, const Job& job, std::string& word) {
    word.clear();
    if (!request.has_file("groups")) return true;
    const httplib::MultipartFormData& sheet = request.get_file_value("groups");
    const std::string name = "groups" + safeExtension(sheet.filename);
    std::ofstream out(job.dir / "inputs" / name, std::ios::binary);
    out.write(sheet.content.data(), static_cast<std::streamsize>(sheet.content.size()));
    if (!out) return false;
    word = "--groups-file=inputs/" + name;
    return true;
  }

  // 0 when the uploads fit under --max-disk beside what the data folder
  // holds; else 507 and the message.
  int roomFor(const std::vector<httplib::MultipartFormData>& files, std::string& body) const {
    double bytes = 0.0;
    for (const auto& file : files) bytes += static_cast<double>(file.content.size());
    std::error_code error;
    for (fs::recursive_directory_iterator it(options_.dataDir, error), end; !error && it != end;
         it.increment(error)) {
      std::error_code ignored;
      if (it->is_regular_file(ignored)) bytes += static_cast<double>(it->file_size(ignored));
    }
    const double limit = options_.maxDiskMb * 1024.0 * 1024.0;
    if (bytes <= limit) return 0;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the server's data folder is full (--max-disk %g MB): no new uploads until "
                  "finished jobs are removed",
                  options_.maxDiskMb);
    body = text;
    return 507;
  }

  // The uploads in the job's inputs/, named by their place; false (and the
  // folder removed) when they cannot be written.
  static bool store(const std::vector<httplib::MultipartFormData>& files, Job& job) {
    std::error_code error;
    fs::create_directories(job.dir / "inputs", error);
    for (std::size_t i = 0; i < files.size() && !error; ++i) {
      const std::string name = uploadName(i, files[i].filename);
      std::ofstream out(job.dir / "inputs" / name, std::ios::binary);
      out.write(files[i].content.data(), static_cast<std::streamsize>(files[i].content.size()));
      if (!out) break;
      job.arguments.push_back("inputs/" + name);
    }
    if (job.arguments.size() == files.size() && !error) return true;
    fs::remove_all(job.dir, error);
    return false;
  }

  std::string describe(const Job& job) const {
    std::string text =
        "{\"id\":" + jsonString(job.id) + ",\"command\":" + jsonString(job.command) +
        ",\"state\":" + jsonString(stateName(job.state)) + ",\"step\":" + jsonString(job.step) +
        ",\"progress\":" + jsonString(job.progress) + ",\"log\":" + jsonString(job.log) +
        ",\"created\":" + std::to_string(job.created) +
        ",\"finished\":" + std::to_string(job.finished) + ",\"order\":" + std::to_string(job.order);
    if (job.state == JobState::Queued) {
      const auto place = std::find(queue_.begin(), queue_.end(), job.id);
      text += ",\"place\":" + std::to_string(place - queue_.begin() + 1);
    }
    text += ",\"arguments\":[";
    for (std::size_t i = 0; i < job.arguments.size(); ++i) {
      text += (i ? "," : "") + jsonString(job.arguments[i]);
    }
    return text + "]}";
  }

  // Called with the lock held.
  void finish(Job& job, JobState state) {
    job.state = state;
    job.finished = now();
    job.progress.clear();
    job.step.clear();
    save(job);
    changed_.notify_all();
  }

  void save(const Job& job) const {
    std::ofstream out(job.dir / "job.txt");
    out << "state " << stateName(job.state) << "\ncommand " << job.command << "\ncreated "
        << job.created << "\nfinished " << job.finished << "\n";
    for (const std::string& a : job.arguments) out << "argument " << a << "\n";
    std::ofstream(job.dir / "log.txt") << job.log;
  }

  // The finished jobs a previous server left in the data folder; one it was
  // running or had queued is failed, as its run did not end.
  void load() {
    for (const auto& entry : fs::directory_iterator(options_.dataDir)) {
      const std::string id = entry.path().filename().string();
      // The scratch folder of a read that a previous server did not end.
      if (entry.is_directory() && id.rfind("read-", 0) == 0) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
        continue;
      }
      if (!entry.is_directory() || !isHexId(id)) continue;
      std::ifstream in(entry.path() / "job.txt");
      if (!in) continue;
      auto job = std::make_shared<Job>();
      job->id = id;
      job->dir = entry.path();
      std::string line;
      std::string state;
      while (std::getline(in, line)) {
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "state") state = value;
        if (key == "command") job->command = value;
        if (key == "created") job->created = std::atoll(value.c_str());
        if (key == "finished") job->finished = std::atoll(value.c_str());
        if (key == "argument") job->arguments.push_back(value);
      }
      std::ifstream logFile(entry.path() / "log.txt");
      job->log.assign(std::istreambuf_iterator<char>(logFile), {});
      job->state = state == "done"        ? JobState::Done
                   : state == "cancelled" ? JobState::Cancelled
                                          : JobState::Failed;
      if (state != "done" && state != "cancelled" && state != "failed") {
        job->log += "normscan: error: the server stopped before the job finished\n";
        job->finished = now();
        save(*job);
      }
      jobs_[id] = job;
    }
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const std::shared_ptr<Job> job = jobs_[queue_.front()];
      queue_.pop_front();
      job->state = JobState::Running;
      job->order = ++started_;
      save(*job);
      changed_.notify_all();
      // One run writes every format, each file by its extension, and the
      // report.
      job->step = job->command;
      std::vector<std::string> argv{"normscan", job->command};
      argv.insert(argv.end(), job->arguments.begin(), job->arguments.end());
      argv.insert(argv.end(), {"-o", "results.tsv", "-o", "results.csv", "-o", "results.json",
                               "--report", "report.html", "--progress"});
      lock.unlock();
      const int status = run(*job, argv);
      lock.lock();
      finish(*job, job->cancelRequested ? JobState::Cancelled
                   : stopping_          ? JobState::Failed
                   : status != 0        ? JobState::Failed
                                        : JobState::Done);
    }
  }

  // Runs the program in the job's folder; its standard error becomes the
  // job's log and progress.
  int run(Job& job, const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, job.dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    std::unique_lock<std::mutex> lock(mutex_);
    const int spawned =
        ::posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
      ::close(pipeEnds[0]);
      job.log += std::string("normscan: error: cannot start the program: ") +
                 std::strerror(spawned) + "\n";
      return -1;
    }
    job.child = pid;
    if (job.cancelRequested || stopping_) ::kill(pid, SIGTERM);
    lock.unlock();
    std::string line;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const std::lock_guard<std::mutex> guard(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\r' || c == '\n') {
          const std::string text = plainText(line);
          if (c == '\r' && !text.empty()) job.progress = text;
          if (c == '\n') job.log += text + "\n";
          line.clear();
        } else if (line.size() < 4096) {
          line += c;
        }
      }
      changed_.notify_all();
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    lock.lock();
    job.child = -1;
    job.progress.clear();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Removes the jobs finished longer ago than --keep-hours.
  void sweep() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      const std::int64_t limit = now() - static_cast<std::int64_t>(options_.keepHours * 3600);
      for (auto it = jobs_.begin(); it != jobs_.end();) {
        const Job& job = *it->second;
        const bool over =
            job.state != JobState::Queued && job.state != JobState::Running && job.finished < limit;
        if (over) {
          std::error_code ignored;
          fs::remove_all(job.dir, ignored);
          it = jobs_.erase(it);
        } else {
          ++it;
        }
      }
      sweepWake_.wait_for(lock, std::chrono::seconds(10), [this] { return stopping_; });
    }
  }

  ServeOptions options_;
  std::string program_;
  std::mutex mutex_;
  std::condition_variable wake_;       // the workers: a job is queued
  std::condition_variable sweepWake_;  // the sweeper: the server stops
  std::condition_variable changed_;    // the event streams: a job changed
  bool stopping_ = false;
  bool streamsClosed_ = false;
  std::uint64_t started_ = 0;
  std::map<std::string, std::shared_ptr<Job>> jobs_;
  std::deque<std::string> queue_;
  std::vector<std::thread> workers_;
  std::thread sweeper_;
};

void sendError(httplib::Response& response, int status, const std::string& message) {
  response.status = status;
  response.set_content("{\"error\":" + jsonString(message) + "}", "application/json");
}

int serve(const ServeOptions& given) {
  ServeOptions options = given;
  bool temporary = false;
  std::error_code error;
  if (options.dataDir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "normscan-serve-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "normscan: error: cannot make a temporary folder: %s\n",
                   std::strerror(errno));
      return 1;
    }
    options.dataDir = pattern;
    temporary = true;
  } else if (!fs::create_directories(options.dataDir, error) && error) {
    std::fprintf(stderr, "normscan: error: %s: %s\n", options.dataDir.c_str(),
                 error.message().c_str());
    return 1;
  }
  std::string program(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
  if (length <= 0) return 1;
  program.resize(static_cast<std::size_t>(length));

  // Signals are taken by one thread, which stops the server; every other
  // thread, started below, inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const std::string token = randomHex(24);
  Service service(options, program);
  service.start();
  httplib::Server server;
  // Each open event stream holds a request thread while its job lasts: more
  // than the library's default (the cores less one, at least 8), so that a
  // few pages following jobs leave threads for every other request.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_payload_max_length(static_cast<std::size_t>(options.maxUploadMb * 1024 * 1024));
  server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    std::string presented = request.get_param_value("token");
    const std::string authorization = request.get_header_value("Authorization");
    if (authorization.rfind("Bearer ", 0) == 0) presented = authorization.substr(7);
    if (sameSecret(presented, token)) return httplib::Server::HandlerResponse::Unhandled;
    sendError(response, 401,
              "the access token is missing or wrong: open the address the server printed");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([&](const httplib::Request&, httplib::Response& response) {
    if (response.status == 413) {
      char limit[64];
      std::snprintf(limit, sizeof limit, "%g", options.maxUploadMb);
      sendError(response, 413,
                std::string("the upload is larger than the server takes (--max-upload ") + limit +
                    " MB)");
    } else if (response.body.empty()) {
      sendError(response, response.status,
                response.status == 404 ? "not found"
                : response.status == 400
                    ? "bad request (a POST needs a body or Content-Length: 0, as curl -d '' sends)"
                    : "HTTP error " + std::to_string(response.status));
    }
  });
  server.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; script-src 'unsafe-inline'; style-src "
                        "'unsafe-inline'; img-src 'self' data:; frame-src 'self'");
    response.set_content(kPageHtml, "text/html; charset=utf-8");
  });
  server.Post("/api/jobs", [&](const httplib::Request& request, httplib::Response& response) {
    std::string body;
    const int status = service.create(request, body);
    if (status != 201) return sendError(response, status, body);
    response.status = status;
    response.set_content(body, "application/json");
  });
  server.Post("/api/read", [&](const httplib::Request& request, httplib::Response& response) {
    std::string body;
    const int status = service.read(request, body);
    if (status != 200) return sendError(response, status, body);
    response.set_content(body, "application/json");
  });
  server.Get("/api/jobs", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(service.list(), "application/json");
  });
  server.Get(R"(/api/jobs/([0-9a-f]{32}))",
             [&](const httplib::Request& request, httplib::Response& response) {
               std::string body;
               if (!service.status(request.matches[1], body)) {
                 return sendError(response, 404, "no such job");
               }
               response.set_content(body, "application/json");
             });
  // The job's status as server-sent events: one `data:` line of the status
  // JSON at once and at every change, a comment every 15 s to keep the
  // connection open; the stream ends after the job finished.
  server.Get(R"(/api/jobs/([0-9a-f]{32})/events)", [&](const httplib::Request& request,
                                                       httplib::Response& response) {
    std::string now;
    bool over = false;
    const std::string id = request.matches[1];
    if (!service.next(id, "", std::chrono::seconds(0), now, over)) {
      return sendError(response, 404, "no such job");
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [&service, id, last = std::string()](std::size_t, httplib::DataSink& sink) mutable {
          std::string body;
          bool finished = false;
          if (!service.next(id, last, std::chrono::seconds(15), body, finished)) {
            sink.done();
            return true;
          }
          const std::string event = body.empty() ? ": waiting\n\n" : "data: " + body + "\n\n";
          if (!sink.write(event.data(), event.size())) return false;
          if (!body.empty()) last = body;
          if (finished && !body.empty()) sink.done();
          return true;
        });
  });
  server.Post(R"(/api/jobs/([0-9a-f]{32})/cancel)",
              [&](const httplib::Request& request, httplib::Response& response) {
                if (!service.cancel(request.matches[1])) {
                  return sendError(response, 404, "no such job");
                }
                std::string body;
                service.status(request.matches[1], body);
                response.set_content(body, "application/json");
              });
  server.Get(R"(/api/jobs/([0-9a-f]{32})/results\.(tsv|csv|json|html))",
             [&](const httplib::Request& request, httplib::Response& response) {
               const std::string format = request.matches[2];
               const std::string file = format == "html" ? "report.html" : "results." + format;
               const fs::path path = service.result(request.matches[1], file);
               if (path.empty()) return sendError(response, 404, "no such result (yet)");
               std::ifstream in(path, std::ios::binary);
               std::string bytes((std::istreambuf_iterator<char>(in)), {});
               const char* type = format == "html"   ? "text/html; charset=utf-8"
                                  : format == "json" ? "application/json"
                                  : format == "csv"  ? "text/csv"
                                                     : "text/tab-separated-values";
               if (request.has_param("download")) {
                 response.set_header("Content-Disposition",
                                     "attachment; filename=\"normscan-" + file + "\"");
               }
               response.set_content(bytes, type);
             });

  // Port 0: any free port, the one printed.
  if (options.port == 0) options.port = server.bind_to_any_port(options.host);
  if (options.port <= 0 || (given.port != 0 && !server.bind_to_port(options.host, options.port))) {
    std::fprintf(stderr, "normscan: error: cannot listen on %s port %d\n", options.host.c_str(),
                 options.port);
    service.stop();
    if (temporary) fs::remove_all(options.dataDir, error);
    return 1;
  }
  const bool loopback =
      options.host == "127.0.0.1" || options.host == "localhost" || options.host == "::1";
  if (!loopback) {
    std::printf("normscan: serving on %s: the page is reachable from the network\n",
                options.host.c_str());
  }
  std::printf("normscan: open http://%s:%d/?token=%s\n", options.host.c_str(), options.port,
              token.c_str());
  std::printf("normscan: jobs in %s%s\n", options.dataDir.c_str(),
              temporary ? " (removed at exit)" : "");
  std::fflush(stdout);

  std::thread listener([&] { server.listen_after_bind(); });
  int caught = 0;
  sigwait(&signals, &caught);
  service.closeStreams();
  server.stop();
  listener.join();
  service.stop();
  if (temporary) fs::remove_all(options.dataDir, error);
  return 0;
}

}  // namespace

int runServeCommandLine(int argc, const char* const* argv) {
  ServeOptions options;
  CLI::App app("Serves the web page and HTTP API of normscan (loopback unless --host)",
               "normscan serve");
  app.add_option("--host", options.host, "The address to listen on (0.0.0.0: the network)")
      ->capture_default_str();
  app.add_option("--port", options.port, "The port (0: any free one)")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--jobs", options.jobs, "Jobs running at once, each with every core")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  app.add_option("--max-upload", options.maxUploadMb, "The largest upload in MB")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  app.add_option("--data-dir", options.dataDir,
                 "The jobs' folder, kept across restarts (default: a temporary one)");
  app.add_option("--keep-hours", options.keepHours, "Finished jobs are removed after this")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.add_option("--max-queue", options.maxQueue, "Jobs waiting at most; more are refused (429)")
      ->check(CLI::Range(1, 1'000'000))
      ->capture_default_str();
  app.add_option("--max-disk", options.maxDiskMb,
                 "The data folder's size in MB beyond which uploads are refused (507)")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  try {
    app.parse(argc - 1, argv + 1);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    // A usage error: one line and status 2, as the other commands.
    std::fprintf(stderr, "normscan: serve: %s\n", e.what());
    return 2;
  }
  return serve(options);
}

}  // namespace normscan

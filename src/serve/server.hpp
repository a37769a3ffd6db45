// `normscan serve`: the commands for people behind a web page and an HTTP
// API on one machine. Every job runs the program itself as a child process
// (the command as a user would type it, in the job's own folder), so a
// job's results are the command's output byte for byte, a job is cancelled
// with a signal and a failing job cannot take the server down.
#pragma once

#include <string>

namespace normscan {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  int jobs = 1;               // jobs running at once
  double maxUploadMb = 50.0;  // one request's body
  std::string dataDir;        // "": a temporary folder removed at exit
  double keepHours = 24.0;    // finished jobs are removed after this
  int maxQueue = 100;         // jobs waiting at most; more are refused
  double maxDiskMb = 2048.0;  // the data folder's size beyond which uploads are refused
};

// Parses `normscan serve ...` (argv[1] is "serve"); returns the exit status
// of the server, or of the usage error.
int runServeCommandLine(int argc, const char* const* argv);

}  // namespace normscan

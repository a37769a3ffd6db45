#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/commands.hpp"
#include "app/pipeline.hpp"
#include "cli/commands.hpp"
#include "cluster/transport.hpp"
#include "cluster/work.hpp"
#include "cluster/worker.hpp"
#include "serve/server.hpp"

namespace {

// OpenMP's idle threads spin by default, at every barrier and between
// parallel regions, for some milliseconds before they sleep: on a host
// where other work holds the cores, the spinning threads take the time the
// working ones need, and a run takes up to twice as long. Under the passive
// policy they sleep at once, which costs a wake-up (microseconds) per
// parallel region. GNU OpenMP reads its environment when its library is
// loaded, before main, from the environment the process started with (the
// C library's own start-up restores it after any change made earlier), so
// the program starts itself again with the policy set, from its
// pre-initialisers, which run before any library is initialised: only when
// the user has set neither the policy nor GNU OpenMP's spin count, and not
// at all when it cannot (the program then runs on as it is).
void sleepWhenIdle(int, char** argv, char** envp) {
  if (argv == nullptr || envp == nullptr) return;
  // The C library is not initialised yet: the environment is the array the
  // process was given.
  std::size_t count = 0;
  for (; envp[count] != nullptr; ++count) {
    if (std::strncmp(envp[count], "OMP_WAIT_POLICY=", 16) == 0 ||
        std::strncmp(envp[count], "GOMP_SPINCOUNT=", 15) == 0) {
      return;
    }
  }
  char** with = static_cast<char**>(std::malloc((count + 2) * sizeof(char*)));
  if (with == nullptr) return;
  std::memcpy(with, envp, count * sizeof(char*));
  static char passive[] = "OMP_WAIT_POLICY=passive";
  with[count] = passive;
  with[count + 1] = nullptr;
  execve("/proc/self/exe", argv, with);
  std::free(with);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*sleepWhenIdleEntry)(int, char**,
                                                                         char**) = &sleepWhenIdle;

}  // namespace

int main(int argc, char** argv) {
  if (!normscan::startCluster(&argc, &argv)) return 255;
  // Every rank but 0 of a cluster run scores what rank 0 hands out.
  const int status = normscan::clusterRank() != 0 ? normscan::serveClusterRank()
                     : argc >= 2 && std::string_view(argv[1]) == "serve"
                         ? normscan::runServeCommandLine(argc, argv)
                     : normscan::isServiceCommandLine(argc, argv)
                         ? normscan::runPositional(argc, argv)
                         : normscan::runCommandLine(argc, argv);
  normscan::releaseClusterRanks();
  normscan::stopCluster();
  return status;
}

#include <string_view>

#include "app/commands.hpp"
#include "app/pipeline.hpp"
#include "cli/commands.hpp"
#include "cluster/transport.hpp"
#include "cluster/work.hpp"
#include "cluster/worker.hpp"
#include "serve/server.hpp"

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

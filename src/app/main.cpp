#include "app/commands.hpp"
#include "app/pipeline.hpp"
#include "cli/commands.hpp"
#include "cluster/transport.hpp"
#include "cluster/work.hpp"

int main(int argc, char** argv) {
  if (!normscan::startCluster(&argc, &argv)) return 255;
  const int status = normscan::isServiceCommandLine(argc, argv)
                         ? normscan::runPositional(argc, argv)
                         : normscan::runCommandLine(argc, argv);
  normscan::releaseClusterRanks();
  normscan::stopCluster();
  return status;
}

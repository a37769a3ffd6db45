#include "app/commands.hpp"
#include "app/pipeline.hpp"
#include "cli/commands.hpp"

int main(int argc, char** argv) {
  if (normscan::isServiceCommandLine(argc, argv)) return normscan::runPositional(argc, argv);
  return normscan::runCommandLine(argc, argv);
}

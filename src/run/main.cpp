/*
 * Hands the arguments to runMain and returns its result as exit status.
 */
#include "run/run.hpp"

int main(int argc, char** argv) { return normscan::runMain(argc, argv); }

#include "app/pipeline.hpp"

int main(int argc, char** argv) { return normscan::runPositional(argc, argv); }

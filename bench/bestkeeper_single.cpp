// BestKeeper single-gene stage (k = 1) on a generated table: wall time of the
// whole driver (model, correlations, result file) and of its model part, and
// the process's peak resident memory.
//
//   bestkeeper_single [genes] [samples] [repeats]   (default 2000 200 5)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bestkeeper/model.hpp"
#include "run/drivers.hpp"
#include "run/params.hpp"
#include "table/genetable.hpp"

namespace {

double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  // Ct-like values: a gene level, a sample effect and noise.
  normscan::GeneTable table;
  table.genes = genes;
  table.samples = samples;
  std::mt19937 rng(20261222);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  std::uniform_real_distribution<float> level(18.0f, 32.0f);
  std::vector<float> sampleEffect(static_cast<std::size_t>(samples));
  for (float& e : sampleEffect) e = noise(rng);
  table.values.resize(static_cast<std::size_t>(genes) * samples);
  for (int g = 0; g < genes; ++g) {
    table.names.push_back("gene" + std::to_string(g));
    const float mu = level(rng);
    for (int s = 0; s < samples; ++s) {
      table.values[static_cast<std::size_t>(g) * samples + s] = mu + sampleEffect[s] + noise(rng);
    }
  }
  const double tableRss = peakRssMb();

  char path[] = "/tmp/bestkeeper_single-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  close(fd);
  normscan::RunParams params;
  params.ALGORITHM = 3;
  params.COMBINATION_LENGTH = 1;
  params.OUTPUT_FILE_NAME = path;
  params.MIRS = genes;
  params.SAMPLES = samples;
  params.METHOD = 1;

  double bestDriver = 1e300;
  double bestModel = 1e300;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    const normscan::bestkeeper::Model model = normscan::bestkeeper::buildModel(table, 1);
    bestModel = std::min(bestModel, msSince(start));
    if (model.genes != genes) return 1;

    start = std::chrono::steady_clock::now();
    if (normscan::mainBestKeeper(params, table, 0.0f) != normscan::DriverResult::Ok) {
      std::fprintf(stderr, "driver failed\n");
      return 1;
    }
    bestDriver = std::min(bestDriver, msSince(start));
  }
  std::remove(path);

  std::printf("BestKeeper k = 1, %d genes x %d samples, best of %d\n", genes, samples, repeats);
  std::printf("  driver (model + correlations + result file): %.3f ms\n", bestDriver);
  std::printf("  model only (conversion, means, index):       %.3f ms\n", bestModel);
  std::printf("  peak RSS: %.1f MB (%.1f MB after generating the table)\n", peakRssMb(), tableRss);
  return 0;
}

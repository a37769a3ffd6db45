// NormFinder single-gene stage (k = 1) on a generated table: wall time of the
// whole driver (conversion, groups, model, result file) and of the model fit
// alone, and the process's peak resident memory.
//
//   normfinder_single [genes] [samples] [groups] [repeats]   (default 2000 200 4 5)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "normfinder/model.hpp"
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
  const int groupCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

  // Ct-like values: a gene level, a group shift, a sample effect and noise.
  normscan::GeneTable table;
  table.genes = genes;
  table.samples = samples;
  std::mt19937 rng(20261222);
  std::normal_distribution<float> noise(0.0f, 0.5f);
  std::uniform_real_distribution<float> level(18.0f, 32.0f);
  std::vector<int> groups(static_cast<std::size_t>(samples));
  for (int s = 0; s < samples; ++s) groups[s] = 1 + (s * groupCount) / samples;
  std::vector<float> sampleEffect(static_cast<std::size_t>(samples));
  for (float& e : sampleEffect) e = noise(rng);
  table.values.resize(static_cast<std::size_t>(genes) * samples);
  for (int g = 0; g < genes; ++g) {
    table.names.push_back("miR-" + std::to_string(g));
    const float mu = level(rng);
    std::vector<float> shift(static_cast<std::size_t>(groupCount) + 1);
    for (float& v : shift) v = 0.3f * noise(rng);
    for (int s = 0; s < samples; ++s) {
      table.values[static_cast<std::size_t>(g) * samples + s] =
          mu + shift[groups[s]] + sampleEffect[s] + noise(rng);
    }
  }
  const double tableRss = peakRssMb();

  char path[] = "/tmp/normfinder_single-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  close(fd);
  normscan::RunParams params;
  params.ALGORITHM = 2;
  params.COMBINATION_LENGTH = 1;
  params.OUTPUT_FILE_NAME = path;
  params.MIRS = genes;
  params.SAMPLES = samples;
  params.METHOD = 1;
  params.groups = groups;

  double bestDriver = 1e300;
  double bestModel = 1e300;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    std::vector<int> renumbered, sizes;
    normscan::normfinder::renumberGroups(groups, renumbered, sizes);
    const normscan::normfinder::Model model =
        normscan::normfinder::fitModel(normscan::normfinder::convertExpression(table.values, 1),
                                       genes, samples, renumbered, sizes);
    bestModel = std::min(bestModel, msSince(start));
    if (model.genes != genes) return 1;

    start = std::chrono::steady_clock::now();
    if (normscan::mainNormFinder(params, table, 0.0f) != normscan::DriverResult::Ok) {
      std::fprintf(stderr, "driver failed\n");
      return 1;
    }
    bestDriver = std::min(bestDriver, msSince(start));
  }
  std::remove(path);

  std::printf("NormFinder k = 1, %d genes x %d samples, %d groups, best of %d\n", genes, samples,
              groupCount, repeats);
  std::printf("  driver (conversion + groups + model + result file): %.3f ms\n", bestDriver);
  std::printf("  model only (conversion, groups, fit):               %.3f ms\n", bestModel);
  std::printf("  peak RSS: %.1f MB (%.1f MB after generating the table)\n", peakRssMb(), tableRss);
  return 0;
}

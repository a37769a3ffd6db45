// Result-row throughput of the batch loop: formatting ("A + B + C\t<r>\t<s>\n")
// and writing, with a scoring step that costs next to nothing, so the figure
// is what the output side can sustain. Prints rows per second and peak RSS.
//
//   write_rows [genes] [k] [output path]     (defaults: 300 3 /tmp/...)
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "combinations/combinations.hpp"
#include "engine/batch_loop.hpp"
#include "results/all_rows.hpp"
#include "results/result_file.hpp"

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 300;
  const int k = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string path =
      argc > 3 ? argv[3] : "/tmp/normscan-write-rows-" + std::to_string(getpid()) + ".tsv";
  std::vector<std::string> names;
  for (int g = 0; g < genes; ++g) names.push_back("hsa-miR-" + std::to_string(100 + g) + "-5p");
  std::uint64_t combinations = 0;
  normscan::calculateCombinationNumber(genes, k, combinations);

  normscan::ScoringJob job;
  job.genes = genes;
  job.k = k;
  job.combinations = combinations;
  job.potentialBytes = 0;
  // Values of the kind real runs write: six significant digits.
  job.scoreRange = [](std::uint64_t first, std::size_t count, float* rankings, float* stabilities) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto rank = static_cast<float>(first + i);
      rankings[i] = 0.00333333f * static_cast<float>((first + i) % 300);
      stabilities[i] = 0.1f + rank * 1.0e-7f;
    }
  };

  const auto start = std::chrono::steady_clock::now();
  normscan::ResultFile out;
  out.open(path.c_str());
  bool ok = false;
  {
    normscan::AllRowsWriter writer(names, k, out, omp_get_max_threads());
    normscan::RowSink sink = writer.sink();
    ok = normscan::runBatches(job, 100000.0f, sink, {});
  }
  ok = out.close() && ok;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "rows %llu (C(%d, %d)), threads %d, %.3f s, %.2f million rows/s, peak RSS %.1f MB%s\n",
      static_cast<unsigned long long>(combinations), genes, k, omp_get_max_threads(), seconds,
      static_cast<double>(combinations) / seconds / 1e6,
      static_cast<double>(usage.ru_maxrss) / 1024.0, ok ? "" : " (write failed)");
  if (argc <= 3) unlink(path.c_str());
  return ok ? 0 : 1;
}

// BestKeeper single-gene stage (k = 1) on a generated table: wall time of the
// whole driver (model, correlations, result file) and of its model part, and
// the process's peak resident memory.
//
//   bestkeeper_single [genes] [samples] [repeats]   (default 2000 200 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.hpp"
#include "bestkeeper/job.hpp"
#include "bestkeeper/model.hpp"
#include "results/result_file.hpp"
#include "table/genetable.hpp"

using normscan::bench::msSince;
using normscan::bench::peakRssMb;

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;

  // Ct-like values: a gene level, a sample effect and noise.
  const normscan::GeneTable table = normscan::bench::geneTable(
      genes, samples, normscan::bench::ctValues(20261222, genes, samples), "gene");
  const double tableRss = peakRssMb();

  const std::string path = normscan::bench::tempFile("bestkeeper_single");
  if (path.empty()) return 1;

  double bestDriver = 1e300;
  double bestModel = 1e300;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    const normscan::bestkeeper::Model model =
        normscan::bestkeeper::buildModel(table, normscan::Scale::Ct);
    bestModel = std::min(bestModel, msSince(start));
    if (model.genes != genes) return 1;

    start = std::chrono::steady_clock::now();
    if (!normscan::bench::writeSingleRows(
            normscan::bestkeeper::buildJob(table, normscan::Scale::Ct, 1, genes).singles, table,
            path)) {
      std::fprintf(stderr, "writing the result file failed\n");
      return 1;
    }
    bestDriver = std::min(bestDriver, msSince(start));
  }
  std::remove(path.c_str());

  std::printf("BestKeeper k = 1, %d genes x %d samples, best of %d\n", genes, samples, repeats);
  std::printf("  job (model + correlations + result file):    %.3f ms\n", bestDriver);
  std::printf("  model only (conversion, means, index):       %.3f ms\n", bestModel);
  std::printf("  peak RSS: %.1f MB (%.1f MB after generating the table)\n", peakRssMb(), tableRss);
  return 0;
}

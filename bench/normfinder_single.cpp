// NormFinder single-gene stage (k = 1) on a generated table: wall time of the
// whole driver (conversion, groups, model, result file) and of the model fit
// alone, and the process's peak resident memory.
//
//   normfinder_single [genes] [samples] [groups] [repeats]   (default 2000 200 4 5)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "normfinder/job.hpp"
#include "normfinder/model.hpp"
#include "results/result_file.hpp"
#include "table/genetable.hpp"

using normscan::bench::msSince;
using normscan::bench::peakRssMb;

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  const int groupCount = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
  // At least one repeat must run, or the best times would stay at their 1e300 start.
  const int repeats = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

  // Ct-like values: a gene level, a group shift, a sample effect and noise.
  std::vector<int> groups(static_cast<std::size_t>(samples));
  // Splits the samples into consecutive runs labelled from 1. With 200 samples and 4 groups, s =
  // 49 gives 196 / 200 = 0, so label 1; s = 50 gives label 2 and s = 199 label 4.
  for (int s = 0; s < samples; ++s) groups[s] = 1 + (s * groupCount) / samples;
  const normscan::GeneTable table = normscan::bench::geneTable(
      genes, samples, normscan::bench::ctValues(20261222, genes, samples, groups, groupCount + 1),
      "miR-");
  // Read before any model is built. The peak never falls, so the gap to the final reading is what
  // the timed work added.
  const double tableRss = peakRssMb();

  const std::string path = normscan::bench::tempFile("normfinder_single");
  if (path.empty()) return 1;

  double bestDriver = 1e300;
  double bestModel = 1e300;
  for (int r = 0; r < repeats; ++r) {
    // The clock starts before the vectors exist, so their allocation counts towards the model time
    // in every repeat.
    auto start = std::chrono::steady_clock::now();
    std::vector<int> renumbered, sizes;
    normscan::normfinder::renumberGroups(groups, renumbered, sizes);
    const normscan::normfinder::Model model = normscan::normfinder::fitModel(
        normscan::normfinder::convertExpression(table.values, normscan::Scale::Ct), genes, samples,
        renumbered, sizes);
    bestModel = std::min(bestModel, msSince(start));
    // Sits between the two timed stretches, so it adds to neither.
    if (model.genes != genes) return 1;

    // The second stretch starts over from the table and the labels as first assigned, reusing
    // nothing from the model above. Each repeat writes to the same path.
    start = std::chrono::steady_clock::now();
    if (!normscan::bench::writeSingleRows(
            normscan::normfinder::buildJob(table, normscan::Scale::Ct, groups, 1, genes).singles,
            table, path)) {
      std::fprintf(stderr, "writing the result file failed\n");
      return 1;
    }
    // The two minima are kept separately and may come from different repeats, so their difference
    // is not the cost of one particular run.
    bestDriver = std::min(bestDriver, msSince(start));
  }
  std::remove(path.c_str());

  std::printf("NormFinder k = 1, %d genes x %d samples, %d groups, best of %d\n", genes, samples,
              groupCount, repeats);
  std::printf("  job (conversion + groups + model + result file):    %.3f ms\n", bestDriver);
  std::printf("  model only (conversion, groups, fit):               %.3f ms\n", bestModel);
  std::printf("  peak RSS: %.1f MB (%.1f MB after generating the table)\n", peakRssMb(), tableRss);
  return 0;
}

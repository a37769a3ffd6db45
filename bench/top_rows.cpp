// The N best of about 30 million combinations: k = 4 of 165 genes x 20
// samples (a miRNA table's size), each measure scored once into a sink that
// keeps nothing and once into the top-10 selection. The selection must cost
// little beside the scoring (within 1.2x) and keep memory small (the peak
// resident memory of this process is printed after the first selections,
// which run before anything else is scored).
#include "results/top_rows.hpp"

#include <omp.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "bestkeeper/job.hpp"
#include "engine/batch_loop.hpp"
#include "genorm/job.hpp"
#include "normfinder/job.hpp"

namespace {

using normscan::bench::peakRssMb;

double scoreInto(const normscan::ScoringJob& job, normscan::RowSink& sink) {
  const auto start = std::chrono::steady_clock::now();
  normscan::runBatches(job, 1024.0f, sink, {});
  return normscan::bench::secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 165;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 20;
  const int k = argc > 3 ? std::atoi(argv[3]) : 4;
  std::vector<int> groups(static_cast<std::size_t>(samples));
  for (int s = 0; s < samples; ++s) groups[static_cast<std::size_t>(s)] = s * 2 / samples;
  const normscan::GeneTable table = normscan::bench::geneTable(
      genes, samples, normscan::bench::ctValues(165, genes, samples, groups, 2), "hsa-miR-");
  std::uint64_t combinations = 0;
  normscan::calculateCombinationNumber(genes, k, combinations);
  std::printf("k = %d of %d genes x %d samples: %llu combinations, %d threads, load %s\n", k, genes,
              samples, static_cast<unsigned long long>(combinations), omp_get_max_threads(),
              normscan::bench::loadAverage().c_str());

  struct Measure {
    const char* name;
    normscan::ScoringJob job;
    std::shared_ptr<const void> keep;
    normscan::RowOrder order;
  };
  std::vector<Measure> measures;
  double rss = 0.0;
  {
    auto j = normscan::normfinder::buildJob(table, normscan::Scale::Ct, groups, k, combinations);
    measures.push_back({"NormFinder", j.combinations, j.scoring, normscan::RowOrder::ByStability});
  }
  {
    auto j = normscan::bestkeeper::buildJob(table, normscan::Scale::Ct, k, combinations);
    measures.push_back({"BestKeeper", j.combinations, j.scoring, normscan::RowOrder::ByStability});
  }
  {
    auto j = normscan::genorm::buildJob(table, normscan::Scale::Ct, k, combinations);
    measures.push_back(
        {"geNorm", j.combinations, j.scoring, normscan::RowOrder::ByRankingThenStability});
  }

  // Alternating runs, the best of three each, so that warming up and other
  // work on the machine weigh on both alike.
  std::vector<double> topSeconds(measures.size(), 1e300), bareSeconds(measures.size(), 1e300);
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < measures.size(); ++i) {
      normscan::TopRows top(10, measures[i].order, omp_get_max_threads());
      normscan::RowSink sink = top.sink();
      topSeconds[i] = std::min(topSeconds[i], scoreInto(measures[i].job, sink));
    }
    if (round == 0) rss = peakRssMb();
    for (std::size_t i = 0; i < measures.size(); ++i) {
      normscan::RowSink nothing;
      nothing.take = [](std::uint64_t, std::size_t, const float*, const float*) { return true; };
      nothing.settle = [] { return true; };
      bareSeconds[i] = std::min(bareSeconds[i], scoreInto(measures[i].job, nothing));
    }
  }
  std::printf("%-11s %12s %12s %8s\n", "measure", "no sink s", "top 10 s", "ratio");
  for (std::size_t i = 0; i < measures.size(); ++i) {
    std::printf("%-11s %12.3f %12.3f %8.2f\n", measures[i].name, bareSeconds[i], topSeconds[i],
                topSeconds[i] / bareSeconds[i]);
  }
  std::printf("peak RSS after the first three top-10 runs: %.1f MB\n", rss);
  return 0;
}

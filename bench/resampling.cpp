// The cost of resampling the samples: a run of a 200 x 50 Ct table with
// --fast --top 20 at k = 1 and k = 2, alone and with --bootstrap B, for
// each measure; the time of a resample against that of the run alone
// (each resample is a run of its own on a table of the drawn columns), and
// against a run on one such table of drawn columns read as a table of its
// own: what resampling adds to the scoring of a table with repeated samples.
//
// Usage: resampling [B, default 200] [threads, default all]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <random>
#include <string>
#include <vector>

#include "random_table.hpp"

namespace {

using namespace normscan;

double runMs(const Table& table, const SampleGroups& groups, const StudyRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  const StudyResult result = runStudy(table, groups, request);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (result.status != StudyStatus::Done) {
    std::fprintf(stderr, "resampling: %s\n", result.message.c_str());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int resamples = argc > 1 ? std::atoi(argv[1]) : 200;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
  const int genes = 200, samples = 50;
  std::mt19937 rng(4242);
  const std::vector<float> drawn = test::randomTable(rng, {.genes = genes, .samples = samples});
  std::vector<std::string> geneNames, sampleNames, labels;
  for (int g = 0; g < genes; ++g) geneNames.push_back("G" + std::to_string(g + 1));
  for (int s = 0; s < samples; ++s) {
    sampleNames.push_back("S" + std::to_string(s + 1));
    labels.push_back(s < samples / 2 ? "a" : "b");
  }
  Table table;
  TableError error;
  if (!tableFromMatrix(geneNames, sampleNames, std::vector<double>(drawn.begin(), drawn.end()), {},
                       Scale::Ct, table, error)) {
    std::fprintf(stderr, "resampling: %s\n", error.message.c_str());
    return 1;
  }
  const SampleGroups groups = groupsFromLabels(labels);
  // One bootstrap draw of the columns, within each half.
  Table drawnTable;
  {
    std::vector<int> columns;
    for (int s = 0; s < samples; ++s) {
      const int half = s < samples / 2 ? 0 : samples / 2;
      columns.push_back(half + static_cast<int>(rng() % static_cast<unsigned>(samples / 2)));
    }
    std::vector<double> values;
    for (int g = 0; g < genes; ++g) {
      for (const int c : columns) values.push_back(table.value(g, c));
    }
    if (!tableFromMatrix(geneNames, sampleNames, values, {}, Scale::Ct, drawnTable, error)) {
      std::fprintf(stderr, "resampling: %s\n", error.message.c_str());
      return 1;
    }
  }
  std::printf("%d x %d, --fast --top 20, B = %d, threads %s\n", genes, samples, resamples,
              threads == 0 ? "all" : std::to_string(threads).c_str());
  std::printf("%-11s %2s %10s %10s %12s %13s %15s\n", "measure", "k", "run ms", "drawn ms",
              "B runs ms", "resample/run", "resample/drawn");
  const Measure measures[] = {Measure::GeNorm, Measure::NormFinder, Measure::BestKeeper,
                              Measure::DeltaCt};
  const char* names[] = {"geNorm", "NormFinder", "BestKeeper", "delta-Ct"};
  for (int m = 0; m < 4; ++m) {
    for (const int k : {1, 2}) {
      StudyRequest request;
      request.measure = measures[m];
      request.kMin = request.kMax = k;
      request.fast = true;
      request.top = 20;
      request.threads = threads;
      const SampleGroups& by = measures[m] == Measure::NormFinder ? groups : SampleGroups{};
      runMs(table, by, request);  // warm up
      double alone = 0.0, onDrawn = 0.0;
      for (int i = 0; i < 20; ++i) {
        alone += runMs(table, by, request) / 20.0;
        onDrawn += runMs(drawnTable, by, request) / 20.0;
      }
      request.bootstrap = resamples;
      const double all = runMs(table, by, request);
      const double each = (all - alone) / resamples;
      std::printf("%-11s %2d %10.3f %10.3f %12.1f %13.2f %15.2f\n", names[m], k, alone, onDrawn,
                  all, each / alone, each / onDrawn);
    }
  }
  return 0;
}

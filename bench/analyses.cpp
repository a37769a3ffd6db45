// The analyses of the published measures (double precision): the
// single-gene analyses and the combined ranking of the four measures on
// 300 genes x 50 samples; the throughput of the delta-Ct and the published
// NormFinder pair scoring jobs (one thread portable and AVX2, all threads,
// and whole lists through the batch loop); and the published NormFinder
// pair search over the colon table of the shared data with its four
// groups, from reading the file to the best pair.
//
// Usage: analyses [seconds per rate, default 0.5]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "bestkeeper/statistics.hpp"
#include "combinations/combinations.hpp"
#include "combined/single_genes.hpp"
#include "deltact/job.hpp"
#include "deltact/model.hpp"
#include "engine/batch_loop.hpp"
#include "genorm/elimination.hpp"
#include "normfinder/model.hpp"
#include "normfinder/published.hpp"
#include "normfinder/published_job.hpp"
#include "numeric/scale.hpp"
#include "table/filter.hpp"
#include "table/reader.hpp"

namespace {

using namespace normscan;
using bench::msSince;

// The best of `repeats` runs of f, in milliseconds.
double bestMs(int repeats, const std::function<void()>& f) {
  // Starts above any real timing, so the first run replaces it; with repeats below 1 this value
  // itself would come back.
  double best = 1e300;
  for (int r = 0; r < repeats; ++r) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, msSince(start));
  }
  return best;
}

// A sink that keeps the best (lowest) stability of a whole list.
struct BestRow {
  // rank means something only once a row has scored below the starting 1e30; until then it stays
  // 0, which is also the rank of the first combination.
  std::uint64_t rank = 0;
  float stability = 1e30f;
  std::uint64_t rows = 0;
  // The returned sink captures this BestRow by pointer, so the object must stay in place and
  // outlive every use of the sink.
  RowSink sink() {
    RowSink s;
    s.take = [this](std::uint64_t first, std::size_t count, const float*, const float* st) {
      for (std::size_t i = 0; i < count; ++i) {
        // The strict comparison keeps the row delivered first when scores tie, and a NaN score is
        // passed over because it compares false.
        if (st[i] < stability) {
          stability = st[i];
          // first is the list rank of the batch's first row: with first = 2048 and i = 5 the row's
          // rank is 2053.
          rank = first + i;
        }
      }
      rows += count;
      return true;
    };
    s.settle = [] { return true; };
    return s;
  }
};

// Scores a job's whole list through the batch loop; milliseconds.
double wholeList(const ScoringJob& job, BestRow& best) {
  RowSink sink = best.sink();
  const auto start = std::chrono::steady_clock::now();
  runBatches(job, 1024.0f, sink, {});
  return msSince(start);
}

// Prints one line of rates for a range scorer. The SIMD level it sets is process-wide and stays in
// force on return: AVX2 when avx2 is true, portable otherwise. Code that runs afterwards and cares
// about the level must set it again.
void rates(const char* name, std::uint64_t combinations, double seconds, int threads, bool avx2,
           const std::function<void(std::uint64_t, std::size_t, float*, float*)>& scan) {
  // pathsAgree switches to the AVX2 level itself, so it is reached only when the caller says there
  // is an AVX2 path to compare.
  if (avx2 && !bench::pathsAgree(combinations, scan)) {
    std::printf("%s: portable and AVX2 results differ\n", name);
    std::exit(1);
  }
  setSimdLevelForTesting(SimdLevel::Portable);
  const double portable = bench::rangeRate(combinations, 1, seconds, scan);
  double one = 0.0, all = 0.0;
  if (avx2) {
    setSimdLevelForTesting(SimdLevel::Avx2);
    one = bench::rangeRate(combinations, 1, seconds, scan);
  }
  // Runs at whichever level was set last, so with avx2 false the all-threads figure is a portable
  // one.
  all = bench::rangeRate(combinations, threads, seconds, scan);
  // This text is exactly 12 characters, the width of its column below; a formatted rate takes 11
  // and is padded.
  char vector[32] = "no AVX2 loop";
  if (avx2) std::snprintf(vector, sizeof vector, "%9.3g/s", one);
  std::printf("  %-34s portable 1t %9.3g/s   avx2 1t %12s   all %2d threads %9.3g/s\n", name,
              portable, vector, threads, all);
}

std::string dataPath(const char* file) {
  // The environment variable wins whenever it is set; otherwise the path is built from the source
  // directory fixed at compile time.
  const char* dir = std::getenv("NORMSCAN_DATA_DIR");
  return (dir != nullptr ? std::string(dir)
                         : std::string(NORMSCAN_SOURCE_DIR) + "/../shared/data") +
         "/" + file;
}

}  // namespace

int main(int argc, char** argv) {
  // atof gives 0 for text that is not a number, so such an argument falls back to 0.5 just as zero
  // or a negative one does.
  const double seconds = argc > 1 && std::atof(argv[1]) > 0 ? std::atof(argv[1]) : 0.5;
  // Read once, before rates starts switching levels, so it records the level the program started
  // with.
  const bool avx2 = simdLevel() == SimdLevel::Avx2;
  const int threads = std::max(1, omp_get_max_threads());
  std::printf("analyses: %d threads, SIMD level %s; load average at start %s\n", threads,
              simdLevelName(simdLevel()), bench::loadAverage().c_str());

  // Ct-like values with a sample effect and a shift per group, two groups.
  const int genes = 300, samples = 50;
  std::vector<int> groups(samples);
  // Samples 0 to 24 form group 0 and 25 to 49 group 1. ctValues uses these numbers to index its
  // shifts, so they must stay below the 2 passed as its shift count.
  for (int s = 0; s < samples; ++s) groups[s] = s < samples / 2 ? 0 : 1;
  const GeneTable table =
      bench::geneTable(genes, samples, bench::ctValues(300050u, genes, samples, groups, 2), "g");
  // Converted outside the clock: the four single-method timings below start from y, while the
  // combined analysis is handed the table itself.
  const std::vector<double> y = log2Values(table.values.data(), table.values.size(), Scale::Ct);

  std::printf("\nsingle genes, %d genes x %d samples, two groups (best of 5, ms)\n", genes,
              samples);
  const int repeats = 5;
  // Storing one value of the result in the volatile sink keeps the compiler from dropping the
  // timed work; the other timings here do the same.
  std::printf("  geNorm elimination and V            %8.2f\n", bestMs(repeats, [&] {
                bench::sink = genorm::analyseGeNorm(y.data(), genes, samples).steps[0].v;
              }));
  std::printf("  NormFinder published fit            %8.2f\n", bestMs(repeats, [&] {
                bench::sink = normfinder::publishedDetails(
                                  normfinder::fitPublished(y.data(), genes, samples, groups))
                                  .stability[0];
              }));
  std::printf("  BestKeeper statistics               %8.2f\n", bestMs(repeats, [&] {
                bench::sink = bestkeeper::bestKeeperStatistics(y.data(), genes, samples).genes[0].r;
              }));
  std::printf("  delta-Ct mean deviations            %8.2f\n", bestMs(repeats, [&] {
                bench::sink = deltact::meanDeviations(y.data(), genes, samples)[0];
              }));
  for (const auto estimator :
       {combined::NormFinderEstimator::Service, combined::NormFinderEstimator::Published}) {
    combined::SingleGeneOptions options;
    options.estimator = estimator;
    // The padding evens out the two names (7 + 3 and 9 + 1 characters), so the times line up.
    std::printf(
        "  all four + combined rank (%s)%s%8.2f\n",
        estimator == combined::NormFinderEstimator::Service ? "service" : "published",
        estimator == combined::NormFinderEstimator::Service ? "   " : " ", bestMs(repeats, [&] {
          bench::sink =
              combined::analyseSingleGenes(table, Scale::Ct, groups, options).combined.combined[0];
        }));
  }

  std::printf("\ndelta-Ct combinations, %d x %d\n", genes, samples);
  for (const int k : {2, 3}) {
    std::uint64_t combinations = 0;
    // 300 genes give 44,850 pairs for k = 2 and 4,455,100 triples for k = 3.
    calculateCombinationNumber(genes, k, combinations);
    const DeltaCtJob job = deltact::buildJob(y.data(), genes, samples, k, combinations);
    char name[64];
    std::snprintf(name, sizeof name, "k = %d range scorer", k);
    rates(name, combinations, seconds, threads, avx2, job.combinations.scoreRange);
    // wholeList runs at the level in force, so it is set here rather than relying on what rates
    // left behind.
    setSimdLevelForTesting(avx2 ? SimdLevel::Avx2 : SimdLevel::Portable);
    BestRow best;
    const double ms = wholeList(job.combinations, best);
    std::printf("  k = %d whole list, batch loop: %llu combinations in %.1f ms (%.3g/s)\n", k,
                static_cast<unsigned long long>(best.rows), ms, 1e3 * best.rows / ms);
  }

  std::printf("\npublished NormFinder pairs, %d x %d\n", genes, samples);
  for (const bool oneGroup : {false, true}) {
    const std::vector<int> g = oneGroup ? std::vector<int>(samples, 0) : groups;
    const normfinder::PublishedPairJob job =
        normfinder::buildPublishedPairJob(normfinder::fitPublished(y.data(), genes, samples, g));
    // Passing false skips the comparison of paths and the one-thread AVX2 figure, and leaves the
    // portable level set for the whole-list run.
    rates(oneGroup ? "one group (refits), range scorer" : "two groups, range scorer",
          job.combinations.combinations, seconds, threads, false, job.combinations.scoreRange);
    BestRow best;
    const double ms = wholeList(job.combinations, best);
    std::printf("  whole list, batch loop: %llu pairs in %.2f ms\n",
                static_cast<unsigned long long>(best.rows), ms);
  }

  // The colon table: 13 genes (linear quantities), 40 samples in four
  // groups of ten.
  const std::string colon = dataPath("andersen2004_colon.tsv");
  std::printf("\npublished NormFinder pair search, %s, four groups\n", colon.c_str());
  std::vector<int> colonGroups(40);
  // Integer division: samples 0 to 9 give group 0, and 30 to 39 give group 3.
  for (int s = 0; s < 40; ++s) colonGroups[s] = s / 10;
  // These three live outside the search because the report after it reads the gene names, the best
  // pair and the rho values of the latest run.
  GeneTable colonTable;
  BestRow colonBest;
  std::vector<double> colonRho;
  // One complete run from file to best pair. It returns false when the file cannot be read or the
  // batch loop reports failure.
  const auto search = [&] {
    RawTable raw;
    if (readInputFile(colon.c_str(), 13, 40, raw) != ReadStatus::Ok) return false;
    colonTable = filterInputData(raw, 13, 40, Scale::Linear);
    const std::vector<double> logs =
        log2Values(colonTable.values.data(), colonTable.values.size(), Scale::Linear);
    // The gene count comes from the filtered table, not the 13 asked for when reading, so it
    // matches the rows in logs.
    normfinder::PublishedFit fit =
        normfinder::fitPublished(logs.data(), colonTable.genes, 40, colonGroups);
    // Copied before the next line moves fit into the job; afterwards fit must not be read.
    colonRho = fit.rho;
    const normfinder::PublishedPairJob job = normfinder::buildPublishedPairJob(std::move(fit));
    // The search runs 21 times, so the record starts afresh each time; otherwise rows would add up
    // over the runs, 78 pairs at a time for 13 genes.
    colonBest = BestRow{};
    RowSink sink = colonBest.sink();
    return runBatches(job.combinations, 1024.0f, sink, {});
  };
  // The first run is timed apart from the repeats, since it alone bears one-off costs such as a
  // file not yet cached.
  const auto cold = std::chrono::steady_clock::now();
  if (!search()) {
    std::printf("  skipped: the table is not there\n");
  } else {
    const double first = msSince(cold);
    const double best = bestMs(20, [&] { search(); });
    std::uint32_t pair[2];
    // Turns the list rank back into the two gene indices, which index both names and colonRho.
    unrankCombination(colonTable.genes, 2, colonBest.rank, pair);
    // A copy is sorted because colonRho has to stay in gene order for the lookup in place.
    std::vector<double> sorted = colonRho;
    std::sort(sorted.begin(), sorted.end());
    // A gene's place is 1 plus the number of genes with a strictly smaller rho, so ties share one:
    // among 0.1, 0.2, 0.2, 0.4 both middle genes are 2nd and the last is 4th.
    const auto place = [&](std::uint32_t g) {
      return static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), colonRho[g]) -
                              sorted.begin()) +
             1;
    };
    std::printf(
        "  read + filter + fit + %llu pairs: %.2f ms first run, %.2f ms best of 20\n"
        "  best pair %s + %s, score %.6g (single genes ranked %d and %d by rho)\n",
        static_cast<unsigned long long>(colonBest.rows), first, best,
        colonTable.names[pair[0]].c_str(), colonTable.names[pair[1]].c_str(), colonBest.stability,
        place(pair[0]), place(pair[1]));
  }
  std::printf("\nload average at end %s\n", bench::loadAverage().c_str());
  return 0;
}

// Single-gene geNorm (model and elimination) on a generated table: wall time
// and peak resident memory. Usage: genorm_single [genes [samples]]
// (default 2000 x 200).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_common.hpp"
#include "genorm/model.hpp"
#include "scales.hpp"

using normscan::Scale;
using normscan::bench::peakRssKb;
using normscan::bench::secondsSince;

int main(int argc, char** argv) {
  const int genes = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
  std::printf("genes %d, samples %d; peak RSS before the table %ld KB\n", genes, samples,
              peakRssKb());
  for (const Scale scale : normscan::test::kBothScales) {
    // The fixed seed, different for each scale, gives the same table on every run with the same
    // standard library, so timings of two builds compare like with like.
    std::mt19937 rng(12345u + 1 + normscan::test::scaleIndex(scale));
    std::uniform_real_distribution<float> level(scale == Scale::Ct ? 18.0f : 10.0f,
                                                scale == Scale::Ct ? 32.0f : 5000.0f);
    // Ct noise is in cycles and is added; linear noise is a fraction of the gene's level, so a
    // base of 100 with a draw of 0.1 gives 110.
    std::normal_distribution<float> noise(0.0f, scale == Scale::Ct ? 0.5f : 0.2f);
    std::vector<float> values(static_cast<std::size_t>(genes) * samples);
    for (int g = 0; g < genes; ++g) {
      const float base = level(rng);
      for (int s = 0; s < samples; ++s) {
        const float v = scale == Scale::Ct ? base + noise(rng) : base * (1.0f + noise(rng));
        // The floor of 1 keeps linear values positive for ratios and logarithms: base 10 with a
        // draw of -0.95 gives 0.5, stored as 1. Each gene's samples are contiguous.
        values[static_cast<std::size_t>(g) * samples + s] = v < 1.0f ? 1.0f : v;
      }
    }
    // The clock starts after the table is filled, so generating it is not timed.
    const auto start = std::chrono::steady_clock::now();
    const normscan::genorm::Model model =
        normscan::genorm::buildModel(values.data(), genes, samples, scale);
    const double modelSeconds = secondsSince(start);
    const auto eliminationStart = std::chrono::steady_clock::now();
    const std::vector<normscan::genorm::GeNormRow> rows =
        normscan::genorm::eliminateSingleGenes(model);
    const double eliminationSeconds = secondsSince(eliminationStart);
    // The total runs from the start of the model, and the peak covers the whole process so far, so
    // the second scale's figure cannot fall below the first's.
    std::printf(
        "%s: model %.3f s, elimination %.3f s, total %.3f s; peak RSS %ld KB; "
        "first row gene %u %g\n",
        normscan::test::scaleName(scale), modelSeconds, eliminationSeconds, secondsSince(start),
        peakRssKb(), rows.front().gene, rows.front().average);
  }
  return 0;
}

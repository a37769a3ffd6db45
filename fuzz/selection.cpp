// The N best rows of --fast on a small table, through the batch loop into
// a selection whose bound lets the jobs cut short what it cannot take: the
// same rows, bit for bit, as a full sort of every row scored in full; and
// every row scored under a bound is either the row scored in full or, like
// that row, strictly after the bound. For each measure, k = 2 and 3, on the
// portable and the AVX2 loops.
//
// Input: genes, samples and flags (scale, batch memory, N) from the first
// bytes, one byte a sample (ignored: the groups are fixed), then the table
// file, as for the run target.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/simd.hpp"
#include "check.hpp"
#include "combinations/combinations.hpp"
#include "engine/batch_loop.hpp"
#include "measures/build.hpp"
#include "results/top_rows.hpp"
#include "table/filter.hpp"
#include "table/reader.hpp"

namespace {

using namespace normscan;

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Strictly after the bound's row in its order (a row without a score after
// every row with one).
bool after(const RowBound& bound, float ranking, float stability) {
  if (hasNoScore(ScoredRow{0, ranking, stability}, bound.order)) return true;
  if (bound.order == RowOrder::ByRankingThenStability && ranking != bound.ranking) {
    return ranking > bound.ranking;
  }
  return stability > bound.stability;
}

void checkSelection(const BuiltJob& built, std::size_t top, float freeMb) {
  const ScoringJob& job = built.combinations;
  const std::size_t total = static_cast<std::size_t>(job.combinations);
  std::vector<float> rankings(total), stabilities(total);
  job.scoreRange(0, total, rankings.data(), stabilities.data());
  std::vector<ScoredRow> rows;
  for (std::size_t i = 0; i < total; ++i) rows.push_back({i, rankings[i], stabilities[i]});
  std::sort(rows.begin(), rows.end(),
            [&](const ScoredRow& a, const ScoredRow& b) { return betterRow(a, b, built.order); });

  TopRows selection(top, built.order, 1);
  RowSink sink = selection.sink();
  FUZZ_CHECK(runBatches(job, freeMb, sink, {}));
  const std::vector<ScoredRow> best = selection.best();
  FUZZ_CHECK(best.size() == std::min(top, total));
  for (std::size_t i = 0; i < best.size(); ++i) {
    FUZZ_CHECK(best[i].rank == rows[i].rank);
    FUZZ_CHECK(sameBits(best[i].ranking, rows[i].ranking));
    FUZZ_CHECK(sameBits(best[i].stability, rows[i].stability));
  }

  // The bound of a selection of N full with these rows.
  const ScoredRow& worst = rows[std::min(top, total) - 1];
  if (hasNoScore(worst, built.order)) return;
  const RowBound bound{true, built.order, worst.ranking, worst.stability};
  std::vector<float> r(total), s(total);
  job.scoreRangeBounded(0, total, r.data(), s.data(), bound);
  for (std::size_t i = 0; i < total; ++i) {
    if (sameBits(r[i], rankings[i]) && sameBits(s[i], stabilities[i])) continue;
    FUZZ_CHECK(after(bound, r[i], s[i]));
    FUZZ_CHECK(after(bound, rankings[i], stabilities[i]));
  }
}

constexpr std::size_t kTop[] = {1, 3, 10, 40};
constexpr float kFreeMb[] = {0.0001f, 0.001f, 0.01f, 1024.0f};  // from many batches to one

}  // namespace

// One thread takes every piece of a slice in turn, so that a piece after
// the first is scored under the bound of the heap the earlier ones filled.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  omp_set_num_threads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const int mirs = static_cast<int>(input.byte() % 25);
  const int samples = static_cast<int>(input.byte() % 12);
  const unsigned flags = input.byte();
  const Scale scale = flags % 2 == 0 ? Scale::Ct : Scale::Linear;
  const std::size_t top = kTop[flags / 8 % 4];
  const float freeMb = kFreeMb[flags / 2 % 4];
  for (int s = 0; s < samples; ++s) input.byte();

  RawTable raw;
  if (parseRawTable(input.rest(), mirs, samples, raw) != ReadStatus::Ok) return 0;
  const GeneTable table = filterInputData(raw, mirs, samples, scale);
  if (table.genes < 3 || table.samples < 2) return 0;
  // What the commands ask of a table before they score it: two groups of at
  // least 2 samples for NormFinder where there are 4 samples, one group
  // otherwise; BestKeeper's values above 0.
  std::vector<int> groups(static_cast<std::size_t>(table.samples), 1);
  if (table.samples >= 4) {
    for (int s = 0; s < table.samples; ++s) groups[static_cast<std::size_t>(s)] = 1 + s % 2;
  }
  const bool positive =
      std::all_of(table.values.begin(), table.values.end(), [](float v) { return v > 0.0f; });

  const bool avx2 = cpuHasAvx2Fma();
  for (int k = 2; k <= 3 && k <= table.genes; ++k) {
    for (const Measure measure : {Measure::GeNorm, Measure::NormFinder, Measure::BestKeeper}) {
      if (measure == Measure::BestKeeper && !positive) continue;
      JobSpec spec;
      spec.measure = measure;
      spec.scale = scale;
      spec.k = k;
      spec.groups = groups;
      spec.fast = true;
      FUZZ_CHECK(calculateCombinationNumber(table.genes, k, spec.combinations));
      const BuiltJob built = buildScoringJob(spec, table);
      FUZZ_CHECK(static_cast<bool>(built.combinations.scoreRangeBounded));
      for (int level = 0; level < (avx2 ? 2 : 1); ++level) {
        setSimdLevelForTesting(level == 0 ? SimdLevel::Portable : SimdLevel::Avx2);
        checkSelection(built, top, freeMb);
      }
    }
  }
  return 0;
}

// A whole run in process on a small table: read, filter, and for each
// measure and k = 1..3 the single-gene rows and every combination row
// through the batch loop, into a sink that formats them as the result file
// does. Every row is there once, in order, with a Ranking between 0 and 1,
// and the portable and the AVX2 loops give the same bits.
//
// Input: genes, samples, scale and the batch memory from the first bytes,
// one group byte a sample, then the table file.
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/simd.hpp"
#include "bestkeeper/job.hpp"
#include "check.hpp"
#include "combinations/combinations.hpp"
#include "engine/batch_loop.hpp"
#include "genorm/job.hpp"
#include "normfinder/job.hpp"
#include "results/rows.hpp"
#include "results/sink.hpp"
#include "table/filter.hpp"
#include "table/reader.hpp"

namespace {

using namespace normscan;

// What a job gave: its single rows and the text and values of every
// combination row.
struct Outcome {
  std::vector<SingleRow> singles;
  std::string rows;
  std::vector<float> values;  // ranking, stability of each row
};

template <class Job>
Outcome runJob(const Job& job, const GeneTable& table, int k, float freeMb) {
  Outcome outcome;
  outcome.singles = job.singles;
  FUZZ_CHECK(job.singles.size() == static_cast<std::size_t>(table.genes));
  if (k == 1) return outcome;
  const ScoringJob& scoring = job.combinations;
  const NameTable names = makeNameTable(table.names);
  std::uint64_t next = 0;
  TextBuffer text;
  RowSink sink;
  sink.take = [&](std::uint64_t first, std::size_t count, const float* rankings,
                  const float* stabilities) {
    FUZZ_CHECK(first == next);
    next += count;
    formatRows(names, table.genes, k, first, count, rankings, stabilities, text);
    FUZZ_CHECK(text.size <= rowBound(names, k) * count);
    outcome.rows.append(text.data.get(), text.size);
    for (std::size_t i = 0; i < count; ++i) {
      FUZZ_CHECK(std::isnan(rankings[i]) || (rankings[i] >= 0.0f && rankings[i] <= 1.0f));
      outcome.values.push_back(rankings[i]);
      outcome.values.push_back(stabilities[i]);
    }
    return true;
  };
  sink.settle = [] { return true; };
  FUZZ_CHECK(runBatches(scoring, freeMb, sink, {}));
  FUZZ_CHECK(next == scoring.combinations);
  std::size_t lines = 0;
  for (const char c : outcome.rows) lines += c == '\n';
  // No name holds a line feed (the reader ends a line there): one line a row.
  FUZZ_CHECK(lines == scoring.combinations);
  return outcome;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void expectSame(const Outcome& a, const Outcome& b) {
  FUZZ_CHECK(a.singles.size() == b.singles.size());
  for (std::size_t i = 0; i < a.singles.size(); ++i) {
    FUZZ_CHECK(a.singles[i].gene == b.singles[i].gene);
    FUZZ_CHECK(std::memcmp(&a.singles[i].value, &b.singles[i].value, sizeof(float)) == 0);
  }
  FUZZ_CHECK(a.rows == b.rows);
  FUZZ_CHECK(sameBits(a.values, b.values));
}

constexpr float kFreeMb[] = {0.0001f, 0.001f, 0.01f, 1024.0f};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  omp_set_num_threads(2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const int mirs = static_cast<int>(input.byte() % 13);
  const int samples = static_cast<int>(input.byte() % 12);
  const unsigned flags = input.byte();
  const Scale scale = flags % 2 == 0 ? Scale::Ct : Scale::Linear;
  const float freeMb = kFreeMb[flags / 2 % 4];
  std::vector<int> groups(static_cast<std::size_t>(samples));
  for (int& g : groups) g = static_cast<int>(input.byte()) - '0';

  RawTable raw;
  if (parseRawTable(input.rest(), mirs, samples, raw) != ReadStatus::Ok) return 0;
  const GeneTable table = filterInputData(raw, mirs, samples, scale);
  if (table.genes < 2) return 0;

  const bool avx2 = cpuHasAvx2Fma();
  for (int k = 1; k <= 3 && k <= table.genes; ++k) {
    std::uint64_t combinations = 0;
    FUZZ_CHECK(calculateCombinationNumber(table.genes, k, combinations));
    Outcome outcomes[3][2];
    for (int level = 0; level < (avx2 ? 2 : 1); ++level) {
      setSimdLevelForTesting(level == 0 ? SimdLevel::Portable : SimdLevel::Avx2);
      outcomes[0][level] =
          runJob(genorm::buildJob(table, scale, k, combinations), table, k, freeMb);
      outcomes[1][level] =
          runJob(normfinder::buildJob(table, scale, groups, k, combinations), table, k, freeMb);
      outcomes[2][level] =
          runJob(bestkeeper::buildJob(table, scale, k, combinations), table, k, freeMb);
    }
    // geNorm's single rows are the elimination order: every gene once.
    std::vector<char> seen(static_cast<std::size_t>(table.genes), 0);
    for (const SingleRow& row : outcomes[0][0].singles) {
      FUZZ_CHECK(row.gene < seen.size() && !seen[row.gene]);
      seen[row.gene] = 1;
    }
    if (avx2) {
      for (auto& measure : outcomes) expectSame(measure[0], measure[1]);
    }
  }
  return 0;
}

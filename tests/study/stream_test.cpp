// Every row of one size to a stream: each combination exactly once, in
// list order, with the scores the N best are chosen by; and a stream that
// refuses anything stops the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <normscan/study.hpp>
#include <random>
#include <string>
#include <vector>

#include "drawn_table.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

using test::drawnTable;

// The combinations of k of n genes in lexicographic order, each to its
// position in the list.
std::map<std::vector<std::uint32_t>, std::size_t> listPositions(int n, int k) {
  std::map<std::vector<std::uint32_t>, std::size_t> positions;
  std::vector<std::uint32_t> c(static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) c[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(i);
  for (;;) {
    positions.emplace(c, positions.size());
    int i = k - 1;
    while (i >= 0 && c[static_cast<std::size_t>(i)] == static_cast<std::uint32_t>(n - k + i)) --i;
    if (i < 0) return positions;
    ++c[static_cast<std::size_t>(i)];
    for (int j = i + 1; j < k; ++j) {
      c[static_cast<std::size_t>(j)] = c[static_cast<std::size_t>(j - 1)] + 1;
    }
  }
}

// What a stream that takes everything received.
struct Received {
  std::vector<int> begun;
  int ended = 0;
  int settled = 0;
  std::uint64_t next = 0;  // the first combination the next slice must start at
  std::size_t slices = 0;
  std::vector<float> rankings, stabilities;
};

RowStream takingAll(Received& got) {
  RowStream stream;
  stream.begin = [&got](int k) {
    got.begun.push_back(k);
    return true;
  };
  stream.rows = [&got](std::uint64_t first, std::size_t count, const float* r, const float* s) {
    EXPECT_EQ(first, got.next) << "slice " << got.slices;
    EXPECT_GT(count, 0u);
    got.next = first + count;
    ++got.slices;
    got.rankings.insert(got.rankings.end(), r, r + count);
    got.stabilities.insert(got.stabilities.end(), s, s + count);
    return true;
  };
  stream.settle = [&got] {
    ++got.settled;
    return true;
  };
  stream.end = [&got] {
    ++got.ended;
    return true;
  };
  return stream;
}

TEST(StudyStream, ReceivesEveryCombinationOnceInListOrderWithItsScores) {
  const test::Seed seed(3319);
  std::mt19937 rng(seed.value());
  constexpr int kGenes = 40;
  const Table table = drawnTable(rng, kGenes, 12);
  for (const Measure measure : kEveryMeasure) {
    for (const int k : {2, 3}) {
      // The memory of the whole list, and a budget of many small batches.
      for (const double memoryMb : {0.0, 0.002}) {
        SCOPED_TRACE("measure " + std::to_string(static_cast<int>(measure)) +
                     ", k = " + std::to_string(k) + ", " + std::to_string(memoryMb) + " MB");
        Received got;
        RowStream stream = takingAll(got);
        StudyRequest request;
        request.measure = measure;
        request.kMin = request.kMax = k;
        request.threads = 3;
        request.memoryMb = memoryMb;
        request.everyRow = &stream;
        const StudyResult streamed = runStudy(table, {}, request);
        ASSERT_EQ(streamed.status, StudyStatus::Done) << streamed.message;
        EXPECT_TRUE(streamed.sizes.empty());
        EXPECT_EQ(got.begun, std::vector<int>{k});
        EXPECT_EQ(got.ended, 1);
        EXPECT_GE(got.settled, 1);
        const std::uint64_t count = streamed.plan.counts.at(0);
        EXPECT_EQ(got.next, count);
        ASSERT_EQ(got.stabilities.size(), count);
        if (memoryMb > 0) {
          EXPECT_GT(got.slices, 4u);
        }

        // Every combination ranked as the N best are: the same scores at
        // each one's place in the list.
        request.everyRow = nullptr;
        request.top = count;
        const StudyResult ranked = runStudy(table, {}, request);
        ASSERT_EQ(ranked.status, StudyStatus::Done) << ranked.message;
        ASSERT_EQ(ranked.sizes.at(0).rows.size(), count);
        const auto positions = listPositions(kGenes, k);
        for (const RankedRow& row : ranked.sizes[0].rows) {
          const std::size_t at = positions.at(row.genes);
          ASSERT_EQ(static_cast<float>(row.stability), got.stabilities[at]) << "combination " << at;
          ASSERT_EQ(static_cast<float>(row.ranking), got.rankings[at]) << "combination " << at;
        }
      }
    }
  }
}

// Which member of the stream says no.
enum class Refuser { Begin, Singles, SecondSlice, Settle, End };

TEST(StudyStream, ThatRefusesStopsTheRun) {
  const test::Seed seed(2297);
  std::mt19937 rng(seed.value());
  const Table table = drawnTable(rng, 30, 8);
  for (const Refuser refuser :
       {Refuser::Begin, Refuser::Singles, Refuser::SecondSlice, Refuser::Settle, Refuser::End}) {
    SCOPED_TRACE("refuser " + std::to_string(static_cast<int>(refuser)));
    int slices = 0;
    int ends = 0;
    RowStream stream;
    stream.begin = [&](int) { return refuser != Refuser::Begin; };
    stream.singles = [&](const std::vector<std::uint32_t>&, const std::vector<float>&) {
      return refuser != Refuser::Singles;
    };
    stream.rows = [&](std::uint64_t, std::size_t, const float*, const float*) {
      return !(refuser == Refuser::SecondSlice && ++slices == 2);
    };
    stream.settle = [&] { return refuser != Refuser::Settle; };
    stream.end = [&] {
      ++ends;
      return refuser != Refuser::End;
    };
    StudyRequest request;
    request.measure = Measure::NormFinder;
    request.kMin = request.kMax = refuser == Refuser::Singles ? 1 : 3;
    request.threads = 2;
    request.memoryMb = 0.002;  // many slices
    request.everyRow = &stream;
    const StudyResult result = runStudy(table, {}, request);
    EXPECT_EQ(result.status, StudyStatus::Stopped);
    EXPECT_TRUE(result.sizes.empty());
    EXPECT_EQ(ends, refuser == Refuser::End ? 1 : 0);  // a run stopped earlier never ends
    if (refuser == Refuser::SecondSlice) {
      EXPECT_EQ(slices, 2);  // none after the refusal
    }
  }
}

}  // namespace
}  // namespace normscan

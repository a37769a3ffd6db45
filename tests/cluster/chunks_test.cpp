// The hand-out arithmetic of a cluster run: chunk sizes between their
// bounds, shrinking towards the end of a batch, held back by the window; and
// the work rank 0 sends, packed and unpacked.
#include "cluster/chunks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cluster/work.hpp"

namespace normscan {
namespace {

TEST(HandOut, ChunkSizesFollowTheRequestTheBatchAndTheWindow) {
  struct Case {
    const char* name;
    std::uint64_t batch;  // combinations in the batch
    int ranks;
    std::uint64_t open;  // handed out earlier and not yet written
    std::uint64_t wanted;
    std::uint64_t count;  // the chunk handed out
  };
  constexpr std::uint64_t kBig = std::uint64_t{1} << 40;
  const Case cases[] = {
      {"as wanted", kBig, 4, 0, 100000, 100000},
      {"never below the minimum", kBig, 4, 0, 10, kMinChunk},
      {"never above the maximum", kBig, 4, 0, kBig, kMaxChunk},
      {"half the rest over the ranks", 80000, 4, 0, 100000, 10000},
      {"the minimum while the batch lasts", 9000, 4, 0, 100000, kMinChunk},
      {"the rest of a small batch", 1000, 4, 0, 100000, 1000},
      {"within the window", kBig, 1, kWindow - 5000, 100000, 5000},
      {"a full window", kBig, 1, kWindow, 100000, 0},
      {"a sliver of window is not worth a chunk", kBig, 1, kWindow - 100, 100000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dispenser d = batchDispenser(1000, c.batch, c.ranks);
    d.next += c.open;
    const Chunk chunk = handOut(d, c.wanted);
    EXPECT_EQ(chunk.count, c.count);
    EXPECT_EQ(chunk.first, 1000 + c.open);
    EXPECT_EQ(d.next, 1000 + c.open + c.count);
  }
}

TEST(HandOut, ChunksCoverTheBatchOnceInOrder) {
  Dispenser d = batchDispenser(777, 1234567, 3);
  std::uint64_t expected = 777;
  std::uint64_t previous = kMaxChunk;
  for (Chunk chunk = handOut(d, 300000); chunk.count > 0; chunk = handOut(d, 300000)) {
    EXPECT_EQ(chunk.first, expected);
    EXPECT_LE(chunk.count, previous);  // they only shrink towards the end
    previous = chunk.count;
    expected += chunk.count;
    d.written = d.next;  // written at once: the window never fills
  }
  EXPECT_EQ(expected, 777u + 1234567u);
  EXPECT_EQ(handOut(d, 300000).count, 0u);
}

TEST(HandOut, WantedChunkTakesTheMinimumTimeOrFiftyTimesTheOverhead) {
  EXPECT_EQ(wantedChunk(0.0, 0.0), kFirstChunk);  // not measured yet
  // 1 M/s x 0.05 s; with 2 ms of overhead a chunk, 0.1 s chunks.
  EXPECT_NEAR(static_cast<double>(wantedChunk(1e6, 0.0)), 50000.0, 1.0);
  EXPECT_NEAR(static_cast<double>(wantedChunk(1e6, 0.002)), 100000.0, 1.0);
  EXPECT_EQ(wantedChunk(1000.0, 0.0), kMinChunk);
  EXPECT_EQ(wantedChunk(1e12, 0.0), kMaxChunk);
}

TEST(Work, PacksAndUnpacksTheTableAndParameters) {
  GeneTable table;
  table.genes = 3;
  table.samples = 2;
  table.names = {"hsa-miR-16-5p", "", "RNU6B\r"};
  table.values = {1.5f, -0.0f, 3e-40f, 20.25f, 1e30f, 7.0f};
  const ClusterWork work{
      {Measure::NormFinder, Scale::Linear, 2, {0, 1}, 3, true, true}, 25, &table};
  const std::vector<unsigned char> bytes = packWork(work);

  ClusterWork back;
  GeneTable received;
  ASSERT_TRUE(unpackWork(bytes, back, received));
  EXPECT_EQ(back.job.measure, Measure::NormFinder);
  EXPECT_EQ(back.job.scale, Scale::Linear);
  EXPECT_EQ(back.job.k, 2);
  EXPECT_EQ(back.job.groups, work.job.groups);
  EXPECT_EQ(back.job.combinations, 3u);
  EXPECT_TRUE(back.job.fast);
  EXPECT_TRUE(back.job.publishedPairs);
  EXPECT_EQ(back.top, 25u);
  EXPECT_EQ(back.table, &received);
  EXPECT_EQ(received.genes, 3);
  EXPECT_EQ(received.samples, 2);
  EXPECT_EQ(received.names, table.names);
  ASSERT_EQ(received.values.size(), table.values.size());
  EXPECT_EQ(std::memcmp(received.values.data(), table.values.data(), 24), 0);

  // Every cut of the bytes is rejected, not read past.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
    EXPECT_FALSE(unpackWork(cut, back, received)) << size;
  }
}

}  // namespace
}  // namespace normscan

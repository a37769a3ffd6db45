#include "engine/plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace normscan {
namespace {

std::vector<std::uint64_t> batchSizes(const BatchPlan& plan, std::uint64_t combinations) {
  std::vector<std::uint64_t> sizes;
  for (int b = 0; b < plan.batches; ++b) sizes.push_back(batchLength(plan, b, combinations));
  return sizes;
}

TEST(BatchPlan, PotentialMemoryInMegabytes) {
  EXPECT_EQ(potentialMemoryMb(0), 0.0f);
  EXPECT_EQ(potentialMemoryMb(1048576), 1.0f);
  EXPECT_EQ(potentialMemoryMb(3 * 524288), 1.5f);
  // Converted to float first: 2^24 + 1 bytes round to 2^24.
  EXPECT_EQ(potentialMemoryMb((1ull << 24) + 1), 16.0f);
  EXPECT_EQ(potentialMemoryMb(std::numeric_limits<std::uint64_t>::max()), 17592186044416.0f);
}

TEST(BatchPlan, Plans) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float potential, freeMb;
    std::uint64_t combinations;
    std::uint64_t batchSize;
    std::vector<std::uint64_t> sizes;
  };
  const Case cases[] = {
      {600, 1000, 45, 46, {45}},           // 900 is not above 1000: one batch
      {1000, 1000, 10, 4, {4, 4, 2}},      // ratio 1.5, three batches
      {1000, 1000, 6, 3, {3, 3}},          // three planned, the list fills two
      {1000, 400, 3, 1, {1, 1, 1}},        // five planned for three combinations
      {1000, 400, 5, 2, {2, 2, 1}},        // five planned, B0 = 2
      {1000, 1e-30f, 4, 1, {1, 1, 1, 1}},  // ratio overflows to infinity
      {1000, 0, 10, 4, {4, 4, 2}},         // no free memory reported: 1024 MB
      {1000, -5, 10, 4, {4, 4, 2}},
      {1000, nan, 10, 4, {4, 4, 2}},
      {1000, inf, 10, 4, {4, 4, 2}},
      {600, 0, 45, 46, {45}},  // 900 fits the default budget
      {1, 1000, 0, 1, {}},     // an empty list has no batch
  };
  for (const Case& c : cases) {
    const BatchPlan plan = planBatches(c.potential, c.freeMb, c.combinations);
    EXPECT_EQ(plan.batchSize, c.batchSize)
        << c.potential << " / " << c.freeMb << ", C " << c.combinations;
    EXPECT_EQ(batchSizes(plan, c.combinations), c.sizes)
        << c.potential << " / " << c.freeMb << ", C " << c.combinations;
  }
}

TEST(BatchPlan, LongListsKeepThePlannedBatchCount) {
  // With C > n (n - 1) the plan has exactly the n planned batches.
  const std::uint64_t c = 1000003;
  const BatchPlan plan = planBatches(7000, 1000, c);  // ratio 10.5: n = 12
  EXPECT_EQ(plan.batches, 12);
  EXPECT_EQ(plan.batchSize, c / 12 + 1);
  EXPECT_EQ(batchLength(plan, 11, c), c - 11 * (c / 12 + 1));
  EXPECT_EQ(batchLength(plan, 12, c), 0u);
  EXPECT_EQ(batchLength(plan, -1, c), 0u);
}

TEST(BatchPlan, BatchCountStaysAnInt) {
  // A free figure below one combination's share on a list of 2^40 entries.
  const std::uint64_t c = 1ull << 40;
  const BatchPlan plan = planBatches(1e9f, 1e-20f, c);
  ASSERT_GT(plan.batches, 0);
  EXPECT_LE(plan.batches, std::numeric_limits<int>::max());
  EXPECT_GE(static_cast<std::uint64_t>(plan.batches) * plan.batchSize, c);
  EXPECT_LT(static_cast<std::uint64_t>(plan.batches - 1) * plan.batchSize, c);
  EXPECT_GT(batchLength(plan, plan.batches - 1, c), 0u);

  const std::uint64_t all = std::numeric_limits<std::uint64_t>::max();
  const BatchPlan one = planBatches(1, 1000, all);
  EXPECT_EQ(one.batches, 1);
  EXPECT_EQ(batchLength(one, 0, all), all);
}

TEST(LaunchGeometry, BlocksOfAtMost1024Threads) {
  struct Case {
    std::uint64_t batch, threads, blocks;
  };
  const std::uint64_t m = 1ull << 14;
  const Case cases[] = {
      {1, 1, 1},
      {1000, 1000, 1},
      {1024, 1024, 1},
      {1025, 513, 2},
      {2500, 834, 3},
      {1024 * m, 1024, m},
      {1024 * m + 1, 1024, m + 1},  // single precision would give 1025 threads
      {(1ull << 40) + 3, 1024, (1ull << 30) + 1},
  };
  for (const Case& c : cases) {
    const LaunchGeometry g = launchGeometry(c.batch);
    EXPECT_EQ(g.threads, c.threads) << "B " << c.batch;
    EXPECT_EQ(g.blocks, c.blocks) << "B " << c.batch;
    EXPECT_GE(g.threads * g.blocks, c.batch) << "B " << c.batch;
  }
}

}  // namespace
}  // namespace normscan

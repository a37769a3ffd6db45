// The pure arithmetic of the batch scheme: memory figure, plan, geometry.
#include "engine/plan.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace normscan {

namespace {

constexpr float kMemoryMarginMultiplier = 1.5f;
constexpr std::uint64_t kMaxThreads = 1024;

std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

float potentialMemoryMb(std::uint64_t bytes) { return static_cast<float>(bytes) / 1048576.0f; }

BatchPlan planBatches(float potentialMemory, float freeMb, std::uint64_t combinations) {
  constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t c = combinations;
  if (!(freeMb > 0.0f) || !std::isfinite(freeMb)) freeMb = kDefaultFreeMb;

  // Planned batch count: one more than the rounded-up ratio of the margined
  // estimate to the free memory. A count beyond the list (a free figure too
  // small for even one combination) means batches of one combination,
  // which is what the division below gives for any such count.
  std::uint64_t batchSize = 0;
  const float margined = kMemoryMarginMultiplier * potentialMemory;
  if (margined > freeMb) {
    const float ratio = margined / freeMb;
    const double rounded = std::ceil(static_cast<double>(ratio));
    if (!std::isfinite(rounded) || rounded >= 18446744073709551616.0 ||
        static_cast<std::uint64_t>(rounded) >= c) {
      batchSize = 1;
    } else {
      batchSize = c / (static_cast<std::uint64_t>(rounded) + 1) + 1;
    }
  } else {
    batchSize = c == kMax64 ? kMax64 : c + 1;
  }

  // Report as many batches as the list fills with that size, so none is
  // empty; keep the count printable as an int.
  constexpr std::uint64_t kMaxBatches = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  std::uint64_t batches = ceilDiv(c, batchSize);
  if (batches > kMaxBatches) {
    batchSize = ceilDiv(c, kMaxBatches);
    batches = ceilDiv(c, batchSize);
  }

  BatchPlan plan;
  plan.batches = static_cast<int>(batches);
  plan.batchSize = batchSize;
  return plan;
}

std::uint64_t batchLength(const BatchPlan& plan, int batch, std::uint64_t combinations) {
  if (batch < 0 || batch >= plan.batches) return 0;
  const std::uint64_t first = static_cast<std::uint64_t>(batch) * plan.batchSize;
  if (first >= combinations) return 0;
  const std::uint64_t left = combinations - first;
  return left < plan.batchSize ? left : plan.batchSize;
}

LaunchGeometry launchGeometry(std::uint64_t batchSize) {
  LaunchGeometry geometry;
  geometry.threads = batchSize;
  geometry.blocks = 1;
  if (batchSize > kMaxThreads) {
    geometry.blocks = ceilDiv(batchSize, kMaxThreads);
    geometry.threads = ceilDiv(batchSize, geometry.blocks);
  }
  return geometry;
}

}  // namespace normscan

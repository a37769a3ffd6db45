// BestKeeper --fast scoring on the CPU: the range of
// combinations/fast_range.hpp over FastModel, whose scorers
// (scoreFastRange, scoreFastRangeWithin, scoreFastRangeDouble) take it; its
// AVX2 loop is built in fast_range_avx2.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/simd.hpp"
#include "bestkeeper/fast.hpp"
#include "bestkeeper/fast_model.hpp"
#include "combinations/fast_range.hpp"

namespace normscan::bestkeeper {

using FastRange = normscan::FastRange<FastScore, FastModel>;

std::shared_ptr<const FastRange> makeFastRange(FastModel model, int k);

}  // namespace normscan::bestkeeper

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scoreFastRangeWithin on the AVX2 loop; may only run once simdLevel() has
// said Avx2.
void scoreFastBestKeeperRangeWithin(const bestkeeper::FastRange& in, std::uint64_t first,
                                    std::size_t count, float* rankings, float* stabilities,
                                    float cutoff);

}  // namespace normscan::avx2
#endif

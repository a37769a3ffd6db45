// NormFinder --fast scoring on the CPU: the range of
// combinations/fast_range.hpp over FastModel, whose scorers
// (scoreFastRange, scoreFastRangeWithin, scoreFastRangeDouble) take it; its
// AVX2 loop is built in fast_range_avx2.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/simd.hpp"
#include "combinations/fast_range.hpp"
#include "normfinder/fast.hpp"
#include "normfinder/fast_model.hpp"

namespace normscan::normfinder {

using FastRange = normscan::FastRange<FastScore, FastModel>;

std::shared_ptr<const FastRange> makeFastRange(FastModel model, int k);

}  // namespace normscan::normfinder

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scoreFastRangeWithin on the AVX2 loop; may only run once simdLevel() has
// said Avx2.
void scoreFastNormFinderRangeWithin(const normfinder::FastRange& in, std::uint64_t first,
                                    std::size_t count, float* rankings, float* stabilities,
                                    float cutoff);

}  // namespace normscan::avx2
#endif

// The AVX2 + FMA loops of geNorm combination scoring (simd_avx2.cpp), with
// the same operations in the same order as the portable loops of score.hpp,
// so that every lane gives the bits of the scalar code.
//
// The variation of a combination against the n genes is n independent sums
// over the samples: the loops run across genes, 8 to a vector, on the
// sample-major copy of the values; within a lane the samples go in order.
// The elimination runs across combinations: 8 combinations at a time, one to
// a lane, each lane repeating the scalar steps of its own combination.
//
// Only declarations here (no intrinsics), so any file may include it; the
// functions exist where NORMSCAN_X86_SIMD is 1 and may only run once
// simdLevel() has said Avx2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "genorm/scoring.hpp"
#include "numeric/cpu.hpp"

#if NORMSCAN_X86_SIMD

namespace normscan::avx2 {

// combinationProfile of score.hpp, 8 samples at a time.
void geNormProfile(const float* values, int samples, const std::uint32_t* members, int k,
                   float* profile);

// Floats of scratch that geNormVariations needs for `samples` samples.
std::size_t geNormRatioScratch(int samples);

// combinationVariations of score.hpp for all paddedGenes genes of the
// sample-major values (valuesBySample[s * paddedGenes + g]; paddedGenes a
// multiple of kGeNormLanes): variations[g] for g < paddedGenes.
void geNormVariations(const float* valuesBySample, int paddedGenes, int samples, int method,
                      const float* profile, float* ratios, float* variations);

// scoreGeNormRange with the AVX2 loops.
void scoreGeNormRange(const GeNormScoringInputs& in, std::uint64_t first, std::size_t count,
                      float* rankings, float* stabilities);

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

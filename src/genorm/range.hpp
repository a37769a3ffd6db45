// geNorm combination scoring on the CPU: a range of consecutive combinations
// of the lexicographic list, scored with the portable loops of score.hpp or
// with the AVX2 loops of range_avx2.cpp. Both give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/simd.hpp"
#include "genorm/model.hpp"
#include "numeric/scale.hpp"

namespace normscan::genorm {

// Everything a range needs, read-only and shared by all threads.
struct GeNormScoringInputs {
  int genes = 0;    // n
  int samples = 0;  // S
  Scale scale = Scale::Ct;
  int k = 0;
  const float* values = nullptr;  // x[g][s] at g * samples + s
  // x[g][s] at s * paddedGenes + g, padded with 1.0f (Model).
  const float* valuesBySample = nullptr;
  int paddedGenes = 0;
  // The genes' side of the elimination (GeNormTrajectory), one entry per step.
  const std::uint32_t* leaving = nullptr;
  const float* largest = nullptr;
  const float* total = nullptr;
};

// The inputs over a model, its trajectory and the row-major values it was
// built from; all three must outlive the inputs.
GeNormScoringInputs geNormScoringInputs(const Model& model, const GeNormTrajectory& trajectory,
                                        const float* values, int k);

// Scores `count` consecutive combinations from lexicographic rank `first`
// (first + count <= C(n, k)) into rankings[i] and stabilities[i]. Safe to call
// from several threads at once; its scratch is its own. Avx2 must only be
// asked for where simdLevel() grants it.
void scoreGeNormRange(const GeNormScoringInputs& in, std::uint64_t first, std::size_t count,
                      float* rankings, float* stabilities, SimdLevel level);

inline void scoreGeNormRange(const GeNormScoringInputs& in, std::uint64_t first, std::size_t count,
                             float* rankings, float* stabilities) {
  scoreGeNormRange(in, first, count, rankings, stabilities, simdLevel());
}

}  // namespace normscan::genorm

// The AVX2 + FMA loops (range_avx2.cpp), with the same operations in the
// same order as the portable loops of score.hpp, so that every lane gives
// the bits of the scalar code. The variation of a combination against the n
// genes is n independent sums over the samples: the loops run across genes,
// 8 to a vector, on the sample-major copy of the values; within a lane the
// samples go in order. The elimination runs across combinations: 8
// combinations at a time, one to a lane, each lane repeating the scalar
// steps of its own combination. They exist where NORMSCAN_X86_SIMD is 1 and
// may only run once simdLevel() has said Avx2.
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
void geNormVariations(const float* valuesBySample, int paddedGenes, int samples, Scale scale,
                      const float* profile, float* ratios, float* variations);

// scoreGeNormRange with the AVX2 loops.
void scoreGeNormRange(const genorm::GeNormScoringInputs& in, std::uint64_t first, std::size_t count,
                      float* rankings, float* stabilities);

}  // namespace normscan::avx2

#endif  // NORMSCAN_X86_SIMD

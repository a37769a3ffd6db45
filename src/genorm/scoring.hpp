// geNorm combination scoring on the CPU: a range of consecutive combinations
// of the lexicographic list, scored with the portable loops of score.hpp or
// with the AVX2 loops of simd.hpp. Both give the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "genorm/model.hpp"
#include "numeric/cpu.hpp"

namespace normscan {

// Everything a range needs, read-only and shared by all threads.
struct GeNormScoringInputs {
  int genes = 0;    // n
  int samples = 0;  // S
  int method = 1;
  int k = 0;
  const float* values = nullptr;  // x[g][s] at g * samples + s
  // x[g][s] at s * paddedGenes + g, padded with 1.0f (GeNormModel).
  const float* valuesBySample = nullptr;
  int paddedGenes = 0;
  // The genes' side of the elimination (GeNormTrajectory), one entry per step.
  const std::uint32_t* leaving = nullptr;
  const float* largest = nullptr;
  const float* total = nullptr;
};

// The inputs over a model, its trajectory and the row-major values it was
// built from; all three must outlive the inputs.
GeNormScoringInputs geNormScoringInputs(const GeNormModel& model,
                                        const GeNormTrajectory& trajectory, const float* values,
                                        int k);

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

}  // namespace normscan

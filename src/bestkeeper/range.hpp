// BestKeeper combination scoring on the CPU: a range of consecutive
// combinations of the lexicographic list. Where simdLevel() says Avx2 it runs
// 8 combinations at a time, one to a lane of the AVX2 vectors
// (range_avx2.cpp), every lane repeating the operations of
// combinationStability and rankingCount (score.hpp) in the same order, so
// each lane gives the bits of the scalar code; elsewhere the portable loop
// of score.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/simd.hpp"
#include "bestkeeper/model.hpp"

namespace normscan::bestkeeper {

// Everything a range reads, built once per run; shared read-only by all
// threads. The pointers refer to the model and the sorted list, which must
// outlive the inputs.
struct RangeInputs {
  int genes = 0;    // M
  int samples = 0;  // S
  int k = 0;
  const float* expression = nullptr;     // M x S, row-major
  const float* indexCentered = nullptr;  // S
  float indexDeviation = 0.0f;
  const float* sorted = nullptr;  // M, see sortStabilities
  // The table sample-major: sample s, gene g at s * genes + g, so that the
  // values of consecutive genes in one sample are one load.
  std::vector<float> bySample;
  // rankValues[i] = rankingValues(M)[i].
  std::vector<float> rankValues;  // M + 1
};

RangeInputs makeRangeInputs(const Model& model, const std::vector<float>& sorted, int k);

// The portable loop: combinationStability and rankingCount of score.hpp for
// `count` consecutive combinations from rank `first`. Reads only the
// pointers and sizes of the inputs. Thread-safe.
void scorePortable(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                   float* stabilities);

// The same results on the loop the level asks for. Thread-safe.
void scoreRange(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                float* stabilities, SimdLevel level = simdLevel());

}  // namespace normscan::bestkeeper

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scoreRange on the AVX2 loops; may only run once simdLevel() has said Avx2.
void scoreBestKeeperRange(const bestkeeper::RangeInputs& in, std::uint64_t first, std::size_t count,
                          float* rankings, float* stabilities);

}  // namespace normscan::avx2
#endif

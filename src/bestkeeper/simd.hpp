// BestKeeper combination scoring across combinations: the range scorer the
// driver uses. Where simdLevel() says Avx2 it runs 8 combinations at a time,
// one to a lane of the AVX2 vectors, every lane repeating the operations of
// combinationStability and rankingCount (score.hpp) in the same order, so
// each lane gives the bits of the scalar code; elsewhere it is scoreRange
// (model.hpp).
//
// Only declarations here (no intrinsics), so any file may include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bestkeeper/model.hpp"
#include "numeric/cpu.hpp"

namespace normscan::bestkeeper {

// Everything the range scorer reads, built once per run. The pointers refer
// to the model and the sorted list, which must outlive the tables.
struct ScanTables {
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

// The pointers and sizes alone (bySample and rankValues empty): all that the
// portable loop reads.
ScanTables portableScanTables(const Model& model, const std::vector<float>& sorted, int k);

// The full tables, for either loop.
ScanTables makeScanTables(const Model& model, const std::vector<float>& sorted, int k);

// The portable loop: combinationStability and rankingCount of score.hpp for
// `count` consecutive combinations of the lexicographic list from rank
// `first`. Reads only the pointers of the tables (bySample and rankValues
// may be empty). Thread-safe.
void scanCombinationsPortable(const ScanTables& tables, std::uint64_t first, std::size_t count,
                              float* rankings, float* stabilities);

// The same results, on the AVX2 loops where simdLevel() says Avx2.
void scanCombinations(const ScanTables& tables, std::uint64_t first, std::size_t count,
                      float* rankings, float* stabilities);

}  // namespace normscan::bestkeeper

#if NORMSCAN_X86_SIMD
namespace normscan::avx2 {

// scanCombinations on the AVX2 loops; may only run once simdLevel() has said
// Avx2.
void scanBestKeeperCombinations(const bestkeeper::ScanTables& tables, std::uint64_t first,
                                std::size_t count, float* rankings, float* stabilities);

}  // namespace normscan::avx2
#endif

/*
 * Scores runs of consecutive combinations on the CPU. makeRangeInputs gathers what a run reads,
 * and scoreRange passes it to the portable or the AVX2 loop according to the level; both fill one
 * ranking and one stability value per combination.
 */
#include "bestkeeper/range.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bestkeeper/score.hpp"
#include "combinations/each.hpp"
#include "numeric/transpose.hpp"

namespace normscan::bestkeeper {

RangeInputs makeRangeInputs(const Model& model, const std::vector<float>& sorted, int k) {
  RangeInputs r;
  r.genes = model.genes;
  r.samples = model.samples;
  r.k = k;
  r.expression = model.expression.data();
  r.indexCentered = model.indexCentered.data();
  r.indexDeviation = model.indexDeviation;
  r.sorted = sorted.data();
  // Unlike the pointers above, the transposed table is owned by the inputs and costs a second copy
  // of the expression values.
  r.bySample = transposed(model.expression.data(), static_cast<std::size_t>(model.genes),
                          static_cast<std::size_t>(model.samples));
  r.rankValues = rankingValues(model.genes);
  return r;
}

void scorePortable(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                   float* stabilities) {
  if (count == 0) return;
  // Scratch of the calling thread, kept across calls.
  thread_local std::vector<float> profile;
  // Resized on each call because the scratch outlives it and the next inputs may have another
  // sample count.
  profile.resize(static_cast<std::size_t>(in.samples));
  forEachCombination(
      in.genes, in.k, first, count, [&](std::size_t i, const std::uint32_t* members) {
        const float stability =
            combinationStability(in.expression, in.samples, members, in.k, in.indexCentered,
                                 in.indexDeviation, profile.data());
        stabilities[i] = stability;
        // The ranking depends on the stability just computed, compared with the sorted single-gene
        // values.
        rankings[i] = rankingValue(rankingCount(in.sorted, in.genes, stability), in.genes);
      });
}

void scoreRange(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                float* stabilities, SimdLevel level) {
  scoreOnLevel<RangeInputs>(level, scorePortable, NORMSCAN_AVX2_SCORER(avx2::scoreBestKeeperRange),
                            in, first, count, rankings, stabilities);
}

}  // namespace normscan::bestkeeper

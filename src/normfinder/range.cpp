/*
 * Prepares the lookup tables for scoring ranges of combinations and runs the scoring on the loop
 * chosen by the SIMD level. The tables are built once from the model's inputs; the portable loop
 * needs only the scalar inputs and k, while the vector loop also reads the regrouped samples,
 * divisors and ranking values.
 */
#include "normfinder/range.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/each.hpp"
#include "numeric/ranking.hpp"
#include "numeric/transpose.hpp"

namespace normscan::normfinder {

RangeInputs makeRangeInputs(const ScoreInputs& score, int k) {
  RangeInputs r;
  r.score = score;
  r.k = k;
  const std::size_t M = static_cast<std::size_t>(score.genes);
  const std::size_t S = static_cast<std::size_t>(score.samples);
  const std::size_t G = static_cast<std::size_t>(score.groupCount);
  r.bySample = transposed(score.expression, M, S);
  // A counting sort by group: sizes are counted one slot to the right, so that the running sum
  // turns them into starts. Groups 0,1,0 give 0,2,1, then starts 0,2,3 and the sample order 0,2,1.
  r.groupStart.assign(G + 1, 0);
  for (std::size_t j = 0; j < S; ++j) ++r.groupStart[static_cast<std::size_t>(score.groups[j]) + 1];
  for (std::size_t g = 0; g < G; ++g) r.groupStart[g + 1] += r.groupStart[g];
  r.groupSamples.resize(S);
  // The write positions advance in a copy, leaving groupStart intact.
  std::vector<int> next(r.groupStart.begin(), r.groupStart.end() - 1);
  for (std::size_t j = 0; j < S; ++j) {
    r.groupSamples[static_cast<std::size_t>(next[static_cast<std::size_t>(score.groups[j])]++)] =
        static_cast<int>(j);
  }
  const double factor = varianceFactor(score.genes);
  r.varianceDivisors.resize(G);
  for (std::size_t g = 0; g < G; ++g) {
    // Same double product as in residualVariances, so both loops divide by identical bits.
    r.varianceDivisors[g] = static_cast<double>(score.groupSizes[g] - 1) * factor;
  }
  r.rankValues = rankingValues(score.genes);
  return r;
}

void scorePortable(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                   float* stabilities) {
  if (count == 0) return;
  const ScoreInputs& score = in.score;
  const std::size_t S = static_cast<std::size_t>(score.samples);
  const std::size_t G = static_cast<std::size_t>(score.groupCount);
  // One allocation, cut into the profile (S) and three per-group arrays (G each), is reused for
  // the whole range.
  std::vector<float> scratchData(S + 3 * G);
  const ScoreScratch scratch{scratchData.data(), scratchData.data() + S, scratchData.data() + S + G,
                             scratchData.data() + S + 2 * G};
  forEachCombination(
      score.genes, in.k, first, count, [&](std::size_t i, const std::uint32_t* members) {
        stabilities[i] = scoreCombination(score, members, in.k, scratch, &rankings[i]);
      });
}

void scoreRange(const RangeInputs& in, std::uint64_t first, std::size_t count, float* rankings,
                float* stabilities, SimdLevel level) {
  scoreOnLevel<RangeInputs>(level, scorePortable, NORMSCAN_AVX2_SCORER(avx2::scoreNormFinderRange),
                            in, first, count, rankings, stabilities);
}

}  // namespace normscan::normfinder

#include "normfinder/fast_range.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "combinations/each.hpp"
#include "numeric/ranking.hpp"

namespace normscan::normfinder {

namespace {

// A row whose Stability, rounded to float, is above the cutoff gets the
// Ranking of a value past every gene without a count (scoreFastRangeWithin).
template <class Stability>
void scorePortable(const FastRange& in, std::uint64_t first, std::size_t count, float* rankings,
                   Stability* stabilities, float cutoff = HUGE_VALF) {
  const FastInputs& score = in.score;
  const float past = in.rankValues[static_cast<std::size_t>(score.genes)];
  forEachCombination(score.genes, score.k, first, count,
                     [&](std::size_t i, const std::uint32_t* members) {
                       const double stability = fastNormFinderStability(score, members);
                       stabilities[i] = static_cast<Stability>(stability);
                       rankings[i] = static_cast<float>(stability) > cutoff
                                         ? past
                                         : in.rankValues[static_cast<std::size_t>(
                                               rankingCount(score.sorted, score.genes, stability))];
                     });
}

void scorePortableCutoff(const FastRange& in, std::uint64_t first, std::size_t count,
                         float* rankings, float* stabilities, float cutoff) {
  scorePortable(in, first, count, rankings, stabilities, cutoff);
}

}  // namespace

std::shared_ptr<const FastRange> makeFastRange(FastModel model, int k) {
  auto range = std::make_shared<FastRange>();
  FastRange& r = *range;
  r.model = std::move(model);
  r.sorted = sortStabilities(r.model.stability);
  r.rankIndex = rankIndex(r.sorted);
  r.varianceScale = fastVarianceScales(r.model, k);
  r.rankValues = rankingValues(r.model.genes);
  FastInputs& in = r.score;
  in.genes = r.model.genes;
  in.groupCount = r.model.groupCount;
  in.k = k;
  in.triangle = triangleSize(static_cast<std::size_t>(r.model.genes));
  in.stride = static_cast<std::size_t>(r.model.genes) + kFastPad;
  in.covariance = r.model.covariance.data();
  in.diagonal = r.model.diagonal.data();
  in.differences = r.model.differences.data();
  in.varianceScale = r.varianceScale.data();
  in.inverseK = 1.0 / static_cast<double>(k);
  in.inverseGroups = 1.0 / static_cast<double>(r.model.groupCount);
  in.gamma = r.model.gamma;
  in.sorted = r.sorted.data();
  return range;
}

void scoreFastRange(const FastRange& in, std::uint64_t first, std::size_t count, float* rankings,
                    float* stabilities, SimdLevel level) {
  scoreFastRangeWithin(in, first, count, rankings, stabilities, HUGE_VALF, level);
}

void scoreFastRangeWithin(const FastRange& in, std::uint64_t first, std::size_t count,
                          float* rankings, float* stabilities, float cutoff, SimdLevel level) {
  scoreOnLevel<FastRange>(level, scorePortableCutoff,
                          NORMSCAN_AVX2_SCORER(avx2::scoreFastNormFinderRangeWithin), in, first,
                          count, rankings, stabilities, cutoff);
}

void scoreFastRangeDouble(const FastRange& in, std::uint64_t first, std::size_t count,
                          float* rankings, double* stabilities) {
  scorePortable(in, first, count, rankings, stabilities);
}

}  // namespace normscan::normfinder

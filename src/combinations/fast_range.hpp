// --fast scoring on the CPU for the measures of fast_score.hpp: a range of
// consecutive combinations of the lexicographic list, scored with the
// portable loop here or, where simdLevel() says Avx2, with the measure's
// AVX2 loop (fast_range_avx2.hpp, built in the measure's own file), run by
// run 8 combinations at a time, one to a lane. Both perform the same double
// operations in the same order and give the same bits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/simd.hpp"
#include "combinations/each.hpp"
#include "combinations/fast_score.hpp"
#include "numeric/ranking.hpp"
#include "numeric/triangle.hpp"

namespace normscan {

// Everything a range reads, built once per run and shared read-only by all
// threads; `score` points into the model and the arrays here. Model holds
// the single genes' values in `stability`.
template <class Score, class Model>
struct FastRange {
  Model model;
  std::vector<double> sorted;     // the single genes' values in Ranking order
  RankIndex rankIndex;            // over sorted
  std::vector<float> rankValues;  // M + 1: the Ranking of each count
  // What the measure's inputs read besides the model, for combinations of k
  // (NormFinder: per group the scale of the members' double sum).
  std::vector<double> factors;
  typename Score::Inputs score;
  // The measure's AVX2 loop, null where the build has none.
  CutoffRangeScorer<FastRange> avx2 = nullptr;
};

// A range of the model with its Ranking order; the measure then fills
// `score`, `factors` and `avx2`.
template <class Score, class Model>
std::shared_ptr<FastRange<Score, Model>> newFastRange(Model model) {
  auto range = std::make_shared<FastRange<Score, Model>>();
  range->model = std::move(model);
  range->sorted = sortStabilities(range->model.stability);
  range->rankIndex = rankIndex(range->sorted);
  range->rankValues = rankingValues(range->model.genes);
  return range;
}

// The moments of `groups` groups of `genes` genes laid out as
// numeric/triangle.hpp pads them: per group a triangle of
// triangleSize(genes) entries, and rows of genes + kTrianglePad.
inline FastMoments fastMoments(int genes, int groups, int k, const double* covariance,
                               const double* diagonal, const double* cross, const double* sorted) {
  FastMoments m;
  m.genes = genes;
  m.groupCount = groups;
  m.k = k;
  m.triangle = triangleSize(static_cast<std::size_t>(genes));
  m.stride = static_cast<std::size_t>(genes) + kTrianglePad;
  m.covariance = covariance;
  m.diagonal = diagonal;
  m.cross = cross;
  m.sorted = sorted;
  return m;
}

// The portable loop. A row whose Stability, rounded to float, is above the
// cutoff gets the Ranking of a value past every gene without a count
// (scoreFastRangeWithin).
template <class Stability, class Score, class Model>
void scoreFastPortable(const FastRange<Score, Model>& in, std::uint64_t first, std::size_t count,
                       float* rankings, Stability* stabilities, float cutoff) {
  const FastMoments& mo = in.score.moments;
  const float past = in.rankValues[static_cast<std::size_t>(mo.genes)];
  forEachCombination(mo.genes, mo.k, first, count,
                     [&](std::size_t i, const std::uint32_t* members) {
                       const double stability = fastStability<Score>(in.score, members);
                       stabilities[i] = static_cast<Stability>(stability);
                       rankings[i] = static_cast<float>(stability) > cutoff
                                         ? past
                                         : in.rankValues[static_cast<std::size_t>(
                                               rankingCount(mo.sorted, mo.genes, stability))];
                     });
}

template <class Score, class Model>
void scoreFastPortableWithin(const FastRange<Score, Model>& in, std::uint64_t first,
                             std::size_t count, float* rankings, float* stabilities, float cutoff) {
  scoreFastPortable(in, first, count, rankings, stabilities, cutoff);
}

// scoreFastRange for a selection (ordered by Stability) that takes no row
// whose Stability, rounded to float, is above `cutoff`: such rows get the
// Ranking of a value past every gene instead of their own, which is not
// counted. With cutoff +infinity, the bits of scoreFastRange.
template <class Score, class Model>
void scoreFastRangeWithin(const FastRange<Score, Model>& in, std::uint64_t first, std::size_t count,
                          float* rankings, float* stabilities, float cutoff,
                          SimdLevel level = simdLevel()) {
  scoreOnLevel<FastRange<Score, Model>>(level, &scoreFastPortableWithin<Score, Model>, in.avx2, in,
                                        first, count, rankings, stabilities, cutoff);
}

// Scores `count` consecutive combinations from lexicographic rank `first`
// into rankings[i] and stabilities[i] (the double values rounded to float).
// Thread-safe. Avx2 must only be asked for where simdLevel() grants it.
template <class Score, class Model>
void scoreFastRange(const FastRange<Score, Model>& in, std::uint64_t first, std::size_t count,
                    float* rankings, float* stabilities, SimdLevel level = simdLevel()) {
  scoreFastRangeWithin(in, first, count, rankings, stabilities, HUGE_VALF, level);
}

// The portable loop with the stabilities in double precision (for the
// tests: the values before they are rounded).
template <class Score, class Model>
void scoreFastRangeDouble(const FastRange<Score, Model>& in, std::uint64_t first, std::size_t count,
                          float* rankings, double* stabilities) {
  scoreFastPortable(in, first, count, rankings, stabilities, HUGE_VALF);
}

}  // namespace normscan

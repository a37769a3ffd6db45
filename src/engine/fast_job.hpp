// The parts of a --fast job that NormFinder and BestKeeper share: the
// single-gene rows of the model and the scoring job of a range of
// combinations/fast_range.hpp. The job has no device path; the batch loop
// scores it on the host.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "combinations/fast_range.hpp"
#include "engine/scoring_job.hpp"
#include "results/sink.hpp"

namespace normscan {

// The single genes' values in table order, rounded to float.
inline std::vector<SingleRow> fastSingles(const std::vector<double>& stability) {
  std::vector<SingleRow> rows;
  for (std::size_t i = 0; i < stability.size(); ++i) {
    rows.push_back({static_cast<std::uint32_t>(i), static_cast<float>(stability[i])});
  }
  return rows;
}

// The scoring job of the C(genes, k) combinations of a range; the caller
// adds its memory estimate.
template <class Score, class Model>
ScoringJob fastScoringJob(std::shared_ptr<const FastRange<Score, Model>> range,
                          std::uint64_t combinations) {
  ScoringJob job;
  job.genes = range->score.moments.genes;
  job.k = range->score.moments.k;
  job.combinations = combinations;
  job.scoreRange = [range](std::uint64_t first, std::size_t count, float* rankings,
                           float* stabilities) {
    scoreFastRange(*range, first, count, rankings, stabilities);
  };
  // A full selection ordered by Stability needs no Ranking of the rows it
  // cannot take.
  job.scoreRangeBounded = [range](std::uint64_t first, std::size_t count, float* rankings,
                                  float* stabilities, const RowBound& bound) {
    const bool cuts = bound.active && bound.order == RowOrder::ByStability;
    scoreFastRangeWithin(*range, first, count, rankings, stabilities,
                         cuts ? bound.stability : HUGE_VALF);
  };
  return job;
}

}  // namespace normscan

/*
 * Turns a fitted published estimator into a batch job over gene pairs. The builder sorts the
 * single genes' rho and tabulates the ranking values once; the scoring function then reads them
 * for a range of pairs, writing only to the caller's two arrays and its own scratch.
 */
#include "normfinder/published_job.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "combinations/each.hpp"
#include "numeric/ranking.hpp"

namespace normscan::normfinder {

void scorePublishedPairs(const PublishedPairScoring& scoring, std::uint64_t first,
                         std::size_t count, float* rankings, float* stabilities) {
  if (count == 0) return;
  const PublishedFit& fit = scoring.fit;
  // Two doubles per sample are needed with one group only; otherwise the vector stays empty, as
  // publishedPairScore accepts a null scratch then.
  std::vector<double> scratch(fit.groupCount == 1 ? 2 * static_cast<std::size_t>(fit.samples) : 0);
  forEachCombination(fit.genes, 2, first, count, [&](std::size_t t, const std::uint32_t* pair) {
    const float score =
        static_cast<float>(publishedPairScore(fit, pair[0], pair[1], scratch.data()));
    stabilities[t] = score;
    // The score is compared after rounding to single, the precision of the sorted rho.
    rankings[t] = scoring.rankValues[static_cast<std::size_t>(
        rankingCount(scoring.sorted.data(), fit.genes, score))];
  });
}

PublishedPairJob buildPublishedPairJob(PublishedFit fit) {
  auto scoring = std::make_shared<PublishedPairScoring>();
  const int M = fit.genes;
  std::vector<float> rho(fit.rho.begin(), fit.rho.end());
  scoring->sorted = sortStabilities(rho);
  scoring->rankValues = rankingValues(M);
  // Moved last, because M and rho are read from the fit above.
  scoring->fit = std::move(fit);

  PublishedPairJob job;
  job.scoring = scoring;
  ScoringJob& pairs = job.combinations;
  pairs.genes = M;
  pairs.k = 2;
  if (M >= 2) calculateCombinationNumber(M, 2, pairs.combinations);
  // Host memory of one batch of every pair: its two results.
  pairs.potentialBytes = 8 * pairs.combinations;
  pairs.megabyteUnit = false;
  // The captured shared pointer keeps the tables alive as long as the callback exists.
  pairs.scoreRange = [scoring](std::uint64_t first, std::size_t count, float* rankings,
                               float* stabilities) {
    scorePublishedPairs(*scoring, first, count, rankings, stabilities);
  };
  return job;
}

}  // namespace normscan::normfinder

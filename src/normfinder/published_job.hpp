// The published NormFinder estimator over every pair of genes, as a scoring
// job for the batch loop (k = 2): Stability is the pair's published score,
// Ranking the share of single genes with a lower rho (the Ranking rule of
// the positional path, numeric/ranking.hpp). Double precision, rounded to
// single for the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/scoring_job.hpp"
#include "normfinder/published.hpp"

namespace normscan::normfinder {

// Everything a range of pairs reads, owned together.
struct PublishedPairScoring {
  PublishedFit fit;
  std::vector<float> sorted;      // the single genes' rho, in Ranking order
  std::vector<float> rankValues;  // the Ranking of r genes below, r = 0..M
};

// Scores `count` consecutive pairs of the lexicographic list from rank
// `first`. Thread-safe.
void scorePublishedPairs(const PublishedPairScoring& scoring, std::uint64_t first,
                         std::size_t count, float* rankings, float* stabilities);

struct PublishedPairJob {
  std::shared_ptr<const PublishedPairScoring> scoring;
  ScoringJob combinations;  // k = 2, C(M, 2) pairs; host only
};

PublishedPairJob buildPublishedPairJob(PublishedFit fit);

}  // namespace normscan::normfinder

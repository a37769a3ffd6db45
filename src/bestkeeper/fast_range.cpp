/*
 * Builds the shared input of the fast scorers: the model moves into the range first, and the
 * moments then point into that stored model, which the returned pointer keeps alive.
 */
#include "bestkeeper/fast_range.hpp"

#include <memory>
#include <utility>

namespace normscan::bestkeeper {

std::shared_ptr<const FastRange> makeFastRange(FastModel model, int k) {
  auto range = newFastRange<FastScore>(std::move(model));
  FastRange& r = *range;
  FastInputs& in = r.score;
  in.moments = fastMoments(r.model.genes, 1, k, r.model.covariance.data(), r.model.diagonal.data(),
                           r.model.indexCovariance.data(), r.sorted.data());
  in.indexSquares = r.model.indexSquares;
  r.avx2 = NORMSCAN_AVX2_SCORER(avx2::scoreFastBestKeeperRangeWithin);
  return range;
}

}  // namespace normscan::bestkeeper

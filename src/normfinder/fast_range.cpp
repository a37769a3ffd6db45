/*
 * Packs a fitted fast model and the factors for combinations of k genes into one shared range for
 * the combination scoring.
 */
#include "normfinder/fast_range.hpp"

#include <memory>
#include <utility>

namespace normscan::normfinder {

std::shared_ptr<const FastRange> makeFastRange(FastModel model, int k) {
  auto range = newFastRange<FastScore>(std::move(model));
  FastRange& r = *range;
  r.factors = fastVarianceScales(r.model, k);
  FastInputs& in = r.score;
  // These pointers lead into the range's own buffers, so the model is moved in first and the
  // buffers must not be resized afterwards.
  in.moments = fastMoments(r.model.genes, r.model.groupCount, k, r.model.covariance.data(),
                           r.model.diagonal.data(), r.model.differences.data(), r.sorted.data());
  in.varianceScale = r.factors.data();
  in.inverseK = 1.0 / static_cast<double>(k);
  in.inverseGroups = 1.0 / static_cast<double>(r.model.groupCount);
  in.gamma = r.model.gamma;
  r.avx2 = NORMSCAN_AVX2_SCORER(avx2::scoreFastNormFinderRangeWithin);
  return range;
}

}  // namespace normscan::normfinder

/*
 * Scores consecutive combinations by lexicographic rank on the portable or the AVX2 path. The
 * model, trajectory and raw values are first gathered into one read-only view, which borrows their
 * storage. The portable path turns the starting rank into member indices once, then steps from
 * each combination to the next.
 */
#include "genorm/range.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "combinations/combinations.hpp"
#include "genorm/score.hpp"

namespace normscan::genorm {

namespace {

void scorePortable(const GeNormScoringInputs& in, std::uint64_t first, std::size_t count,
                   float* rankings, float* stabilities) {
  // An empty range may start at C(n, k), where there is no combination to unrank.
  if (count == 0) return;
  const std::size_t samples = static_cast<std::size_t>(in.samples);
  // One allocation holds three arrays: with 3 samples and 10 genes, 16 floats, the ratios at 3 and
  // the variations at 6.
  std::vector<float> scratch(2 * samples + static_cast<std::size_t>(in.genes));
  float* profile = scratch.data();
  float* ratios = profile + samples;
  float* variations = ratios + samples;
  std::vector<std::uint32_t> members(static_cast<std::size_t>(in.k));
  unrankCombination(in.genes, in.k, first, members.data());
  for (std::size_t i = 0; i < count; ++i) {
    // Stepping before scoring means the last combination's successor is never requested.
    if (i > 0) nextCombination(in.genes, in.k, members.data());
    const GeNormScore score =
        scoreGeNormCombination(in.values, in.genes, in.samples, in.scale, members.data(), in.k,
                               in.leaving, in.largest, in.total, profile, ratios, variations);
    rankings[i] = score.ranking;
    stabilities[i] = score.stability;
  }
}

}  // namespace

GeNormScoringInputs geNormScoringInputs(const Model& model, const GeNormTrajectory& trajectory,
                                        const float* values, int k) {
  GeNormScoringInputs in;
  in.genes = model.genes;
  in.samples = model.samples;
  in.scale = model.scale;
  in.k = k;
  in.values = values;
  in.valuesBySample = model.valuesBySample.data();
  // The row stride of valuesBySample, not the gene count: 10 genes give 16.
  in.paddedGenes = model.paddedGenes;
  in.leaving = trajectory.leaving.data();
  in.largest = trajectory.largest.data();
  in.total = trajectory.total.data();
  return in;
}

void scoreGeNormRange(const GeNormScoringInputs& in, std::uint64_t first, std::size_t count,
                      float* rankings, float* stabilities, SimdLevel level) {
  scoreOnLevel<GeNormScoringInputs>(level, scorePortable,
                                    NORMSCAN_AVX2_SCORER(avx2::scoreGeNormRange), in, first, count,
                                    rankings, stabilities);
}

}  // namespace normscan::genorm

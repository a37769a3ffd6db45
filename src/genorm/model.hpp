// The geNorm model: the pairwise variation of every two genes, each gene's
// stability measure M, the stepwise elimination of single genes, and the
// part of the combination elimination that never looks at the combination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/aligned.hpp"
#include "numeric/scale.hpp"

namespace normscan::genorm {

// Gene rows padded to this many lanes in the sample-major copy of the values.
inline constexpr int kGeNormLanes = 8;

struct Model {
  int genes = 0;    // n
  int samples = 0;  // S
  Scale scale = Scale::Ct;
  // variationT[e * n + j] = V[j][e], the standard deviation of the log
  // ratios of gene j against gene e. V is symmetric for Ct values and only up
  // to rounding for linear values, so this exact orientation is kept.
  std::vector<float> variationT;
  std::vector<float> stability;  // M[j]: mean of V[j][.] over all n genes
  // The values sample-major for loops that run across genes:
  // valuesBySample[s * paddedGenes + g] = x[g][s]. paddedGenes is n rounded
  // up to a multiple of kGeNormLanes; the padding genes hold 1.0f, a value
  // harmless to both scales, and their results are never read.
  int paddedGenes = 0;
  AlignedFloats valuesBySample;
};

// Builds V (transposed), M and the sample-major copy from row-major
// values[g * samples + s]. Each
// pair's log ratios are formed from the two genes' rows as they are needed,
// so memory stays O(n^2 + n * S); the pair loop runs on all threads and the
// result does not depend on their number.
Model buildModel(const float* values, int genes, int samples, Scale scale);

// One row of the single-gene ranking: the gene that leaves and the mean
// working stability of the genes still in the set when it left.
struct GeNormRow {
  std::uint32_t gene = 0;
  float average = 0.0f;
};

// Stepwise elimination of single genes, least stable first; every gene
// appears exactly once. Membership is kept explicitly, so a gene whose
// working value is 0, negative or NaN is still handled as a gene in the set.
std::vector<GeNormRow> eliminateSingleGenes(const Model& model);

// The genes' side of the combination elimination. There the set holds the n
// genes plus the combination, so the working values of the genes evolve with
// the factors (n - c + 1) / (n - c); they never depend on the combination
// until it leaves, so one trajectory serves every combination.
struct GeNormTrajectory {
  std::vector<std::uint32_t> leaving;  // per step c: the gene that leaves if the combination stays
  std::vector<float> largest;          // per step c: that gene's working value (before the update)
  std::vector<float> total;  // per step c: the sum of the genes' working values, index order
};

GeNormTrajectory buildGeNormTrajectory(const Model& model);

}  // namespace normscan::genorm

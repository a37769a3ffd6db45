// BestKeeper statistics computed once per run: the expression values, the
// BestKeeper index (per sample, the geometric mean over all genes), its mean
// and population deviation, and every gene's stability value 1 - r, r being
// the Pearson correlation of the gene with the index.
//
// Everything is single precision, each operation rounded before the next,
// and the order of every accumulation is fixed: the last printed digits
// depend on it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/ranking.hpp"
#include "numeric/scale.hpp"
#include "table/genetable.hpp"

namespace normscan::bestkeeper {

// Single-precision base-2 logarithm used for linear expression values. Kept
// in one place so the implementation can be swapped without touching the
// model.
inline float log2Single(float x) { return std::log2(x); }

// Ct values (qPCR, log scale) stay as parsed; linear expression values
// are taken to their base-2 logarithm.
inline float convertValue(float raw, Scale scale) {
  return scale == Scale::Linear ? log2Single(raw) : raw;
}

// How the index averages the genes' values in each sample: their geometric
// mean (the published index of Ct values, and the service interface's of
// the log2 of linear values), or their arithmetic mean, the log2 of the
// geometric mean of the genes' quantities when the values are the log2 of
// linear quantities (the index is then a normaliser of the same kind as a
// combination's mean profile).
enum class IndexMean { Geometric, Arithmetic };

struct Model {
  int genes = 0;
  int samples = 0;
  std::vector<float> expression;  // converted values, row-major: [g * samples + s]
  float overallMean = 0.0f;
  std::vector<float> geneMean;       // per gene
  std::vector<float> index;          // BestKeeper index, per sample
  std::vector<float> indexCentered;  // index[s] - indexMean, per sample
  float indexMean = 0.0f;
  float indexDeviation = 0.0f;

  const float* row(int g) const {
    return expression.data() + static_cast<std::size_t>(g) * static_cast<std::size_t>(samples);
  }
};

// Converts the table's values and computes the means, the index, its mean
// and its deviation (everything but the per-gene correlation).
Model buildModel(const GeneTable& table, Scale scale, IndexMean indexMean = IndexMean::Geometric);

struct GeneCorrelation {
  float deviation = 0.0f;  // population standard deviation of the gene
  float r = 0.0f;          // Pearson correlation with the index
  float stability = 0.0f;  // 1 - r
};

// Correlation of gene g with the index; products rounded before each
// addition (no fused multiply-add).
GeneCorrelation correlateGene(const Model& model, int g);

// The single-gene stability values in the order of the Ranking rule shared
// with NormFinder (numeric/ranking.hpp), and the placeholder that rule writes
// over a value once the selection has taken it.
using normscan::kTakenStability;
using normscan::sortStabilities;

// Memory a single batch holding every combination would need, in bytes:
// profiles, sorted single-gene values, index, the two outputs, expression
// values and gene indices. Saturates at the largest 64-bit value instead of
// wrapping around.
std::uint64_t potentialBytes(int genes, int samples, int k, std::uint64_t combinations);

}  // namespace normscan::bestkeeper

/*
 * Turns a table of log2 values into what the combination scorer reads. buildModel copies the dense
 * covariance matrix into padded rows and keeps its diagonal as variances. The singles come instead
 * from meanDeviations, which averages pairwise deviations.
 */
#include "deltact/model.hpp"

#include <cstddef>
#include <vector>

#include "numeric/deviations.hpp"

namespace normscan::deltact {

std::vector<double> meanDeviations(const double* y, int genes, int samples) {
  return meanDeviations(PairDeviations(y, genes, samples));
}

// Gene i's deviations in the order of j: the entries (j, i) of the rows
// j < i, met row by row, then its own row.
std::vector<double> meanDeviations(const PairDeviations& deviation) {
  const std::size_t n = deviation.genes();
  std::vector<double> out(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = deviation.row(i);
    // Row i holds just the genes after i, hence j - i - 1. The rows above have already added their
    // part to out[i], so it is complete and can be divided in this pass.
    for (std::size_t j = i + 1; j < n; ++j) out[j] += row[j - i - 1];
    for (std::size_t j = i + 1; j < n; ++j) out[i] += row[j - i - 1];
    out[i] /= static_cast<double>(n - 1);
  }
  return out;
}

Model buildModel(const double* y, int genes, int samples) {
  Model model;
  model.genes = genes;
  model.samples = samples;
  // With kLanes 4, 10 genes give (10 + 3) / 4 * 4 = 12.
  model.stride = (genes + kLanes - 1) / kLanes * kLanes;
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t stride = static_cast<std::size_t>(model.stride);

  const std::vector<double> covariance = sampleCovariances(y, genes, samples);
  model.covariance.assign(n * stride, 0.0);
  model.variance.assign(stride, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) model.covariance[i * stride + j] = covariance[i * n + j];
    model.variance[i] = covariance[i * n + i];
  }

  model.singles = meanDeviations(y, genes, samples);
  return model;
}

}  // namespace normscan::deltact

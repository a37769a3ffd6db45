#include "bestkeeper/fast_model.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "bestkeeper/fast.hpp"

namespace normscan::bestkeeper {

FastModel buildFastModel(const GeneTable& table, Scale scale, IndexMean kind, bool pairs) {
  FastModel m;
  m.genes = table.genes;
  m.samples = table.samples;
  const std::size_t M = static_cast<std::size_t>(table.genes);
  const std::size_t S = static_cast<std::size_t>(table.samples);

  // The values, each gene centred on its mean, sample-major for the
  // triangle, else gene by gene; and per sample the mean base-2 logarithm of
  // the genes' values (a value of 0 makes it -infinity, and the index 0), or
  // the mean of the values.
  const bool geometric = kind == IndexMean::Geometric;
  const std::vector<double> values = doubleValues(table);
  std::vector<double> centred(S * M);
  const auto at = [&](std::size_t g, std::size_t s) { return pairs ? s * M + g : g * S + s; };
  std::vector<double> logMean(S, 0.0);
  for (std::size_t g = 0; g < M; ++g) {
    const double* row = values.data() + g * S;
    double sum = 0.0;
    for (std::size_t s = 0; s < S; ++s) {
      const double v = scale == Scale::Linear ? std::log2(row[s]) : row[s];
      centred[at(g, s)] = v;
      sum += v;
      logMean[s] += geometric ? std::log2(v) : v;
    }
    const double mean = sum / static_cast<double>(S);
    for (std::size_t s = 0; s < S; ++s) centred[at(g, s)] -= mean;
  }
  std::vector<double> index(S);
  double indexSum = 0.0;
  for (std::size_t s = 0; s < S; ++s) {
    index[s] = geometric ? std::exp2(logMean[s] / static_cast<double>(M))
                         : logMean[s] / static_cast<double>(M);
    indexSum += index[s];
  }
  const double indexMean = indexSum / static_cast<double>(S);
  m.indexSquares = 0.0;
  for (std::size_t s = 0; s < S; ++s) {
    index[s] -= indexMean;
    m.indexSquares += index[s] * index[s];
  }

  // Every gene's sums over the samples in order.
  const std::size_t padded = M + kTrianglePad;
  m.indexCovariance.assign(padded, 0.0);
  m.diagonal.assign(padded, 0.0);
  if (pairs) {
    for (std::size_t s = 0; s < S; ++s) {
      for (std::size_t g = 0; g < M; ++g) m.indexCovariance[g] += centred[s * M + g] * index[s];
    }
    m.covariance.assign(triangleSize(M), 0.0);
    accumulateTriangle(centred.data(), 0, S, M, m.covariance.data());
    for (std::size_t g = 0; g < M; ++g) m.diagonal[g] = m.covariance[triangleRow(g, M) + g];
  } else {
    for (std::size_t g = 0; g < M; ++g) {
      const double* c = centred.data() + g * S;
      double withIndex = 0.0, squares = 0.0;
      for (std::size_t s = 0; s < S; ++s) {
        withIndex += c[s] * index[s];
        squares += c[s] * c[s];
      }
      m.indexCovariance[g] = withIndex;
      m.diagonal[g] = squares;
    }
  }

  FastInputs single;
  single.indexSquares = m.indexSquares;
  m.stability.resize(M);
  for (std::size_t g = 0; g < M; ++g) {
    m.stability[g] = fastStabilityOf(single, m.indexCovariance[g], m.diagonal[g]);
  }
  return m;
}

}  // namespace normscan::bestkeeper

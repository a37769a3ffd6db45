#include "bestkeeper/fast_model.hpp"

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "bestkeeper/fast.hpp"

namespace normscan::bestkeeper {

namespace {

// The index of each sample (the geometric mean of the genes' values, taken
// as 2 to the mean of their base-2 logarithms, or their mean), centred on
// its mean; m.indexSquares its sum of squares. logMean[s] holds the sum
// over the genes in order of the log2 of each value (or of the value).
std::vector<double> centredIndex(FastModel& m, std::vector<double> logMean, std::size_t M,
                                 bool geometric) {
  const std::size_t S = logMean.size();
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
  return index;
}

// With pairs: the values, each gene centred on its mean, sample-major for
// the covariance triangle, and every gene's sums over the samples in
// order.
template <class Value>
void pairMoments(FastModel& m, std::size_t S, std::size_t M, const Value& value, bool geometric) {
  std::vector<double> centred(S * M);
  std::vector<double> logMean(S, 0.0);
  for (std::size_t g = 0; g < M; ++g) {
    double sum = 0.0;
    for (std::size_t s = 0; s < S; ++s) {
      const double v = value(g, s);
      centred[s * M + g] = v;
      sum += v;
      logMean[s] += geometric ? std::log2(v) : v;
    }
    const double mean = sum / static_cast<double>(S);
    for (std::size_t s = 0; s < S; ++s) centred[s * M + g] -= mean;
  }
  const std::vector<double> index = centredIndex(m, std::move(logMean), M, geometric);
  for (std::size_t s = 0; s < S; ++s) {
    for (std::size_t g = 0; g < M; ++g) m.indexCovariance[g] += centred[s * M + g] * index[s];
  }
  m.covariance.assign(triangleSize(M), 0.0);
  accumulateTriangle(centred.data(), 0, S, M, m.covariance.data());
  for (std::size_t g = 0; g < M; ++g) m.diagonal[g] = m.covariance[triangleRow(g, M) + g];
}

// The single genes alone: the same sums, in the same order, without a
// copy of the values. Each sum belongs to one gene or one sample, so the
// threads share them out whole, and the bits do not depend on how many
// there are.
template <class Value>
void singleMoments(FastModel& m, std::size_t S, std::size_t M, const Value& value, bool geometric) {
  const std::ptrdiff_t genes = static_cast<std::ptrdiff_t>(M);
  std::vector<double> mean(M);
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t g = 0; g < genes; ++g) {
    double sum = 0.0;
    for (std::size_t s = 0; s < S; ++s) sum += value(static_cast<std::size_t>(g), s);
    mean[static_cast<std::size_t>(g)] = sum / static_cast<double>(S);
  }
  // Per sample the genes in order: each thread takes one run of samples and
  // reads that part of every gene's row.
  std::vector<double> logMean(S, 0.0);
#pragma omp parallel
  {
    const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
    const std::size_t thread = static_cast<std::size_t>(omp_get_thread_num());
    const std::size_t from = S * thread / threads, to = S * (thread + 1) / threads;
    for (std::size_t g = 0; g < M; ++g) {
      for (std::size_t s = from; s < to; ++s) {
        const double v = value(g, s);
        logMean[s] += geometric ? std::log2(v) : v;
      }
    }
  }
  const std::vector<double> index = centredIndex(m, std::move(logMean), M, geometric);
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t g = 0; g < genes; ++g) {
    const std::size_t gene = static_cast<std::size_t>(g);
    double withIndex = 0.0, squares = 0.0;
    for (std::size_t s = 0; s < S; ++s) {
      const double c = value(gene, s) - mean[gene];
      withIndex += c * index[s];
      squares += c * c;
    }
    m.indexCovariance[gene] = withIndex;
    m.diagonal[gene] = squares;
  }
}

}  // namespace

FastModel buildFastModel(const GeneTable& table, Scale scale, IndexMean kind, bool pairs) {
  FastModel m;
  m.genes = table.genes;
  m.samples = table.samples;
  const std::size_t M = static_cast<std::size_t>(table.genes);
  const std::size_t S = static_cast<std::size_t>(table.samples);

  // The values as read, in double precision: the table's own where it
  // keeps them.
  const bool geometric = kind == IndexMean::Geometric;
  const std::vector<double> widened =
      table.precise.empty() ? doubleValues(table) : std::vector<double>{};
  const double* const values = table.precise.empty() ? widened.data() : table.precise.data();
  const auto value = [&](std::size_t g, std::size_t s) {
    const double v = values[g * S + s];
    return scale == Scale::Linear ? std::log2(v) : v;
  };
  const std::size_t padded = M + kTrianglePad;
  m.indexCovariance.assign(padded, 0.0);
  m.diagonal.assign(padded, 0.0);
  if (pairs) {
    pairMoments(m, S, M, value, geometric);
  } else {
    singleMoments(m, S, M, value, geometric);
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

#include "normfinder/fast_model.hpp"

#include <omp.h>

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "normfinder/fast.hpp"

namespace normscan::normfinder {

std::vector<double> fastVarianceScales(const FastModel& model, int k) {
  const double factor = 1.0 - 2.0 / static_cast<double>(model.genes);
  const double squareK = static_cast<double>(k) * static_cast<double>(k);
  std::vector<double> scales(static_cast<std::size_t>(model.groupCount));
  for (int g = 0; g < model.groupCount; ++g) {
    const double size = static_cast<double>(model.groupSizes[g]);
    const double divisor = model.groupCount == 1 ? static_cast<double>(model.samples) : size;
    scales[g] = 1.0 / (squareK * (size - 1.0) * factor * divisor);
  }
  return scales;
}

namespace {

// The table's values on the log2 scale and the group sizes as doubles.
struct LogTable {
  const double* y = nullptr;  // M x S: the values, or their log2 in logs
  std::vector<double> logs;
  std::vector<double> size;  // G
};

// Group means of each gene, sample means and their group means.
struct Means {
  std::vector<double> group;        // m(i,g) at i * G + g
  std::vector<double> sample;       // S
  std::vector<double> groupSample;  // G
};

Means twoWayMeans(const FastModel& m, const LogTable& t) {
  const std::size_t M = static_cast<std::size_t>(m.genes);
  const std::size_t S = static_cast<std::size_t>(m.samples);
  const std::size_t G = static_cast<std::size_t>(m.groupCount);
  Means means;
  means.group.assign(M * G, 0.0);
  means.sample.assign(S, 0.0);
  // Each gene's group sums are its own, each sample's sum over the genes in
  // order its own: the threads share out whole sums, so the bits do not
  // depend on their number.
  const std::ptrdiff_t genes = static_cast<std::ptrdiff_t>(M);
#pragma omp parallel
  {
#pragma omp for schedule(static) nowait
    for (std::ptrdiff_t gene = 0; gene < genes; ++gene) {
      const std::size_t i = static_cast<std::size_t>(gene);
      for (std::size_t j = 0; j < S; ++j) {
        means.group[i * G + static_cast<std::size_t>(m.groups[j])] += t.y[i * S + j];
      }
    }
    const std::size_t threads = static_cast<std::size_t>(omp_get_num_threads());
    const std::size_t thread = static_cast<std::size_t>(omp_get_thread_num());
    const std::size_t from = S * thread / threads, to = S * (thread + 1) / threads;
    for (std::size_t i = 0; i < M; ++i) {
      for (std::size_t j = from; j < to; ++j) means.sample[j] += t.y[i * S + j];
    }
  }
  for (std::size_t i = 0; i < M * G; ++i) means.group[i] /= t.size[i % G];
  for (std::size_t j = 0; j < S; ++j) means.sample[j] /= static_cast<double>(m.genes);
  means.groupSample.assign(G, 0.0);
  for (std::size_t j = 0; j < S; ++j) means.groupSample[m.groups[j]] += means.sample[j];
  for (std::size_t g = 0; g < G; ++g) means.groupSample[g] /= t.size[g];
  return means;
}

// Inter-group differences d(i,g) into the model; returns the sum of their
// squares.
double fitDifferences(FastModel& m, const Means& means, std::size_t stride) {
  const std::size_t M = static_cast<std::size_t>(m.genes);
  const std::size_t G = static_cast<std::size_t>(m.groupCount);
  std::vector<double> geneMean(M, 0.0), groupGeneMean(G, 0.0);
  double grand = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t g = 0; g < G; ++g) {
      geneMean[i] += means.group[i * G + g];
      groupGeneMean[g] += means.group[i * G + g];
    }
    geneMean[i] /= static_cast<double>(G);
    grand += geneMean[i];
  }
  for (std::size_t g = 0; g < G; ++g) groupGeneMean[g] /= static_cast<double>(m.genes);
  grand /= static_cast<double>(m.genes);
  m.differences.assign(G * stride, 0.0);
  double differenceSquares = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t g = 0; g < G; ++g) {
      const double d = ((means.group[i * G + g] - geneMean[i]) - groupGeneMean[g]) + grand;
      m.differences[g * stride + i] = d;
      differenceSquares += d * d;
    }
  }
  return differenceSquares;
}

// Residuals less their group means, per group sample-major: the samples of
// group g at rows start[g] .. start[g + 1] - 1 (start has G + 1 entries).
std::vector<double> groupResiduals(const FastModel& m, const LogTable& t, const Means& means,
                                   std::vector<std::size_t>& start) {
  const std::size_t M = static_cast<std::size_t>(m.genes);
  const std::size_t S = static_cast<std::size_t>(m.samples);
  const std::size_t G = static_cast<std::size_t>(m.groupCount);
  start.assign(G + 1, 0);
  for (std::size_t j = 0; j < S; ++j) ++start[static_cast<std::size_t>(m.groups[j]) + 1];
  for (std::size_t g = 0; g < G; ++g) start[g + 1] += start[g];
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  std::vector<double> residual(S * M);  // row start[g] + t: the t-th sample of group g
  for (std::size_t j = 0; j < S; ++j) {
    const std::size_t g = static_cast<std::size_t>(m.groups[j]);
    double* row = residual.data() + next[g]++ * M;
    for (std::size_t i = 0; i < M; ++i) {
      row[i] = ((t.y[i * S + j] - means.group[i * G + g]) - means.sample[j]) + means.groupSample[g];
    }
  }
  for (std::size_t g = 0; g < G; ++g) {
    for (std::size_t i = 0; i < M; ++i) {
      double sum = 0.0;
      for (std::size_t r = start[g]; r < start[g + 1]; ++r) sum += residual[r * M + i];
      const double mean = sum / t.size[g];
      for (std::size_t r = start[g]; r < start[g + 1]; ++r) residual[r * M + i] -= mean;
    }
  }
  return residual;
}

// The residual covariances per group, each entry summed over the group's
// samples in order, and their diagonals.
void fitCovariances(FastModel& m, const std::vector<double>& residual,
                    const std::vector<std::size_t>& start, std::size_t stride) {
  const std::size_t M = static_cast<std::size_t>(m.genes);
  const std::size_t G = static_cast<std::size_t>(m.groupCount);
  const std::size_t triangle = triangleSize(M);
  m.covariance.assign(G * triangle, 0.0);
  m.diagonal.assign(G * stride, 0.0);
  for (std::size_t g = 0; g < G; ++g) {
    double* out = m.covariance.data() + g * triangle;
    accumulateTriangle(residual.data(), start[g], start[g + 1], M, out);
    for (std::size_t i = 0; i < M; ++i) m.diagonal[g * stride + i] = out[triangleRow(i, M) + i];
  }
}

// The diagonals alone, gene by gene: the residuals of groupResiduals in the
// same order and the same operations, so the same bits, without holding
// them for every gene.
void fitVariances(FastModel& m, const LogTable& t, const Means& means, std::size_t stride) {
  const std::size_t M = static_cast<std::size_t>(m.genes);
  const std::size_t S = static_cast<std::size_t>(m.samples);
  const std::size_t G = static_cast<std::size_t>(m.groupCount);
  std::vector<std::size_t> start(G + 1, 0);
  for (std::size_t j = 0; j < S; ++j) ++start[static_cast<std::size_t>(m.groups[j]) + 1];
  for (std::size_t g = 0; g < G; ++g) start[g + 1] += start[g];
  std::vector<std::size_t> order(S);  // the samples group by group, each group in table order
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t j = 0; j < S; ++j) order[next[static_cast<std::size_t>(m.groups[j])]++] = j;
  m.diagonal.assign(G * stride, 0.0);
  // Each gene's sums are its own: the threads share the genes out.
  const std::ptrdiff_t genes = static_cast<std::ptrdiff_t>(M);
#pragma omp parallel
  {
    std::vector<double> residual(S);
#pragma omp for schedule(static)
    for (std::ptrdiff_t gene = 0; gene < genes; ++gene) {
      const std::size_t i = static_cast<std::size_t>(gene);
      for (std::size_t r = 0; r < S; ++r) {
        const std::size_t j = order[r];
        const std::size_t g = static_cast<std::size_t>(m.groups[j]);
        residual[r] =
            ((t.y[i * S + j] - means.group[i * G + g]) - means.sample[j]) + means.groupSample[g];
      }
      for (std::size_t g = 0; g < G; ++g) {
        double sum = 0.0;
        for (std::size_t r = start[g]; r < start[g + 1]; ++r) sum += residual[r];
        const double mean = sum / t.size[g];
        double squares = 0.0;
        for (std::size_t r = start[g]; r < start[g + 1]; ++r) {
          const double centred = residual[r] - mean;
          squares += centred * centred;
        }
        m.diagonal[g * stride + i] = squares;
      }
    }
  }
}

// The between-group variation, from the single genes' variances.
double betweenGroupVariation(const FastModel& m, const LogTable& t, double differenceSquares,
                             std::size_t stride) {
  const std::size_t M = static_cast<std::size_t>(m.genes);
  const std::size_t G = static_cast<std::size_t>(m.groupCount);
  const double factor = 1.0 - 2.0 / static_cast<double>(m.genes);
  double varianceSum = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t g = 0; g < G; ++g) {
      varianceSum += m.diagonal[g * stride + i] / ((t.size[g] - 1.0) * factor) / t.size[g];
    }
  }
  double gamma = 0.0;
  if (G >= 2) {
    gamma = (differenceSquares / static_cast<double>(m.genes - 1)) / static_cast<double>(G - 1) -
            (varianceSum / static_cast<double>(m.genes)) / static_cast<double>(G);
    if (gamma < 0.0) gamma = 0.0;  // NaN stays NaN
  }
  return gamma;
}

// The single genes: each one a "combination" of k = 1.
void fitSingleGenes(FastModel& m, std::size_t stride) {
  const std::size_t M = static_cast<std::size_t>(m.genes);
  const std::vector<double> scales = fastVarianceScales(m, 1);
  FastInputs single;
  single.moments.genes = m.genes;
  single.moments.groupCount = m.groupCount;
  single.moments.k = 1;
  single.varianceScale = scales.data();
  single.inverseK = 1.0;
  single.inverseGroups = 1.0 / static_cast<double>(m.groupCount);
  single.gamma = m.gamma;
  m.stability.assign(M, 0.0);
  for (std::size_t i = 0; i < M; ++i) {
    double sum = 0.0;
    for (int g = 0; g < m.groupCount; ++g) {
      const std::size_t at = static_cast<std::size_t>(g) * stride + i;
      sum += fastGroupPart(single, g, m.diagonal[at], m.differences[at]);
    }
    m.stability[i] = sum;
  }
}

}  // namespace

FastModel fitFastModel(const std::vector<double>& values, Scale scale, int genes, int samples,
                       std::vector<int> groups, std::vector<int> sizes, bool pairs) {
  FastModel m;
  m.genes = genes;
  m.samples = samples;
  m.groupCount = static_cast<int>(sizes.size());
  m.groups = std::move(groups);
  m.groupSizes = std::move(sizes);
  const std::size_t M = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  const std::size_t G = static_cast<std::size_t>(m.groupCount);
  const std::size_t stride = M + kFastPad;

  LogTable t;
  t.y = values.data();
  if (scale != Scale::Ct) {
    t.logs.resize(M * S);
    for (std::size_t i = 0; i < M * S; ++i) t.logs[i] = std::log2(values[i]);
    t.y = t.logs.data();
  }
  t.size.resize(G);
  for (std::size_t g = 0; g < G; ++g) t.size[g] = static_cast<double>(m.groupSizes[g]);

  const Means means = twoWayMeans(m, t);
  const double differenceSquares = fitDifferences(m, means, stride);
  if (pairs) {
    std::vector<std::size_t> start;
    const std::vector<double> residual = groupResiduals(m, t, means, start);
    fitCovariances(m, residual, start, stride);
  } else {
    fitVariances(m, t, means, stride);
  }
  m.gamma = betweenGroupVariation(m, t, differenceSquares, stride);
  fitSingleGenes(m, stride);
  return m;
}

}  // namespace normscan::normfinder

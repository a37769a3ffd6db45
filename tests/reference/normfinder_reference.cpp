/*
 * Fits a two-way model of genes and sample groups in single precision and scores gene combinations
 * against such a fit. normFinderFit goes from group and sample means to residuals, then to group
 * differences and variances, and from those to gamma and each gene's stability. normFinderBatch
 * repeats the residual, variance and stability steps on a combination's mean profile, taking the
 * sample means, group means, grand mean and gamma as given. In both, the order of additions and
 * the places where double is rounded to float are part of the result.
 */
#include "normfinder_reference.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace normscan::reference {

void normFinderBatch(int M, int S, int k, int B, const float* table,
                     const std::int16_t* combinations, float* rankings,
                     float* combinationStabilities, int G, const int* groups, const int* groupSizes,
                     const float* sampleMeans, const float* groupSampleMeans,
                     const float* groupGeneMeans, float grandMean, float gamma,
                     const float* sortedStabilities, float* combinationProfiles,
                     float* combinationGroupMeans, float* combinationResidualGroupMeans,
                     float* combinationGroupVariances) {
  for (int t = 0; t < B; ++t) {
    // Each combination owns row t of the scratch arrays, so the caller must provide B * S floats
    // for the profiles and B * G for each of the other three.
    float* P = combinationProfiles + t * S;
    float* Mc = combinationGroupMeans + t * G;
    float* Ec = combinationResidualGroupMeans + t * G;
    float* Vc = combinationGroupVariances + t * G;
    for (int j = 0; j < S; ++j) P[j] = 0;
    // The group sums below add to what is already there, so values left in the scratch rows would
    // leak into the result.
    for (int g = 0; g < G; ++g) Mc[g] = Ec[g] = Vc[g] = 0;

    for (int j = 0; j < S; ++j) {
      float sum = 0;
      for (int q = 0; q < k; ++q) sum = sum + table[combinations[t * k + q] * S + j];
      P[j] = sum / k;
      Mc[groups[j]] = P[j] / groupSizes[groups[j]] + Mc[groups[j]];
    }

    float muc = 0;
    for (int g = 0; g < G; ++g) muc = muc + Mc[g] / G;

    for (int j = 0; j < S; ++j) {
      // The profile is overwritten by its residual in place. Its group means were taken in the
      // first loop and cannot be recomputed from P afterwards.
      P[j] = ((P[j] - Mc[groups[j]]) - sampleMeans[j]) + groupSampleMeans[groups[j]];
      Ec[groups[j]] = P[j] / groupSizes[groups[j]] + Ec[groups[j]];
    }

    // Kept in double, which makes the variance division below a double one. With M = 4 the factor
    // is 0.5.
    double f = 1 + (-2.0 / M);
    for (int j = 0; j < S; ++j) {
      float delta = P[j] - Ec[groups[j]];
      float delta2 = delta * delta;
      // The quotient is added to Vc in double and the sum is rounded once. normFinderFit instead
      // rounds each quotient to float before adding, so the two can differ in the last bits.
      Vc[groups[j]] = (float)(delta2 / ((groupSizes[groups[j]] - 1) * f) + Vc[groups[j]]);
    }

    float stability = 0;
    if (G > 1) {
      for (int g = 0; g < G; ++g) {
        float w = Vc[g] / groupSizes[g];
        float d = ((Mc[g] - muc) - groupGeneMeans[g]) + grandMean;
        // |d|, a NaN left as it is (fabs would clear its sign).
        const float absD = d < 0.0f ? -d : d;
        float rho = (absD * gamma) / (w + gamma) + std::sqrt(w + (w * gamma) / (w + gamma));
        stability = stability + rho / G;
      }
    } else {
      // With a single group there is no group difference to weigh, so gamma and the group gene
      // means go unused.
      stability = std::sqrt(Vc[0] / S);
    }
    combinationStabilities[t] = stability;

    int r = 0;
    for (int i = 0; i < M; ++i) {
      // Counts the genes strictly more stable than the combination, so sortedStabilities must be
      // ascending. Against 0.1, 0.2, 0.3, 0.4, a stability of 0.25 gives r = 2 and ranking 0.5,
      // while a tie at 0.2 gives r = 1. A NaN never satisfies the test, so it ranks as 1.
      if (stability <= sortedStabilities[i]) break;
      ++r;
    }
    rankings[t] = (float)((double)r / M);
  }
}

// Takes the three vectors by value and moves them into the result. The expression values are used
// as they are, with no scale conversion here. At least three genes and two samples per group are
// needed for positive variance divisors.
NormFinderFit normFinderFit(std::vector<float> expression, int genes, int samples,
                            std::vector<int> groups, std::vector<int> sizes) {
  NormFinderFit m;
  m.genes = genes;
  m.samples = samples;
  m.groupCount = static_cast<int>(sizes.size());
  m.expression = std::move(expression);
  m.groups = std::move(groups);
  m.groupSizes = std::move(sizes);

  const int M = genes;
  const int S = samples;
  const int G = m.groupCount;
  // Widens to size_t before multiplying, so large tables do not overflow int. With column 0 it
  // also serves as the element count of a row by width table.
  const auto cell = [](int row, int width, int col) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(col);
  };
  // Taken after the moves above, so the pointers refer to the storage the result now owns.
  const float* y = m.expression.data();
  const int* group = m.groups.data();
  std::vector<float> sizeF(G);
  for (int g = 0; g < G; ++g) sizeF[g] = static_cast<float>(m.groupSizes[g]);

  // Group means of each gene; each group's sum runs over its samples in
  // ascending order, every term divided before it is added.
  m.geneGroupMeans.assign(cell(M, G, 0), 0.0f);
  for (int i = 0; i < M; ++i) {
    float* mi = &m.geneGroupMeans[cell(i, G, 0)];
    const float* yi = y + cell(i, S, 0);
    for (int j = 0; j < S; ++j) mi[group[j]] += yi[j] / sizeF[group[j]];
  }

  // Sample means: the sum over genes first, divided once. The outer loop
  // runs over genes so the S independent sums advance together.
  m.sampleMeans.assign(S, 0.0f);
  for (int i = 0; i < M; ++i) {
    const float* yi = y + cell(i, S, 0);
    for (int j = 0; j < S; ++j) m.sampleMeans[j] += yi[j];
  }
  const float genesF = static_cast<float>(M);
  for (int j = 0; j < S; ++j) m.sampleMeans[j] /= genesF;

  m.groupSampleMeans.assign(G, 0.0f);
  // Must follow the division by genesF, since it averages finished sample means and not sums.
  for (int j = 0; j < S; ++j) m.groupSampleMeans[group[j]] += m.sampleMeans[j] / sizeF[group[j]];

  std::vector<float> residuals(cell(M, S, 0));
  for (int i = 0; i < M; ++i) {
    const float* yi = y + cell(i, S, 0);
    const float* mi = &m.geneGroupMeans[cell(i, G, 0)];
    float* ri = &residuals[cell(i, S, 0)];
    for (int j = 0; j < S; ++j) {
      const int g = group[j];
      // The grouping of the operations fixes the rounding and matches the one in normFinderBatch.
      ri[j] = ((yi[j] - mi[g]) - m.sampleMeans[j]) + m.groupSampleMeans[g];
    }
  }

  // Inter-group differences.
  const float groupsF = static_cast<float>(G);
  m.geneMeans.assign(M, 0.0f);
  for (int i = 0; i < M; ++i) {
    const float* mi = &m.geneGroupMeans[cell(i, G, 0)];
    float sum = 0.0f;
    for (int g = 0; g < G; ++g) sum += mi[g] / groupsF;
    m.geneMeans[i] = sum;
  }
  m.groupGeneMeans.assign(G, 0.0f);
  for (int i = 0; i < M; ++i) {
    const float* mi = &m.geneGroupMeans[cell(i, G, 0)];
    for (int g = 0; g < G; ++g) m.groupGeneMeans[g] += mi[g] / genesF;
  }
  float grand = 0.0f;
  for (int i = 0; i < M; ++i) grand += m.geneMeans[i] / genesF;
  m.grandMean = grand;

  m.groupDifferences.resize(cell(M, G, 0));
  float squares = 0.0f;
  for (int i = 0; i < M; ++i) {
    for (int g = 0; g < G; ++g) {
      // What is left of a group mean once the gene's and the group's overall levels are removed. A
      // mean of 5 with gene mean 6, group mean 5.5 and grand mean 6 gives -0.5.
      const float d =
          ((m.geneGroupMeans[cell(i, G, g)] - m.geneMeans[i]) - m.groupGeneMeans[g]) + grand;
      m.groupDifferences[cell(i, G, g)] = d;
      const float square = d * d;
      squares += square;
    }
  }
  m.differenceSquares = squares;

  // Residual variances: each squared deviation in double, divided by
  // (1 - 2/M)(n_g - 1) in double and rounded to single before it is added.
  m.residualGroupMeans.assign(cell(M, G, 0), 0.0f);
  m.groupVariances.assign(cell(M, G, 0), 0.0f);
  const double factor = 1.0 - 2.0 / static_cast<double>(M);
  std::vector<double> divisor(G);
  for (int g = 0; g < G; ++g) divisor[g] = factor * static_cast<double>(m.groupSizes[g] - 1);
  for (int i = 0; i < M; ++i) {
    const float* ri = &residuals[cell(i, S, 0)];
    float* ei = &m.residualGroupMeans[cell(i, G, 0)];
    float* vi = &m.groupVariances[cell(i, G, 0)];
    // In exact arithmetic these means are zero, because the residuals are already centred within
    // each group; what they hold is rounding error. The loop has to finish before the deviations
    // are taken.
    for (int j = 0; j < S; ++j) ei[group[j]] += ri[j] / sizeF[group[j]];
    for (int j = 0; j < S; ++j) {
      const int g = group[j];
      // The subtraction is done in single precision and only its result is widened.
      const double delta = static_cast<double>(ri[j] - ei[g]);
      vi[g] += static_cast<float>(delta * delta / divisor[g]);
    }
  }
  float variance = 0.0f;
  for (int i = 0; i < M; ++i) {
    // Dividing by the group size turns each variance into that of a group mean, the scale gamma is
    // compared on.
    for (int g = 0; g < G; ++g) variance += m.groupVariances[cell(i, G, g)] / sizeF[g];
  }
  m.varianceSum = variance;

  float gamma = 0.0f;
  if (G >= 2) {
    // Mean square of the differences less the average variance of a group mean. With four genes,
    // two groups, squares = 6 and variance = 4 this is 6 / 3 / 1 - 4 / 4 / 2 = 1.5.
    gamma = (squares / static_cast<float>(M - 1)) / static_cast<float>(G - 1) -
            (variance / genesF) / groupsF;
    if (gamma < 0.0f) gamma = 0.0f;  // NaN stays NaN
  }
  m.gamma = gamma;

  // Stability of each gene.
  m.stabilities.assign(M, 0.0f);
  const float samplesF = static_cast<float>(S);
  for (int i = 0; i < M; ++i) {
    if (G >= 2) {
      float sum = 0.0f;
      for (int g = 0; g < G; ++g) {
        // A larger w pulls the difference term down and raises the square root, so noisy groups
        // count through their spread more than through their difference.
        const float w = m.groupVariances[cell(i, G, g)] / sizeF[g];
        const float d = m.groupDifferences[cell(i, G, g)];
        const float rho =
            (std::fabs(d) * gamma) / (gamma + w) + std::sqrt((gamma * w) / (gamma + w) + w);
        sum += rho / groupsF;
      }
      m.stabilities[i] = sum;
    } else {
      m.stabilities[i] = std::sqrt(m.groupVariances[cell(i, G, 0)] / samplesF);
    }
  }
  return m;
}

}  // namespace normscan::reference

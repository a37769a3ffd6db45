// NormFinder score of one combination of genes: its average profile is
// treated as one more gene and scored against the model of the whole table
// (sample means, group averages, gene-wide group means, grand mean, gamma).
// Plain inline functions over pointers and sizes, with the caller's
// scratch, no allocation and no I/O, so a CUDA kernel can call them as they
// are.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/hostdevice.hpp"
#include "numeric/ranking.hpp"

namespace normscan::normfinder {

// The read-only background of the combination scores. All arrays belong to
// the model; see model.hpp for their meaning.
struct ScoreInputs {
  int genes;                      // M
  int samples;                    // S
  int groupCount;                 // G
  const float* expression;        // M x S, row-major
  const int* groups;              // S, renumbered 0..G-1
  const int* groupSizes;          // G
  const float* sampleMeans;       // S
  const float* groupSampleMeans;  // G
  const float* groupGeneMeans;    // G
  float grandMean;
  float gamma;
  const float* sortedStabilities;  // M, see sortStabilities
};

// Per-combination scratch: profile holds S floats, the other three G each.
struct ScoreScratch {
  float* profile;
  float* groupMeans;
  float* residualGroupMeans;
  float* groupVariances;
};

// The factor 1 - 2/M of the variance divisor, in double.
NORMSCAN_HD inline double varianceFactor(int genes) {
  return 1.0 + (-2.0 / static_cast<double>(genes));
}

// Average profile P(j) of the k genes (the sum formed from 0 in the order
// given, divided once by k) and, in the same pass, its group means.
NORMSCAN_HD inline void combinationProfile(const ScoreInputs& in, const std::uint32_t* members,
                                           int k, float* profile, float* groupMeans) {
  const int S = in.samples;
  const float kF = static_cast<float>(k);
  for (int g = 0; g < in.groupCount; ++g) groupMeans[g] = 0.0f;
  for (int j = 0; j < S; ++j) {
    float sum = 0.0f;
    for (int q = 0; q < k; ++q) {
      sum += in.expression[static_cast<std::size_t>(members[q]) * static_cast<std::size_t>(S) +
                           static_cast<std::size_t>(j)];
    }
    const float p = sum / kF;
    profile[j] = p;
    const int g = in.groups[j];
    groupMeans[g] = p / static_cast<float>(in.groupSizes[g]) + groupMeans[g];
  }
}

// Mean of the profile's group means over the groups.
NORMSCAN_HD inline float profileMean(const float* groupMeans, int groupCount) {
  const float groupsF = static_cast<float>(groupCount);
  float sum = 0.0f;
  for (int g = 0; g < groupCount; ++g) sum += groupMeans[g] / groupsF;
  return sum;
}

// Replaces the profile by its residuals against the model and accumulates
// their group means.
NORMSCAN_HD inline void residualProfile(const ScoreInputs& in, float* profile,
                                        const float* groupMeans, float* residualGroupMeans) {
  for (int g = 0; g < in.groupCount; ++g) residualGroupMeans[g] = 0.0f;
  for (int j = 0; j < in.samples; ++j) {
    const int g = in.groups[j];
    const float r = ((profile[j] - groupMeans[g]) - in.sampleMeans[j]) + in.groupSampleMeans[g];
    profile[j] = r;
    residualGroupMeans[g] = r / static_cast<float>(in.groupSizes[g]) + residualGroupMeans[g];
  }
}

// Residual variance of each group: the squared deviation rounded to single,
// divided by (n_g - 1)(1 - 2/M) and added to the running value in double,
// rounded once per sample.
NORMSCAN_HD inline void residualVariances(const ScoreInputs& in, const float* residuals,
                                          const float* residualGroupMeans, float* groupVariances) {
  const double factor = varianceFactor(in.genes);
  for (int g = 0; g < in.groupCount; ++g) groupVariances[g] = 0.0f;
  for (int j = 0; j < in.samples; ++j) {
    const int g = in.groups[j];
    const float delta = residuals[j] - residualGroupMeans[g];
    const float square = delta * delta;
    const double divisor = static_cast<double>(in.groupSizes[g] - 1) * factor;
    groupVariances[g] = static_cast<float>(static_cast<double>(square) / divisor +
                                           static_cast<double>(groupVariances[g]));
  }
}

// One group's part of the stability (G > 1): w is the group's residual
// variance of the mean, d the group's inter-group difference, rho their
// combination through gamma.
struct GroupTerm {
  float w;
  float d;
  float rho;
};

// |d| that leaves a NaN as it is. Every NaN of the score is then the one an
// invalid operation makes; fabs would flip its sign, and where NaNs of both
// signs meet, which one an operation returns depends on the operand order
// the compiler picked, so the printed "nan" / "-nan" would differ between
// the loops. A negative zero stays negative: it only ever meets a sum with
// a non-negative square root, which makes the same bits of either zero.
NORMSCAN_HD inline float magnitude(float d) { return d < 0.0f ? -d : d; }

NORMSCAN_HD inline GroupTerm groupTerm(const ScoreInputs& in, int g, float groupMean, float mean,
                                       float groupVariance) {
  const float gamma = in.gamma;
  GroupTerm t;
  t.w = groupVariance / static_cast<float>(in.groupSizes[g]);
  t.d = ((groupMean - mean) - in.groupGeneMeans[g]) + in.grandMean;
  t.rho = (magnitude(t.d) * gamma) / (t.w + gamma) + std::sqrt(t.w + (t.w * gamma) / (t.w + gamma));
  return t;
}

// Stability from the group means and variances: intra- and inter-group
// variation combined per group with gamma (G > 1), or the residual standard
// deviation over all samples (G = 1).
NORMSCAN_HD inline float combinationStabilityValue(const ScoreInputs& in, const float* groupMeans,
                                                   float mean, const float* groupVariances) {
  const int G = in.groupCount;
  if (G > 1) {
    const float groupsF = static_cast<float>(G);
    float sum = 0.0f;
    for (int g = 0; g < G; ++g)
      sum += groupTerm(in, g, groupMeans[g], mean, groupVariances[g]).rho / groupsF;
    return sum;
  }
  return std::sqrt(groupVariances[0] / static_cast<float>(in.samples));
}

// Ranking: the share of single genes more stable than the combination, by
// the rule shared with BestKeeper (numeric/ranking.hpp).
NORMSCAN_HD inline float ranking(const float* sorted, int genes, float value) {
  return rankingValue(rankingCount(sorted, genes, value), genes);
}

// Scores one combination of k genes; returns its stability and writes its
// ranking.
NORMSCAN_HD inline float scoreCombination(const ScoreInputs& in, const std::uint32_t* members,
                                          int k, const ScoreScratch& scratch, float* rankingOut) {
  combinationProfile(in, members, k, scratch.profile, scratch.groupMeans);
  const float mean = profileMean(scratch.groupMeans, in.groupCount);
  residualProfile(in, scratch.profile, scratch.groupMeans, scratch.residualGroupMeans);
  residualVariances(in, scratch.profile, scratch.residualGroupMeans, scratch.groupVariances);
  const float stability =
      combinationStabilityValue(in, scratch.groupMeans, mean, scratch.groupVariances);
  *rankingOut = ranking(in.sortedStabilities, in.genes, stability);
  return stability;
}

}  // namespace normscan::normfinder

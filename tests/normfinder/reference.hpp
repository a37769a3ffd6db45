// Literal rendition of the per-combination NormFinder loop, written the way
// a device kernel with one thread per combination would run it: one batch
// of combinations as 16-bit gene indices, per-combination scratch slices in
// shared batch arrays, and the ranking as a plain linear count. The fast
// path must agree with it bit for bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace normscan::normfinder::reference {

inline void scoreBatch(int M, int S, int k, int B, const float* table,
                       const std::int16_t* combinations, float* rankings,
                       float* combinationStabilities, int G, const int* groups,
                       const int* groupSizes, const float* sampleMeans,
                       const float* groupSampleMeans, const float* groupGeneMeans, float grandMean,
                       float gamma, const float* sortedStabilities, float* combinationProfiles,
                       float* combinationGroupMeans, float* combinationResidualGroupMeans,
                       float* combinationGroupVariances) {
  for (int t = 0; t < B; ++t) {
    float* P = combinationProfiles + t * S;
    float* Mc = combinationGroupMeans + t * G;
    float* Ec = combinationResidualGroupMeans + t * G;
    float* Vc = combinationGroupVariances + t * G;
    for (int j = 0; j < S; ++j) P[j] = 0;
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
      P[j] = ((P[j] - Mc[groups[j]]) - sampleMeans[j]) + groupSampleMeans[groups[j]];
      Ec[groups[j]] = P[j] / groupSizes[groups[j]] + Ec[groups[j]];
    }

    double f = 1 + (-2.0 / M);
    for (int j = 0; j < S; ++j) {
      float delta = P[j] - Ec[groups[j]];
      float delta2 = delta * delta;
      Vc[groups[j]] = (float)(delta2 / ((groupSizes[groups[j]] - 1) * f) + Vc[groups[j]]);
    }

    float stability = 0;
    if (G > 1) {
      for (int g = 0; g < G; ++g) {
        float w = Vc[g] / groupSizes[g];
        float d = ((Mc[g] - muc) - groupGeneMeans[g]) + grandMean;
        // |d|, a NaN left as it is (see magnitude() in score.hpp).
        const float absD = d < 0.0f ? -d : d;
        float rho = (absD * gamma) / (w + gamma) + std::sqrt(w + (w * gamma) / (w + gamma));
        stability = stability + rho / G;
      }
    } else {
      stability = std::sqrt(Vc[0] / S);
    }
    combinationStabilities[t] = stability;

    int r = 0;
    for (int i = 0; i < M; ++i) {
      if (stability <= sortedStabilities[i]) break;
      ++r;
    }
    rankings[t] = (float)((double)r / M);
  }
}

}  // namespace normscan::normfinder::reference

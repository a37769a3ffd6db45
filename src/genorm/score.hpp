// geNorm score of one combination: the combination is one extra gene whose
// values are its members' mean (its normalisation factor); its pairwise
// variation against every gene gives its stability measure, and it joins the
// stepwise elimination of the genes. These functions allocate nothing, touch
// no globals and take their scratch from the caller, so the CPU loop and a
// GPU kernel share them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "base/hostdevice.hpp"
#include "numeric/log2.hpp"
#include "numeric/scale.hpp"

namespace normscan::genorm {

// Base-2 logarithm of a single-precision ratio of linear values: every geNorm
// log ratio (the model's pairs and the combinations) goes through this one
// function. It gives the same bits as the 8-lane log2x8 of the AVX2 loops and
// does not depend on the C library, so the results are the same on every
// path and platform.
NORMSCAN_HD inline float ratioLog2(float ratio) { return log2Scalar(ratio); }

// profile[s] = (sum of the members' values in list order) / k.
NORMSCAN_HD inline void combinationProfile(const float* values, int samples,
                                           const std::uint32_t* members, int k, float* profile) {
  const float count = static_cast<float>(k);
  for (int s = 0; s < samples; ++s) {
    float sum = 0.0f;
    for (int m = 0; m < k; ++m) {
      sum = sum + values[static_cast<std::size_t>(members[m]) * samples + s];
    }
    profile[s] = sum / count;
  }
}

// The combination's pairwise variation against one gene: the sample standard
// deviation of the log ratios, each term of the mean divided by S before it
// is added and the sum of squares accumulated with fused multiply-adds.
// ratios is scratch of `samples` floats.
NORMSCAN_HD inline float combinationVariation(const float* row, const float* profile, int samples,
                                              Scale scale, float* ratios) {
  if (scale == Scale::Ct) {
    for (int s = 0; s < samples; ++s) ratios[s] = row[s] - profile[s];
  } else {
    for (int s = 0; s < samples; ++s) ratios[s] = ratioLog2(profile[s] / row[s]);
  }
  const float count = static_cast<float>(samples);
  float mean = 0.0f;
  for (int s = 0; s < samples; ++s) mean = ratios[s] / count + mean;
  float sq = 0.0f;
  for (int s = 0; s < samples; ++s) {
    const float d = ratios[s] - mean;
    sq = std::fma(d, d, sq);
  }
  return std::sqrt(sq / static_cast<float>(samples - 1));
}

// VC[g] for every gene g of the row-major table values[g * samples + s],
// the combination's own members included.
NORMSCAN_HD inline void combinationVariations(const float* values, int genes, int samples,
                                              Scale scale, const float* profile, float* ratios,
                                              float* variations) {
  for (int g = 0; g < genes; ++g) {
    variations[g] = combinationVariation(values + static_cast<std::size_t>(g) * samples, profile,
                                         samples, scale, ratios);
  }
}

// The combination's stability measure Mc: its variations, each divided by
// n + 1 before it is added, in gene order.
NORMSCAN_HD inline float combinationMeasure(const float* variations, int genes) {
  const float count = static_cast<float>(genes + 1);
  float measure = 0.0f;
  for (int g = 0; g < genes; ++g) measure = variations[g] / count + measure;
  return measure;
}

struct GeNormScore {
  float ranking = 0.0f;
  float stability = 0.0f;
};

// Ranking from r, the number of genes still in the set after the combination
// left (0 when it is in the final pair, which counts as half a gene).
NORMSCAN_HD inline float geNormRanking(int genesLeft, int genes) {
  const double rank = genesLeft == 0 ? 0.5 : static_cast<double>(genesLeft);
  return static_cast<float>(rank / static_cast<double>(genes));
}

// Stability of a combination that leaves at step c with the working value
// `working`, the genes' working values summing to `total`.
NORMSCAN_HD inline float geNormLeavingStability(float total, float working, int genes, int c) {
  return (total + working) / static_cast<float>(genes - c + 1);
}

// Stability of a combination in the final pair: the mean of the last gene's
// working value (the genes' total at the last step) and its own.
NORMSCAN_HD inline float geNormFinalPairStability(float lastTotal, float lastWorking) {
  return (lastTotal + lastWorking) / 2.0f;
}

// One step of the combination's working value when gene `leavingVariation`
// (its variation against the combination) leaves at step c.
NORMSCAN_HD inline float geNormStayingWorking(float working, float leavingVariation, int genes,
                                              int c) {
  return (static_cast<float>(genes - c + 1) * working - leavingVariation) /
         static_cast<float>(genes - c);
}

// The combination's part of the elimination over the n genes plus itself.
// Per step c the genes' side is given: the gene that would leave, its working
// value and the sum of the genes' working values. The combination leaves
// when its own working value is strictly larger than that gene's (a NaN never
// wins); otherwise the gene's variation against it is taken out of its value.
// Ranking is r / n with r the number of genes still in the set after the
// combination left (0.5 when it is in the final pair); Stability is the mean
// working value of the set when it left.
NORMSCAN_HD inline GeNormScore eliminateCombination(int genes, const std::uint32_t* leaving,
                                                    const float* largest, const float* total,
                                                    const float* variations, float measure) {
  float working = measure;
  float lastTotal = 0.0f;
  float lastWorking = 0.0f;
  for (int c = 0; c < genes; ++c) {
    if (working > largest[c]) {
      return {geNormRanking(genes - c - 1, genes),
              geNormLeavingStability(total[c], working, genes, c)};
    }
    lastTotal = total[c];
    lastWorking = working;
    working = geNormStayingWorking(working, variations[leaving[c]], genes, c);
  }
  return {geNormRanking(0, genes), geNormFinalPairStability(lastTotal, lastWorking)};
}

// Scores one combination of k members. Scratch: profile and ratios hold
// `samples` floats each, variations `genes` floats.
NORMSCAN_HD inline GeNormScore scoreGeNormCombination(const float* values, int genes, int samples,
                                                      Scale scale, const std::uint32_t* members,
                                                      int k, const std::uint32_t* leaving,
                                                      const float* largest, const float* total,
                                                      float* profile, float* ratios,
                                                      float* variations) {
  combinationProfile(values, samples, members, k, profile);
  combinationVariations(values, genes, samples, scale, profile, ratios, variations);
  const float measure = combinationMeasure(variations, genes);
  return eliminateCombination(genes, leaving, largest, total, variations, measure);
}

}  // namespace normscan::genorm

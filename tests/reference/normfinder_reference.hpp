// The literal renditions of NormFinder.
//
// normFinderBatch: the per-combination loop, written the way a device kernel
// with one thread per combination would run it: one batch of combinations
// as 16-bit gene indices, per-combination scratch slices in shared batch
// arrays, and the ranking as a plain linear count. The program's range
// scorers must agree with it bit for bit.
//
// normFinderFit: the model fit, every quantity in its own loop, gene by
// gene, in the order the sums are defined. The program's fit runs the same
// sums across genes at once and must agree bit for bit.
#pragma once

#include <cstdint>
#include <vector>

namespace normscan::reference {

void normFinderBatch(int M, int S, int k, int B, const float* table,
                     const std::int16_t* combinations, float* rankings,
                     float* combinationStabilities, int G, const int* groups, const int* groupSizes,
                     const float* sampleMeans, const float* groupSampleMeans,
                     const float* groupGeneMeans, float grandMean, float gamma,
                     const float* sortedStabilities, float* combinationProfiles,
                     float* combinationGroupMeans, float* combinationResidualGroupMeans,
                     float* combinationGroupVariances);

// What the fit computes, under the names of the program's model; arrays
// flat and row-major (gene i, sample j at i * samples + j; gene i, group g at
// i * groupCount + g).
struct NormFinderFit {
  int genes = 0;                  // M
  int samples = 0;                // S
  int groupCount = 0;             // G
  std::vector<float> expression;  // M x S
  std::vector<int> groups;        // S, renumbered
  std::vector<int> groupSizes;    // G

  std::vector<float> geneGroupMeans;      // m(i,g), M x G
  std::vector<float> sampleMeans;         // s(j), S
  std::vector<float> groupSampleMeans;    // a(g), G
  std::vector<float> geneMeans;           // mu(i), M
  std::vector<float> groupGeneMeans;      // b(g), G
  float grandMean = 0.0f;                 // c
  std::vector<float> groupDifferences;    // d(i,g), M x G
  float differenceSquares = 0.0f;         // D
  std::vector<float> residualGroupMeans;  // e(i,g), M x G
  std::vector<float> groupVariances;      // v(i,g), M x G
  float varianceSum = 0.0f;               // V
  float gamma = 0.0f;
  std::vector<float> stabilities;  // M
};

// expression is M x S (converted values); groups holds the renumbered group
// of each sample and sizes the samples per group.
NormFinderFit normFinderFit(std::vector<float> expression, int genes, int samples,
                            std::vector<int> groups, std::vector<int> sizes);

}  // namespace normscan::reference

// NormFinder: the two-way model fitted once to the whole table (group means,
// sample means, inter-group differences, residual variances, the
// between-group variation gamma) and the single-gene stability values. For
// k > 1 the same model is the background every combination is scored
// against.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "normfinder/score.hpp"
#include "numeric/ranking.hpp"
#include "numeric/scale.hpp"

namespace normscan::normfinder {

// Base-2 logarithm in single precision of linear expression values
// (linear): the C library's log2f, as BestKeeper takes it (geNorm's log
// ratios have a logarithm of their own, numeric/log2.hpp).
inline float expressionLog2(float value) { return std::log2(value); }

// Ct values (qPCR, already logarithmic) stay as they are; linear values
// are taken to the base-2 logarithm of each.
std::vector<float> convertExpression(const std::vector<float>& values, Scale scale);

// Renumbers raw group numbers to 0..G-1 in ascending order of the distinct
// values (the smallest becomes 0). Returns G; sizes receives the samples per
// renumbered group.
int renumberGroups(const std::vector<int>& raw, std::vector<int>& renumbered,
                   std::vector<int>& sizes);

// All arrays are flat and row-major: gene i, sample j at i * samples + j;
// gene i, group g at i * groupCount + g.
struct Model {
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

// Fits the model. expression is M x S (converted values); groups holds the
// renumbered group of each sample and sizes the samples per group.
Model fitModel(std::vector<float> expression, int genes, int samples, std::vector<int> groups,
               std::vector<int> sizes);

// The combination scores' view of a fitted model and its ordered
// single-gene values; both must outlive it.
ScoreInputs scoreInputs(const Model& model, const std::vector<float>& sorted);

// The single-gene values in the order of the Ranking rule shared with
// BestKeeper (numeric/ranking.hpp).
using normscan::sortStabilities;

// Device-memory estimate of the combination stage in bytes, for N
// combinations of k genes: 4 x (M*S + M + 2S + 3G + 2N + S*N + 3G*N) + 2kN,
// all in 64-bit arithmetic.
std::uint64_t potentialBytes(int genes, int samples, int groupCount, int k,
                             std::uint64_t combinations);

}  // namespace normscan::normfinder

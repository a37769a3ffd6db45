// The NormFinder model of --fast: the two-way model of model.hpp fitted in
// double precision, with what every combination's score needs from it.
//
// A combination's profile is the mean of its members' values, and every
// step of the model is linear in the values: its residuals are the mean of
// its members' residuals, and its inter-group difference in group g the
// mean of theirs. So its residual variance in group g is a quadratic form
// of the members' residual covariances in g, and its difference a mean of
// the members' differences: per combination O(G k^2), whatever S is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/scale.hpp"
#include "numeric/triangle.hpp"

namespace normscan::normfinder {

// Rows of per-gene values are padded like the triangles.
inline constexpr std::size_t kFastPad = kTrianglePad;

struct FastModel {
  int genes = 0;                // M
  int samples = 0;              // S
  int groupCount = 0;           // G
  std::vector<int> groups;      // S, renumbered 0..G-1
  std::vector<int> groupSizes;  // G
  // Per group g: the residual covariances of the genes over the group's
  // samples (sums of products of the residuals less their group means, no
  // divisor), the triangle of group g at g * triangleSize(M); and their
  // diagonal, at g * (M + kFastPad) + i.
  std::vector<double> covariance;
  std::vector<double> diagonal;
  // d(i,g), the inter-group difference of gene i in group g, at
  // g * (M + kFastPad) + i.
  std::vector<double> differences;
  double gamma = 0.0;             // the between-group variation, never negative
  std::vector<double> stability;  // M: the single genes' stability values
};

// Fits the model to the table as read in double precision (row-major,
// linear values taken to log2); groups holds the renumbered group of each
// sample and sizes the samples per group (renumberGroups). Without pairs
// (the single genes alone) the covariance triangles stay empty: only their
// diagonals, the same values, are computed.
FastModel fitFastModel(const std::vector<double>& values, Scale scale, int genes, int samples,
                       std::vector<int> groups, std::vector<int> sizes, bool pairs = true);

// Per group the factor that turns the members' double sum of covariances of
// a combination of k genes into w (FastInputs::varianceScale).
std::vector<double> fastVarianceScales(const FastModel& model, int k);

}  // namespace normscan::normfinder

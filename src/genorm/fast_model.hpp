// The geNorm model of --fast: the second moments of the table, in double
// precision, computed once per run. Every geNorm quantity is a standard
// deviation of log ratios, and the variance of a log ratio is a quadratic
// form of the genes' covariances; here it is taken directly from the
// differences of the centred log values, so a common sample effect (which
// every gene shares) never has to cancel.
//
// The single genes' side runs on these double values as the exact path runs
// on its single-precision ones: the pairwise variation V, each gene's
// stability measure M, the stepwise elimination, and the trajectory of the
// genes' working values that every combination is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/scale.hpp"

namespace normscan::genorm {

struct FastModel {
  int genes = 0;    // n
  int samples = 0;  // S
  Scale scale = Scale::Ct;
  // The values on a log scale, gene-major (logs[g * S + s]): Ct values
  // as read, linear ones their base-2 logarithm.
  std::vector<double> logs;
  // pairVariance[i * n + j]: the sample variance (divisor S - 1) of the log
  // ratio of genes i and j over the samples, V[i][j] squared. Symmetric bit
  // for bit, 0 on the diagonal.
  std::vector<double> pairVariance;
  // M[j]: the mean of V[j][i] = sqrt(pairVariance[j][i]) over all n genes.
  std::vector<double> stability;

  double variation(std::size_t i, std::size_t j) const;
};

// The model of row-major values[g * samples + s] in double precision
// (linear values: at least 1). The pair loop runs on all threads; the
// result does not depend on their number.
FastModel buildFastModel(const double* values, int genes, int samples, Scale scale);

// One row of the single-gene ranking: the gene that leaves and the mean
// working stability of the genes still in the set when it left.
struct FastGeNormRow {
  std::uint32_t gene = 0;
  double average = 0.0;
};

// The stepwise elimination of single genes, least stable first, with the
// rules of the exact path (membership kept explicitly; the largest working
// value leaves, the lowest index on ties, a NaN never wins). The last two
// genes, tied by construction, leave in index order.
std::vector<FastGeNormRow> eliminateSingleGenesFast(const FastModel& model);

// The genes' side of the combination elimination: the set holds the n genes
// plus the combination, whose working value never changes the genes' own
// (their measures hold no variation against it), so one trajectory serves
// every combination.
struct FastGeNormTrajectory {
  std::vector<std::uint32_t> leaving;   // per step c: the gene that leaves if the combination stays
  std::vector<std::uint32_t> position;  // per gene: the step at which it leaves
  // Per step c: the leaving gene's working value times n - c + 1, the
  // number of entries still in the set. The combination's working value is
  // its remaining variation sum divided by that number, so it leaves at
  // step c when that sum exceeds this threshold.
  std::vector<double> threshold;
  std::vector<double> total;  // per step c: the sum of the genes' working values
};

FastGeNormTrajectory buildFastGeNormTrajectory(const FastModel& model);

}  // namespace normscan::genorm

// Sample standard deviations and covariances of gene profiles in double
// precision, the building blocks of the published measures: every pair of
// genes' log-ratio deviation, and the gene x gene covariance matrix.
// Both are two-pass (mean first, then the squared deviations from it), so
// they stay accurate where the values are large and their spread small.
#pragma once

#include <cstddef>
#include <vector>

namespace normscan {

// The sample standard deviation (divisor count - 1) of x[0 .. count-1];
// NaN for fewer than two values.
double sampleDeviation(const double* x, std::size_t count);

// out[i * genes + j] = the sample standard deviation over the samples of
// y_i - y_j (the log ratio of genes i and j), y row-major: gene i, sample s
// at i * samples + s. Symmetric with a zero diagonal; the pairs run on all
// threads for large tables, with the same result for any number of them.
std::vector<double> differenceDeviations(const double* y, int genes, int samples);

// out[i * genes + j] = the sample covariance (divisor samples - 1) of genes
// i and j over the samples; symmetric.
std::vector<double> sampleCovariances(const double* y, int genes, int samples);

}  // namespace normscan

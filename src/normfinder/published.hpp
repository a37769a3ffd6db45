// NormFinder's parts and its published estimator, in double precision.
//
// The parts let a user see why a gene ranks where it does: beside its
// stability, its intragroup variation (the square root of the mean over the
// groups of its variance in each group) and its intergroup difference d_ig
// per group. defaultDetails reads them from the positional path's model
// (its estimator, whose group variances are not bias-corrected);
// the published estimator computes its own:
//
//   r_igj = y_igj - mean_ig. - mean_.gj + mean_.g.  (the two-way residual)
//   s2_ig = sum_j r_igj^2 / ((n_g - 1)(1 - 2/M))
//   sigma2_ig = s2_ig - sum_i s2_ig / (M(M - 1)), and where that is negative,
//               min over k != i of the within-group variance of y_i - y_k, / 4
//   d_ig = mean_ig. - mean_i.. - mean_.g. + mean_...  (unweighted means of
//          the gene x group table)
//   gamma2 = max(0, sum d^2 / ((G - 1)(M - 1)) - sum_ig (sigma2_ig / n_g) / (M G))
//   v = sigma2 / n_g, d~ = d gamma2 / (gamma2 + v), v~ = v + gamma2 v / (gamma2 + v)
//   rho_i = mean over g of (|d~_ig| + sqrt(v~_ig))
//   pair (i, j) = mean over g of (|d~_ig + d~_jg| / 2 sqrt(M / (M - 2))
//                                 + sqrt(v~_ig + v~_jg) / 2)
//
// With one group rho_i = sigma_i (the same s2 and sigma2 over all samples,
// no d), and a pair is scored by replacing its two genes with their mean and
// refitting the model with M - 1 genes: the pair's score is the sigma of the
// mean in that model.
#pragma once

#include <cstdint>
#include <normscan/analyses.hpp>
#include <vector>

#include "normfinder/model.hpp"

namespace normscan::normfinder {

// Per gene, the stability and its parts; flat arrays, gene i, group g at
// i * groupCount + g.
using Details = NormFinderDetails;

// The positional path's estimator (the model's single-precision values):
// its stabilities, sqrt(mean over g of v(i,g)) and d(i,g).
Details defaultDetails(const Model& model);

// What the published pair score of one group needs besides the fit: the
// table's log2 values centred per gene, their sums and squares.
struct OneGroupPairs {
  std::vector<double> centered;  // M x S: y_ij - mean_i.
  std::vector<double> squares;   // M: sum_j centered_ij^2
  std::vector<double> total;     // S: sum_i centered_ij
  double squareSum = 0.0;        // sum_i squares_i
};

// The published estimator fitted to a table.
struct PublishedFit {
  int genes = 0;                         // M
  int samples = 0;                       // S
  int groupCount = 0;                    // G
  std::vector<int> groups;               // S, renumbered 0..G-1
  std::vector<int> groupSizes;           // G
  std::vector<double> s2;                // M x G
  std::vector<double> sigma2;            // M x G, after the substitute
  std::vector<char> substituted;         // M x G: sigma2 was negative and was replaced
  std::vector<double> difference;        // M x G: d_ig (0 with one group)
  double gamma2 = 0.0;                   // 0 with one group
  std::vector<double> shrunkDifference;  // M x G: d~
  std::vector<double> shrunkVariance;    // M x G: v~
  std::vector<double> rho;               // M
  OneGroupPairs oneGroup;                // G = 1 only
};

// Fits the published estimator to log2 values (row-major, gene i, sample j
// at i * samples + j) with raw group numbers per sample (renumbered in
// ascending order, as the positional path does). Needs M >= 3 genes (and
// for one-group pairs M >= 4) and two samples in every group; fewer give
// values that are not finite.
PublishedFit fitPublished(const double* log2Values, int genes, int samples,
                          const std::vector<int>& rawGroups);

// rho_i, sqrt(mean over g of sigma2_ig), d_ig.
Details publishedDetails(const PublishedFit& fit);

// The published score of the pair (i, j), i != j; scratch holds 2 S doubles
// (one group only; may be null otherwise).
double publishedPairScore(const PublishedFit& fit, std::uint32_t i, std::uint32_t j,
                          double* scratch);

}  // namespace normscan::normfinder

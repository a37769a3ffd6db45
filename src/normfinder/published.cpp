#include "normfinder/published.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "numeric/deviations.hpp"

namespace normscan::normfinder {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The substitute of a negative variance: min over k != i of the sample
// variance over the samples `members` of y_i - y_k, divided by 4.
double substituteVariance(const double* y, int genes, int samples, std::uint32_t i,
                          const std::vector<int>& members, std::vector<double>& scratch) {
  const std::size_t S = static_cast<std::size_t>(samples);
  scratch.resize(members.size());
  double best = std::numeric_limits<double>::infinity();
  for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(genes); ++k) {
    if (k == i) continue;
    for (std::size_t t = 0; t < members.size(); ++t) {
      const std::size_t j = static_cast<std::size_t>(members[t]);
      scratch[t] = y[i * S + j] - y[k * S + j];
    }
    const double sd = sampleDeviation(scratch.data(), scratch.size());
    const double variance = sd * sd;
    if (variance < best || std::isnan(variance)) best = variance;
    if (std::isnan(best)) break;
  }
  return best / 4.0;
}

// d~ and v~ of one gene in one group.
void shrink(double d, double v, double gamma2, double& shrunkD, double& shrunkV) {
  if (gamma2 > 0.0) {
    shrunkD = d * gamma2 / (gamma2 + v);
    shrunkV = v + gamma2 * v / (gamma2 + v);
  } else {
    // No variation between the groups: the differences shrink to nothing
    // (also where v is 0, where the quotients would be 0 / 0).
    shrunkD = std::isnan(gamma2) ? kNaN : 0.0;
    shrunkV = std::isnan(gamma2) ? kNaN : v;
  }
}

// The samples of each group, in table order.
std::vector<std::vector<int>> samplesByGroup(const PublishedFit& fit) {
  std::vector<std::vector<int>> groupSamples(static_cast<std::size_t>(fit.groupCount));
  for (std::size_t j = 0; j < static_cast<std::size_t>(fit.samples); ++j) {
    groupSamples[static_cast<std::size_t>(fit.groups[j])].push_back(static_cast<int>(j));
  }
  return groupSamples;
}

// The means of the two-way table: per gene and group, per sample, and per
// group over genes and samples.
struct TwoWayMeans {
  std::vector<double> groupMean;        // M x G: mean_ig.
  std::vector<double> sampleMean;       // S: the mean over the genes of sample j
  std::vector<double> groupSampleMean;  // G: mean_.g.
};

TwoWayMeans twoWayMeans(const double* y, const PublishedFit& fit,
                        const std::vector<std::vector<int>>& groupSamples) {
  const std::size_t M = static_cast<std::size_t>(fit.genes);
  const std::size_t S = static_cast<std::size_t>(fit.samples);
  const std::size_t GG = static_cast<std::size_t>(fit.groupCount);
  const double genesD = static_cast<double>(fit.genes);
  TwoWayMeans means;
  means.groupMean.assign(M * GG, 0.0);
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t g = 0; g < GG; ++g) {
      double sum = 0.0;
      for (const int j : groupSamples[g]) sum += y[i * S + static_cast<std::size_t>(j)];
      means.groupMean[i * GG + g] = sum / static_cast<double>(fit.groupSizes[g]);
    }
  }
  means.sampleMean.assign(S, 0.0);
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t j = 0; j < S; ++j) means.sampleMean[j] += y[i * S + j];
  }
  for (double& v : means.sampleMean) v /= genesD;
  means.groupSampleMean.assign(GG, 0.0);
  for (std::size_t g = 0; g < GG; ++g) {
    double sum = 0.0;
    for (const int j : groupSamples[g]) sum += means.sampleMean[static_cast<std::size_t>(j)];
    means.groupSampleMean[g] = sum / static_cast<double>(fit.groupSizes[g]);
  }
  return means;
}

// fit.s2 from the residuals of the two-way table.
void fitResidualVariances(const double* y, const std::vector<std::vector<int>>& groupSamples,
                          const TwoWayMeans& means, PublishedFit& fit) {
  const std::size_t M = static_cast<std::size_t>(fit.genes);
  const std::size_t S = static_cast<std::size_t>(fit.samples);
  const std::size_t GG = static_cast<std::size_t>(fit.groupCount);
  const double genesD = static_cast<double>(fit.genes);
  const double shrinkFactor = 1.0 - 2.0 / genesD;
  fit.s2.assign(M * GG, 0.0);
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t g = 0; g < GG; ++g) {
      double squares = 0.0;
      for (const int jj : groupSamples[g]) {
        const std::size_t j = static_cast<std::size_t>(jj);
        const double r = y[i * S + j] - means.groupMean[i * GG + g] - means.sampleMean[j] +
                         means.groupSampleMean[g];
        squares += r * r;
      }
      fit.s2[i * GG + g] = squares / (static_cast<double>(fit.groupSizes[g] - 1) * shrinkFactor);
    }
  }
}

// fit.sigma2 from fit.s2, the negative ones substituted (and marked in
// fit.substituted).
void fitGeneVariances(const double* y, const std::vector<std::vector<int>>& groupSamples,
                      PublishedFit& fit) {
  const std::size_t M = static_cast<std::size_t>(fit.genes);
  const std::size_t GG = static_cast<std::size_t>(fit.groupCount);
  const double genesD = static_cast<double>(fit.genes);
  fit.sigma2.assign(M * GG, 0.0);
  fit.substituted.assign(M * GG, 0);
  std::vector<double> scratch;
  const double pairsD = genesD * (genesD - 1.0);
  for (std::size_t g = 0; g < GG; ++g) {
    double s2Sum = 0.0;
    for (std::size_t i = 0; i < M; ++i) s2Sum += fit.s2[i * GG + g];
    for (std::size_t i = 0; i < M; ++i) {
      double sigma2 = fit.s2[i * GG + g] - s2Sum / pairsD;
      if (sigma2 < 0.0) {
        sigma2 = substituteVariance(y, fit.genes, fit.samples, static_cast<std::uint32_t>(i),
                                    groupSamples[g], scratch);
        fit.substituted[i * GG + g] = 1;
      }
      fit.sigma2[i * GG + g] = sigma2;
    }
  }
}

// fit.difference, the intergroup differences from the unweighted means of
// the gene x group table (groupMean); 0 with one group.
void fitDifferences(const std::vector<double>& groupMean, PublishedFit& fit) {
  const std::size_t M = static_cast<std::size_t>(fit.genes);
  const std::size_t GG = static_cast<std::size_t>(fit.groupCount);
  const double genesD = static_cast<double>(fit.genes);
  const double groupsD = static_cast<double>(fit.groupCount);
  fit.difference.assign(M * GG, 0.0);
  if (fit.groupCount < 2) return;
  std::vector<double> geneMean(M, 0.0);
  std::vector<double> groupGeneMean(GG, 0.0);
  double grand = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    double sum = 0.0;
    for (std::size_t g = 0; g < GG; ++g) sum += groupMean[i * GG + g];
    geneMean[i] = sum / groupsD;
  }
  for (std::size_t g = 0; g < GG; ++g) {
    double sum = 0.0;
    for (std::size_t i = 0; i < M; ++i) sum += groupMean[i * GG + g];
    groupGeneMean[g] = sum / genesD;
  }
  for (std::size_t i = 0; i < M; ++i) grand += geneMean[i];
  grand /= genesD;
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t g = 0; g < GG; ++g) {
      fit.difference[i * GG + g] = groupMean[i * GG + g] - geneMean[i] - groupGeneMean[g] + grand;
    }
  }
}

// gamma2, the variance of the differences between the groups beyond what
// the variances within them explain (two groups or more): 0 where that is
// negative, NaN where it is not a number.
double betweenGroupVariance(const PublishedFit& fit) {
  const std::size_t M = static_cast<std::size_t>(fit.genes);
  const std::size_t GG = static_cast<std::size_t>(fit.groupCount);
  const double genesD = static_cast<double>(fit.genes);
  const double groupsD = static_cast<double>(fit.groupCount);
  double differenceSquares = 0.0;
  double meanVariances = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    for (std::size_t g = 0; g < GG; ++g) {
      const double d = fit.difference[i * GG + g];
      differenceSquares += d * d;
      meanVariances += fit.sigma2[i * GG + g] / static_cast<double>(fit.groupSizes[g]);
    }
  }
  const double gamma2 =
      differenceSquares / ((groupsD - 1.0) * (genesD - 1.0)) - meanVariances / (genesD * groupsD);
  return gamma2 < 0.0 ? 0.0 : gamma2;  // NaN stays NaN
}

// The shrunk differences and variances, and rho (with one group: sigma2
// and sigma).
void fitStabilities(PublishedFit& fit) {
  const std::size_t M = static_cast<std::size_t>(fit.genes);
  const std::size_t GG = static_cast<std::size_t>(fit.groupCount);
  const double groupsD = static_cast<double>(fit.groupCount);
  fit.shrunkDifference.assign(M * GG, 0.0);
  fit.shrunkVariance.assign(M * GG, 0.0);
  fit.rho.assign(M, 0.0);
  for (std::size_t i = 0; i < M; ++i) {
    if (fit.groupCount == 1) {
      fit.shrunkVariance[i] = fit.sigma2[i];
      fit.rho[i] = std::sqrt(fit.sigma2[i]);
      continue;
    }
    double sum = 0.0;
    for (std::size_t g = 0; g < GG; ++g) {
      const double v = fit.sigma2[i * GG + g] / static_cast<double>(fit.groupSizes[g]);
      double& dt = fit.shrunkDifference[i * GG + g];
      double& vt = fit.shrunkVariance[i * GG + g];
      shrink(fit.difference[i * GG + g], v, fit.gamma2, dt, vt);
      sum += std::fabs(dt) + std::sqrt(vt);
    }
    fit.rho[i] = sum / groupsD;
  }
}

// One group: what the refit of every pair reads.
OneGroupPairs oneGroupPairs(const double* y, int genes, int samples) {
  const std::size_t M = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  OneGroupPairs one;
  one.centered.resize(M * S);
  one.squares.assign(M, 0.0);
  one.total.assign(S, 0.0);
  for (std::size_t i = 0; i < M; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < S; ++j) sum += y[i * S + j];
    const double mean = sum / static_cast<double>(S);
    double squares = 0.0;
    for (std::size_t j = 0; j < S; ++j) {
      const double z = y[i * S + j] - mean;
      one.centered[i * S + j] = z;
      squares += z * z;
      one.total[j] += z;
    }
    one.squares[i] = squares;
    one.squareSum += squares;
  }
  return one;
}

}  // namespace

Details defaultDetails(const Model& model) {
  Details out;
  const std::size_t M = static_cast<std::size_t>(model.genes);
  const std::size_t G = static_cast<std::size_t>(model.groupCount);
  out.genes = model.genes;
  out.groupCount = model.groupCount;
  out.stability.assign(model.stabilities.begin(), model.stabilities.end());
  out.intergroup.assign(model.groupDifferences.begin(), model.groupDifferences.end());
  out.intragroup.resize(M);
  for (std::size_t i = 0; i < M; ++i) {
    double sum = 0.0;
    for (std::size_t g = 0; g < G; ++g) sum += static_cast<double>(model.groupVariances[i * G + g]);
    out.intragroup[i] = std::sqrt(sum / static_cast<double>(G));
  }
  return out;
}

PublishedFit fitPublished(const double* y, int genes, int samples,
                          const std::vector<int>& rawGroups) {
  PublishedFit fit;
  fit.genes = genes;
  fit.samples = samples;
  fit.groupCount = renumberGroups(rawGroups, fit.groups, fit.groupSizes);
  const std::vector<std::vector<int>> groupSamples = samplesByGroup(fit);
  const TwoWayMeans means = twoWayMeans(y, fit, groupSamples);
  fitResidualVariances(y, groupSamples, means, fit);
  fitGeneVariances(y, groupSamples, fit);
  fitDifferences(means.groupMean, fit);
  if (fit.groupCount >= 2) fit.gamma2 = betweenGroupVariance(fit);
  fitStabilities(fit);
  if (fit.groupCount == 1) fit.oneGroup = oneGroupPairs(y, genes, samples);
  return fit;
}

Details publishedDetails(const PublishedFit& fit) {
  Details out;
  const std::size_t M = static_cast<std::size_t>(fit.genes);
  const std::size_t G = static_cast<std::size_t>(fit.groupCount);
  out.genes = fit.genes;
  out.groupCount = fit.groupCount;
  out.stability = fit.rho;
  out.intergroup = fit.difference;
  out.intragroup.resize(M);
  for (std::size_t i = 0; i < M; ++i) {
    double sum = 0.0;
    for (std::size_t g = 0; g < G; ++g) sum += fit.sigma2[i * G + g];
    out.intragroup[i] = std::sqrt(sum / static_cast<double>(G));
  }
  return out;
}

double publishedPairScore(const PublishedFit& fit, std::uint32_t i, std::uint32_t j,
                          double* scratch) {
  const std::size_t G = static_cast<std::size_t>(fit.groupCount);
  const double M = static_cast<double>(fit.genes);
  if (G >= 2) {
    const double factor = std::sqrt(M / (M - 2.0));
    const double* di = fit.shrunkDifference.data() + i * G;
    const double* dj = fit.shrunkDifference.data() + j * G;
    const double* vi = fit.shrunkVariance.data() + i * G;
    const double* vj = fit.shrunkVariance.data() + j * G;
    double sum = 0.0;
    for (std::size_t g = 0; g < G; ++g) {
      sum += std::fabs(di[g] + dj[g]) / 2.0 * factor + std::sqrt(vi[g] + vj[g]) / 2.0;
    }
    return sum / static_cast<double>(G);
  }

  // One group: the pair's mean replaces its two genes and the model is
  // refitted with M - 1 genes. In the refit the residual of gene k is
  // z_k - c, z_k the gene centred over the samples and c the centred
  // sample means of the new table, (total - z_pair) / (M - 1); so the sum
  // of all residual squares is the sum of the z squares less (M - 1) |c|^2.
  const OneGroupPairs& one = fit.oneGroup;
  const std::size_t S = static_cast<std::size_t>(fit.samples);
  const double left = M - 1.0;
  const double* zi = one.centered.data() + i * S;
  const double* zj = one.centered.data() + j * S;
  double* pair = scratch;
  double pairSquares = 0.0;
  double pairResidual = 0.0;
  double cSquares = 0.0;
  for (std::size_t s = 0; s < S; ++s) {
    const double z = (zi[s] + zj[s]) / 2.0;
    pair[s] = z;
    const double c = (one.total[s] - z) / left;
    const double r = z - c;
    pairSquares += z * z;
    pairResidual += r * r;
    cSquares += c * c;
  }
  const double allResiduals =
      one.squareSum - one.squares[i] - one.squares[j] + pairSquares - left * cSquares;
  const double divisor = static_cast<double>(fit.samples - 1) * (1.0 - 2.0 / left);
  double sigma2 = pairResidual / divisor - allResiduals / divisor / (left * (left - 1.0));
  if (sigma2 < 0.0) {
    // The substitute: min over the other genes k of var(pair - y_k) / 4.
    double* difference = scratch + S;
    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(fit.genes); ++k) {
      if (k == i || k == j) continue;
      const double* zk = one.centered.data() + k * S;
      for (std::size_t s = 0; s < S; ++s) difference[s] = pair[s] - zk[s];
      const double sd = sampleDeviation(difference, S);
      if (sd * sd < best || std::isnan(sd)) best = sd * sd;
      if (std::isnan(best)) break;
    }
    sigma2 = best / 4.0;
  }
  return std::sqrt(sigma2);
}

}  // namespace normscan::normfinder

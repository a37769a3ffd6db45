// Double-precision rendition of NormFinder's definitions, sample by sample,
// the yardstick of --fast: the two-way model fitted gene by gene, and every
// combination's profile, residuals and group variances formed over the
// samples as the combination scoring defines them. No covariance matrix.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <normscan/types.hpp>
#include <vector>

namespace normscan::normfinder::fastref {

// The fitted state that combination() reads back. m holds each gene's group means, s the sample
// means over genes, a the group means of s, b the group means over genes and c the grand mean.
// Every entry of group must be an index into size.
struct Model {
  int M = 0, S = 0, G = 0;
  std::vector<double> y;  // M x S
  std::vector<int> group;
  std::vector<int> size;
  std::vector<double> m;  // M x G
  std::vector<double> s;  // S
  std::vector<double> a;  // G
  std::vector<double> b;  // G
  double c = 0.0;
  // Estimated variance of the group differences, never below zero; it stays 0 with a single group.
  double gamma = 0.0;
  std::vector<double> stability;  // M
};

// Adds a shrunken group difference to a spread term, where w is a variance already divided by the
// group size. For w = 1, d = 2, gamma = 1 this is 1 + sqrt(1.5), about 2.22. With gamma = 0 and w
// > 0 only sqrt(w) remains.
inline double rho(double w, double d, double gamma) {
  return (std::fabs(d) * gamma) / (w + gamma) + std::sqrt(w + (w * gamma) / (w + gamma));
}

inline Model fit(const std::vector<float>& values, Scale scale, int M, int S,
                 const std::vector<int>& group, const std::vector<int>& size) {
  Model r;
  r.M = M;
  r.S = S;
  r.G = static_cast<int>(size.size());
  r.group = group;
  r.size = size;
  const int G = r.G;
  r.y.resize(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    r.y[i] = scale == Scale::Ct ? values[i] : std::log2(static_cast<double>(values[i]));
  }
  const auto y = [&](int i, int j) { return r.y[static_cast<std::size_t>(i) * S + j]; };
  r.m.assign(static_cast<std::size_t>(M) * G, 0.0);
  for (int i = 0; i < M; ++i) {
    // Dividing each term by its group's size makes the sum a mean, so size must match the counts
    // in group.
    for (int j = 0; j < S; ++j) r.m[i * G + group[j]] += y(i, j) / size[group[j]];
  }
  r.s.assign(S, 0.0);
  for (int j = 0; j < S; ++j) {
    for (int i = 0; i < M; ++i) r.s[j] += y(i, j) / M;
  }
  r.a.assign(G, 0.0);
  for (int j = 0; j < S; ++j) r.a[group[j]] += r.s[j] / size[group[j]];
  std::vector<double> mu(M, 0.0);
  r.b.assign(G, 0.0);
  for (int i = 0; i < M; ++i) {
    for (int g = 0; g < G; ++g) {
      mu[i] += r.m[i * G + g] / G;
      r.b[g] += r.m[i * G + g] / M;
    }
  }
  r.c = 0.0;
  for (int i = 0; i < M; ++i) r.c += mu[i] / M;
  std::vector<double> d(static_cast<std::size_t>(M) * G), v(static_cast<std::size_t>(M) * G, 0.0);
  double D = 0.0, V = 0.0;
  for (int i = 0; i < M; ++i) {
    std::vector<double> res(S), e(G, 0.0);
    for (int j = 0; j < S; ++j) {
      // Removes the gene's group mean and the sample's departure from its group: y = 11, m = 10, s
      // = 9, a = 8.5 leaves 0.5.
      res[j] = y(i, j) - r.m[i * G + group[j]] - r.s[j] + r.a[group[j]];
      e[group[j]] += res[j] / size[group[j]];
    }
    for (int j = 0; j < S; ++j) {
      const double dev = res[j] - e[group[j]];
      // The divisor needs at least three genes and two samples per group to be positive.
      v[i * G + group[j]] += dev * dev / ((1.0 - 2.0 / M) * (size[group[j]] - 1));
    }
    for (int g = 0; g < G; ++g) {
      d[i * G + g] = r.m[i * G + g] - mu[i] - r.b[g] + r.c;
      D += d[i * G + g] * d[i * G + g];
      V += v[i * G + g] / size[g];
    }
  }
  r.gamma = 0.0;
  // Mean square of the differences less the average sampling variance. fmax lifts a negative
  // estimate to 0 and also returns 0 when the estimate is NaN.
  if (G >= 2) r.gamma = std::fmax(0.0, D / (M - 1) / (G - 1) - V / M / G);
  r.stability.assign(M, 0.0);
  for (int i = 0; i < M; ++i) {
    if (G == 1) {
      // With one group there is no difference to weigh, and v has one entry per gene, so v[i] is
      // the whole variance.
      r.stability[i] = std::sqrt(v[i] / S);
      continue;
    }
    for (int g = 0; g < G; ++g) {
      r.stability[i] += rho(v[i * G + g] / size[g], d[i * G + g], r.gamma) / G;
    }
  }
  return r;
}

// The stability of the combination of genes q: its mean profile, its group
// means, residuals, residual group means and variances, sample by sample.
inline double combination(const Model& r, const std::vector<std::uint32_t>& q) {
  const int M = r.M, S = r.S, G = r.G;
  const int k = static_cast<int>(q.size());
  std::vector<double> P(S, 0.0), Mc(G, 0.0), Ec(G, 0.0), Vc(G, 0.0);
  for (int j = 0; j < S; ++j) {
    for (int t = 0; t < k; ++t) P[j] += r.y[static_cast<std::size_t>(q[t]) * S + j] / k;
    Mc[r.group[j]] += P[j] / r.size[r.group[j]];
  }
  double muc = 0.0;
  for (int g = 0; g < G; ++g) muc += Mc[g] / G;
  for (int j = 0; j < S; ++j) {
    // P changes here from profile to residual, so Mc and muc have to be complete before this loop.
    P[j] = P[j] - Mc[r.group[j]] - r.s[j] + r.a[r.group[j]];
    Ec[r.group[j]] += P[j] / r.size[r.group[j]];
  }
  for (int j = 0; j < S; ++j) {
    const double dev = P[j] - Ec[r.group[j]];
    Vc[r.group[j]] += dev * dev / ((r.size[r.group[j]] - 1) * (1.0 - 2.0 / M));
  }
  if (G == 1) return std::sqrt(Vc[0] / S);
  double stability = 0.0;
  for (int g = 0; g < G; ++g) {
    // The combination has its own group means and variances, but b, c and gamma stay those fitted
    // on the single genes.
    stability += rho(Vc[g] / r.size[g], Mc[g] - muc - r.b[g] + r.c, r.gamma) / G;
  }
  return stability;
}

}  // namespace normscan::normfinder::fastref

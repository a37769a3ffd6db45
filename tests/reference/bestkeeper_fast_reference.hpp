// Double-precision rendition of BestKeeper's definitions, sample by sample,
// the yardstick of --fast: the index as each sample's geometric mean of the
// genes' values (the product of their ratios to the overall mean, rooted),
// and the Pearson correlation of a gene or a combination's mean profile
// with it, population divisors. No covariance matrix.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <normscan/types.hpp>
#include <vector>

namespace normscan::bestkeeper::fastref {

struct Model {
  int M = 0, S = 0;
  std::vector<double> x;      // converted values, M x S
  std::vector<double> index;  // S
};

inline Model build(const std::vector<float>& values, int M, int S, Scale scale) {
  Model r;
  r.M = M;
  r.S = S;
  r.x.resize(values.size());
  double overall = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    r.x[i] = scale == Scale::Linear ? std::log2(static_cast<double>(values[i])) : values[i];
    overall += r.x[i] / (static_cast<double>(M) * S);
  }
  r.index.resize(S);
  for (int s = 0; s < S; ++s) {
    double product = 1.0;
    for (int g = 0; g < M; ++g) product *= r.x[static_cast<std::size_t>(g) * S + s] / overall;
    r.index[s] = std::pow(product, 1.0 / M) * overall;
  }
  return r;
}

// 1 - r of the profile p[0 .. S-1] against the index.
inline double stability(const Model& r, const std::vector<double>& p) {
  const int S = r.S;
  // The means as sums over S: the mean of a constant profile is its value.
  double pm = 0.0, im = 0.0;
  for (int s = 0; s < S; ++s) {
    pm += p[s];
    im += r.index[s];
  }
  pm /= S;
  im /= S;
  double cross = 0.0, pp = 0.0, ii = 0.0;
  for (int s = 0; s < S; ++s) {
    cross += (p[s] - pm) * (r.index[s] - im);
    pp += (p[s] - pm) * (p[s] - pm);
    ii += (r.index[s] - im) * (r.index[s] - im);
  }
  return 1.0 - (cross / S) / (std::sqrt(pp / S) * std::sqrt(ii / S));
}

inline double single(const Model& r, int g) {
  return stability(r, std::vector<double>(r.x.begin() + static_cast<std::ptrdiff_t>(g) * r.S,
                                          r.x.begin() + static_cast<std::ptrdiff_t>(g + 1) * r.S));
}

inline double combination(const Model& r, const std::vector<std::uint32_t>& q) {
  std::vector<double> p(r.S, 0.0);
  for (int s = 0; s < r.S; ++s) {
    for (std::uint32_t g : q) p[s] += r.x[static_cast<std::size_t>(g) * r.S + s];
    p[s] /= static_cast<double>(q.size());
  }
  return stability(r, p);
}

}  // namespace normscan::bestkeeper::fastref

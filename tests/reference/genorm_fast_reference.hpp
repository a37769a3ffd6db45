// Double-precision rendition of geNorm's definitions, sample by sample, the
// yardstick of --fast: every log ratio formed and its standard deviation
// taken over the samples, the combination's profile and its variation
// against every gene the same way, and the elimination of the n genes plus
// the combination run step by step on n + 1 working values. Nothing here
// uses covariances, the pairwise variance matrix or a precomputed
// trajectory.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <normscan/types.hpp>
#include <vector>

namespace normscan::fastref {

// The sample standard deviation of r[0 .. S-1].
inline double deviation(const std::vector<double>& r) {
  const std::size_t S = r.size();
  double sum = 0.0;
  for (double v : r) sum += v;
  const double mean = sum / static_cast<double>(S);
  double sq = 0.0;
  for (double v : r) sq += (v - mean) * (v - mean);
  return std::sqrt(sq / static_cast<double>(S - 1));
}

// The log ratio of a against b in every sample: b - a on a log scale, or
// log2(a / b) of linear values.
inline std::vector<double> logRatios(const double* a, const double* b, int S, Scale scale) {
  std::vector<double> r(static_cast<std::size_t>(S));
  for (int s = 0; s < S; ++s) r[s] = scale == Scale::Ct ? b[s] - a[s] : std::log2(a[s] / b[s]);
  return r;
}

struct Model {
  int n = 0;
  int S = 0;
  Scale scale = Scale::Ct;
  std::vector<double> x;  // the values, gene-major
  std::vector<double> V;  // V[j * n + i]
  std::vector<double> M;
};

inline Model buildModel(const std::vector<float>& values, int n, int S, Scale scale) {
  Model m;
  m.n = n;
  m.S = S;
  m.scale = scale;
  m.x.assign(values.begin(), values.end());
  const std::size_t N = static_cast<std::size_t>(n);
  m.V.assign(N * N, 0.0);
  m.M.assign(N, 0.0);
  for (std::size_t j = 0; j < N; ++j) {
    for (std::size_t i = 0; i < N; ++i) {
      m.V[j * N + i] = deviation(logRatios(&m.x[j * S], &m.x[i * S], S, scale));
    }
  }
  for (std::size_t j = 0; j < N; ++j) {
    double sum = 0.0;
    for (std::size_t i = 0; i < N; ++i) sum += m.V[j * N + i];
    m.M[j] = sum / static_cast<double>(n);
  }
  return m;
}

// The gene of largest working value among the members (lowest index on
// ties, a NaN never wins; all NaN: the first member).
inline int pickLeaving(const std::vector<double>& E, const std::vector<char>& member, int n) {
  int e = -1;
  for (int j = 0; j < n; ++j) {
    if (member[j] && (e < 0 ? !std::isnan(E[j]) : E[j] > E[e])) e = j;
  }
  for (int j = 0; e < 0 && j < n; ++j) {
    if (member[j]) e = j;
  }
  return e;
}

struct Row {
  std::uint32_t gene;
  double average;
};

inline std::vector<Row> eliminateSingle(const Model& m) {
  const int n = m.n;
  std::vector<double> R = m.M;
  std::vector<char> member(static_cast<std::size_t>(n), 1);
  std::vector<Row> rows;
  double average = 0.0;
  for (int c = 0; c < n; ++c) {
    int e = pickLeaving(R, member, n);
    // The last two are tied (each holds half their pairwise variation): the
    // lower index leaves first.
    if (c == n - 2) {
      for (e = 0; !member[e]; ++e) {
      }
    }
    if (c < n - 1) {
      double total = 0.0;
      for (int j = 0; j < n; ++j) {
        if (!member[j]) continue;
        total += R[j];
        if (c < n - 2)
          R[j] = ((n - c) * R[j] - m.V[static_cast<std::size_t>(j) * n + e]) / (n - c - 1);
      }
      average = total / (n - c);
    }
    rows.push_back({static_cast<std::uint32_t>(e), average});
    R[e] = 0.0;
    member[e] = 0;
  }
  return rows;
}

struct Combination {
  double ranking = 0.0;
  double stability = 0.0;
  // The smallest relative gap, over the steps taken, between the
  // combination's working value and the largest gene's: below the exact
  // path's error, the two may decide the step differently.
  double margin = INFINITY;
};

inline Combination scoreCombination(const Model& m, const std::vector<std::uint32_t>& g) {
  const int n = m.n;
  const int S = m.S;
  const int k = static_cast<int>(g.size());
  std::vector<double> profile(static_cast<std::size_t>(S));
  for (int s = 0; s < S; ++s) {
    double sum = 0.0;
    for (int c = 0; c < k; ++c) sum += m.x[g[c] * static_cast<std::size_t>(S) + s];
    profile[s] = sum / k;
  }
  std::vector<double> VC(static_cast<std::size_t>(n) + 1, 0.0);
  double Mc = 0.0;
  for (int gene = 0; gene < n; ++gene) {
    VC[gene] =
        deviation(logRatios(profile.data(), &m.x[static_cast<std::size_t>(gene) * S], S, m.scale));
    Mc += VC[gene] / (n + 1);
  }
  std::vector<double> E(m.M);
  E.push_back(Mc);
  std::vector<char> member(static_cast<std::size_t>(n), 1);
  Combination result;
  double r = 0.0;
  bool left = false;
  double lastT = 0.0, lastE = 0.0;
  for (int c = 0; c < n; ++c) {
    const int e = pickLeaving(E, member, n);
    double T = 0.0;
    for (int j = 0; j < n; ++j) {
      if (member[j]) T += E[j];
    }
    const double gap = std::fabs(E[n] - E[e]) / std::fabs(E[e]);
    if (gap < result.margin) result.margin = gap;
    if (E[n] > E[e]) {
      result.stability = (T + E[n]) / (n - c + 1);
      r = n - c - 1;
      left = true;
      break;
    }
    lastT = T;
    lastE = E[n];
    for (int i = 0; i < n; ++i) {
      if (member[i])
        E[i] = ((n - c + 1) * E[i] - m.V[static_cast<std::size_t>(i) * n + e]) / (n - c);
    }
    E[n] = ((n - c + 1) * E[n] - VC[e]) / (n - c);
    member[e] = 0;
    E[e] = 0.0;
  }
  // The final pair: the last gene's and the combination's working values.
  if (!left) result.stability = (lastT + lastE) / 2;
  if (r == 0.0) r = 0.5;
  result.ranking = r / n;
  return result;
}

}  // namespace normscan::fastref

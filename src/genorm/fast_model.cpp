#include "genorm/fast_model.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace normscan::genorm {

namespace {

// The gene that leaves: the largest working value among the genes still in
// the set, the lowest index on ties; a NaN never wins, and when every value
// is NaN the lowest-index gene still in the set leaves.
std::uint32_t pickLeaving(const std::vector<double>& working, const std::vector<char>& member) {
  const std::size_t n = working.size();
  std::size_t pick = n;
  std::size_t first = n;
  for (std::size_t j = 0; j < n; ++j) {
    if (!member[j]) continue;
    if (first == n) first = j;
    if (pick == n ? !std::isnan(working[j]) : working[j] > working[pick]) pick = j;
  }
  return static_cast<std::uint32_t>(pick == n ? first : pick);
}

}  // namespace

double FastModel::variation(std::size_t i, std::size_t j) const {
  return std::sqrt(pairVariance[i * static_cast<std::size_t>(genes) + j]);
}

FastModel buildFastModel(const double* values, int genes, int samples, Scale scale) {
  FastModel model;
  model.genes = genes;
  model.samples = samples;
  model.scale = scale;
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  model.logs.resize(n * S);
  for (std::size_t i = 0; i < n * S; ++i) {
    const double v = values[i];
    model.logs[i] = scale == Scale::Ct ? v : std::log2(v);
  }

  // Each gene centred on its mean, sample-major, so that the loop over the
  // partners of a gene runs across consecutive genes.
  std::vector<double> centred(S * n);
  for (std::size_t g = 0; g < n; ++g) {
    const double* row = model.logs.data() + g * S;
    double sum = 0.0;
    for (std::size_t s = 0; s < S; ++s) sum += row[s];
    const double mean = sum / static_cast<double>(samples);
    for (std::size_t s = 0; s < S; ++s) centred[s * n + g] = row[s] - mean;
  }

  // The variance of the log ratio of i and j: the squared differences of
  // the centred values over S - 1. The difference of two centred rows has
  // mean 0 (to rounding), so no second mean is taken. Each pair is summed
  // once, in sample order, and mirrored.
  model.pairVariance.assign(n * n, 0.0);
  double* W = model.pairVariance.data();
  const double degrees = static_cast<double>(samples - 1);
  const bool parallel = n * n * S >= (std::size_t{1} << 20);
#pragma omp parallel if (parallel)
  {
    std::vector<double> sums(n);
#pragma omp for schedule(dynamic, 4)
    for (int i = 0; i < genes; ++i) {
      const std::size_t a = static_cast<std::size_t>(i);
      for (std::size_t j = a + 1; j < n; ++j) sums[j] = 0.0;
      for (std::size_t s = 0; s < S; ++s) {
        const double* column = centred.data() + s * n;
        const double x = column[a];
        for (std::size_t j = a + 1; j < n; ++j) {
          const double d = x - column[j];
          sums[j] += d * d;
        }
      }
      for (std::size_t j = a + 1; j < n; ++j) W[a * n + j] = sums[j] / degrees;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    W[i * n + i] = 0.0 / degrees;  // with one sample 0/0, as every other pair
    for (std::size_t j = i + 1; j < n; ++j) W[j * n + i] = W[i * n + j];
  }

  model.stability.assign(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += model.variation(j, i);
    model.stability[j] = sum / static_cast<double>(genes);
  }
  return model;
}

std::vector<FastGeNormRow> eliminateSingleGenesFast(const FastModel& model) {
  const int n = model.genes;
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<double> working = model.stability;
  std::vector<char> member(size, 1);
  std::vector<FastGeNormRow> rows;
  rows.reserve(size);
  double average = 0.0;
  for (int c = 0; c < n; ++c) {
    // The last two genes are tied by construction (each one's working value
    // is half their pairwise variation) and only rounding would tell them
    // apart: the lower index leaves first, as on every tie.
    std::uint32_t e = pickLeaving(working, member);
    if (c == n - 2) {
      for (std::uint32_t j = 0; j < static_cast<std::uint32_t>(n); ++j) {
        if (member[j]) {
          e = j;
          break;
        }
      }
    }
    if (c < n - 1) {
      // (n - c) * M[j] is the sum of V[j][.] over the genes in the set;
      // the leaving gene's part is taken out and the rest shared by the
      // n - c - 1 genes that stay.
      const double kept = static_cast<double>(n - c);
      const double staying = static_cast<double>(n - c - 1);
      double total = 0.0;
      for (std::size_t j = 0; j < size; ++j) {
        if (!member[j]) continue;
        total += working[j];
        if (c < n - 2) working[j] = (kept * working[j] - model.variation(e, j)) / staying;
      }
      average = total / kept;
    }
    rows.push_back({e, average});
    member[e] = 0;
    working[e] = 0.0;
  }
  return rows;
}

FastGeNormTrajectory buildFastGeNormTrajectory(const FastModel& model) {
  const int n = model.genes;
  const std::size_t size = static_cast<std::size_t>(n);
  std::vector<double> working = model.stability;
  std::vector<char> member(size, 1);
  FastGeNormTrajectory trajectory;
  trajectory.leaving.resize(size);
  trajectory.position.resize(size);
  trajectory.threshold.resize(size);
  trajectory.total.resize(size);
  for (int c = 0; c < n; ++c) {
    const std::uint32_t e = pickLeaving(working, member);
    const double kept = static_cast<double>(n - c + 1);
    const double staying = static_cast<double>(n - c);
    double total = 0.0;
    for (std::size_t j = 0; j < size; ++j) {
      if (member[j]) total += working[j];
    }
    trajectory.leaving[c] = e;
    trajectory.position[e] = static_cast<std::uint32_t>(c);
    trajectory.threshold[c] = working[e] * kept;
    trajectory.total[c] = total;
    for (std::size_t j = 0; j < size; ++j) {
      if (member[j]) working[j] = (kept * working[j] - model.variation(e, j)) / staying;
    }
    member[e] = 0;
    working[e] = 0.0;
  }
  return trajectory;
}

}  // namespace normscan::genorm

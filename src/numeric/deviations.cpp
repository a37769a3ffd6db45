#include "numeric/deviations.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace normscan {

namespace {

// Below this many pair-samples the threads are not worth starting.
constexpr std::size_t kParallelWork = std::size_t{1} << 18;

double meanOf(const double* x, std::size_t count) {
  double sum = 0.0;
  for (std::size_t s = 0; s < count; ++s) sum += x[s];
  return sum / static_cast<double>(count);
}

}  // namespace

double sampleDeviation(const double* x, std::size_t count) {
  if (count < 2) return std::numeric_limits<double>::quiet_NaN();
  const double mean = meanOf(x, count);
  double squares = 0.0;
  for (std::size_t s = 0; s < count; ++s) {
    const double d = x[s] - mean;
    squares += d * d;
  }
  return std::sqrt(squares / static_cast<double>(count - 1));
}

std::vector<double> differenceDeviations(const double* y, int genes, int samples) {
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  std::vector<double> out(n * n, 0.0);
  const bool parallel = n * n * S / 2 >= kParallelWork;
#pragma omp parallel if (parallel)
  {
    std::vector<double> ratio(S);
#pragma omp for schedule(dynamic, 4)
    for (int i = 0; i < genes; ++i) {
      const double* yi = y + static_cast<std::size_t>(i) * S;
      for (std::size_t j = static_cast<std::size_t>(i) + 1; j < n; ++j) {
        const double* yj = y + j * S;
        for (std::size_t s = 0; s < S; ++s) ratio[s] = yi[s] - yj[s];
        const double sd = sampleDeviation(ratio.data(), S);
        out[static_cast<std::size_t>(i) * n + j] = sd;
        out[j * n + static_cast<std::size_t>(i)] = sd;
      }
    }
  }
  return out;
}

std::vector<double> sampleCovariances(const double* y, int genes, int samples) {
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  std::vector<double> centered(n * S);
  for (std::size_t i = 0; i < n; ++i) {
    const double mean = meanOf(y + i * S, S);
    for (std::size_t s = 0; s < S; ++s) centered[i * S + s] = y[i * S + s] - mean;
  }
  std::vector<double> out(n * n);
  const double divisor = static_cast<double>(samples - 1);
  const bool parallel = n * n * S / 2 >= kParallelWork;
#pragma omp parallel for schedule(dynamic, 4) if (parallel)
  for (int i = 0; i < genes; ++i) {
    const double* ci = centered.data() + static_cast<std::size_t>(i) * S;
    for (std::size_t j = static_cast<std::size_t>(i); j < n; ++j) {
      const double* cj = centered.data() + j * S;
      double cross = 0.0;
      for (std::size_t s = 0; s < S; ++s) cross += ci[s] * cj[s];
      const double c = cross / divisor;
      out[static_cast<std::size_t>(i) * n + j] = c;
      out[j * n + static_cast<std::size_t>(i)] = c;
    }
  }
  return out;
}

}  // namespace normscan

/*
 * Computes per-gene descriptive statistics, forms the BestKeeper index from the genes admitted to
 * it, and regresses every gene on that index. The order matters: the SDs decide which genes enter
 * the index, and the index must be complete before the regressions. Undefined results travel as
 * NaN instead of raising errors.
 */
#include "bestkeeper/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "numeric/student_t.hpp"

namespace normscan::bestkeeper {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// exp of the mean natural logarithm: 0 when a value is 0, NaN when one is
// negative.
double geometricMean(const double* x, std::size_t count) {
  double logs = 0.0;
  // Summing logarithms avoids the overflow that a plain product of many values could reach. For 2
  // and 8 the mean logarithm is ln 4, so the result is 4.
  for (std::size_t s = 0; s < count; ++s) logs += std::log(x[s]);
  return std::exp(logs / static_cast<double>(count));
}

struct Regression {
  double r = kNaN;
  double slope = kNaN;
  double intercept = kNaN;
};

// Least squares of y on x, two-pass.
Regression regress(const double* x, const double* y, std::size_t count) {
  double sumX = 0.0;
  double sumY = 0.0;
  for (std::size_t s = 0; s < count; ++s) {
    sumX += x[s];
    sumY += y[s];
  }
  const double meanX = sumX / static_cast<double>(count);
  const double meanY = sumY / static_cast<double>(count);
  double xx = 0.0;
  double yy = 0.0;
  double xy = 0.0;
  for (std::size_t s = 0; s < count; ++s) {
    const double dx = x[s] - meanX;
    const double dy = y[s] - meanY;
    xx += dx * dx;
    yy += dy * dy;
    xy += dx * dy;
  }
  Regression out;
  // When x or y is exactly constant, its sum of squares is 0 and r is 0 / 0, NaN. A constant x
  // makes the slope and intercept NaN too; a constant y alone gives slope 0.
  out.r = xy / std::sqrt(xx * yy);
  out.slope = xy / xx;
  out.intercept = meanY - out.slope * meanX;
  return out;
}

}  // namespace

Descriptive describe(const double* x, int count) {
  Descriptive d;
  d.n = count;
  if (count <= 0) {
    d.gm = d.am = d.min = d.max = d.sd = d.cv = d.minFold = d.maxFold = d.sdFold = kNaN;
    return d;
  }
  const std::size_t n = static_cast<std::size_t>(count);
  double sum = 0.0;
  d.min = x[0];
  d.max = x[0];
  bool missing = false;
  for (std::size_t s = 0; s < n; ++s) {
    sum += x[s];
    // std::min and std::max keep their first argument when the second is NaN, so a NaN after the
    // first value would vanish from both. The flag remembers it and blanks the extremes
    // afterwards.
    missing = missing || std::isnan(x[s]);
    d.min = std::min(d.min, x[s]);
    d.max = std::max(d.max, x[s]);
  }
  if (missing) d.min = d.max = kNaN;
  d.am = sum / static_cast<double>(n);
  d.gm = geometricMean(x, n);
  double absolute = 0.0;
  // Needs the final arithmetic mean, hence a second pass over the values.
  for (std::size_t s = 0; s < n; ++s) absolute += std::fabs(x[s] - d.am);
  d.sd = absolute / static_cast<double>(n);
  d.cv = 100.0 * d.sd / d.am;
  d.minFold = -std::exp2(d.gm - d.min);
  d.maxFold = std::exp2(d.max - d.gm);
  d.sdFold = std::exp2(d.sd);
  return d;
}

Statistics bestKeeperStatistics(const double* y, int genes, int samples, double sdLimit,
                                bool excludeInconsistent, IndexMean indexMean) {
  Statistics out;
  out.sdLimit = sdLimit;
  out.excludeInconsistent = excludeInconsistent;
  const std::size_t G = static_cast<std::size_t>(genes);
  const std::size_t S = static_cast<std::size_t>(samples);
  out.genes.resize(G);
  for (std::size_t g = 0; g < G; ++g) {
    GeneStatistics& gene = out.genes[g];
    gene.values = describe(y + g * S, samples);
    // Strictly above: a gene whose SD equals the limit stays in the index.
    gene.inconsistent = gene.values.sd > sdLimit;
    if (!excludeInconsistent || !gene.inconsistent) {
      out.indexGenes.push_back(static_cast<std::uint32_t>(g));
    }
  }

  // The index: per sample the geometric (or arithmetic) mean of the index
  // genes' values.
  out.index.assign(S, kNaN);
  const std::size_t members = out.indexGenes.size();
  const bool geometric = indexMean == IndexMean::Geometric;
  // With no gene admitted, the index keeps its NaN fill, and the correlations below become NaN
  // too.
  if (members > 0) {
    for (std::size_t s = 0; s < S; ++s) {
      double sum = 0.0;
      for (const std::uint32_t g : out.indexGenes) {
        sum += geometric ? std::log(y[g * S + s]) : y[g * S + s];
      }
      const double mean = sum / static_cast<double>(members);
      out.index[s] = geometric ? std::exp(mean) : mean;
    }
  }
  out.indexValues = describe(out.index.data(), samples);

  for (std::size_t g = 0; g < G; ++g) {
    GeneStatistics& gene = out.genes[g];
    // The index is x and the gene is y. Genes left out of the index are regressed as well, so
    // out.genes is complete whatever the exclusion.
    const Regression line = regress(out.index.data(), y + g * S, S);
    gene.r = line.r;
    gene.r2 = line.r * line.r;
    gene.slope = line.slope;
    gene.intercept = line.intercept;
    gene.p = correlationPValue(line.r, samples);
  }
  return out;
}

}  // namespace normscan::bestkeeper

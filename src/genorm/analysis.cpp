#include "genorm/analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "numeric/deviations.hpp"

namespace normscan {

namespace {

// M_j of every gene of the set (member[j] != 0): the mean of deviation[j][k]
// over the other members k, summed in index order. The sums of all genes
// advance together, one member row at a time (the matrix is symmetric, so
// row k is column k), each keeping its own order; blocks of genes run on
// all threads for large sets.
void stabilityMeasures(const std::vector<double>& deviation, const std::vector<char>& member,
                       int left, std::vector<double>& m) {
  constexpr std::size_t kBlock = 256;
  const std::size_t n = member.size();
  std::vector<std::size_t> members;
  for (std::size_t k = 0; k < n; ++k) {
    if (member[k]) members.push_back(k);
  }
  m.assign(n, 0.0);
  const std::int64_t blocks = static_cast<std::int64_t>((n + kBlock - 1) / kBlock);
  const bool parallel = n * members.size() >= (std::size_t{1} << 20);
#pragma omp parallel for schedule(static) if (parallel)
  for (std::int64_t b = 0; b < blocks; ++b) {
    const std::size_t j0 = static_cast<std::size_t>(b) * kBlock;
    const std::size_t j1 = std::min(n, j0 + kBlock);
    // A gene's own entry (the zero diagonal) is added too: adding 0 leaves
    // the sum exactly as it was, and the loop has no branch.
    for (const std::size_t k : members) {
      const double* row = deviation.data() + k * n;
      for (std::size_t j = j0; j < j1; ++j) m[j] += row[j];
    }
  }
  const double others = static_cast<double>(left - 1);
  for (std::size_t j = 0; j < n; ++j) m[j] = member[j] ? m[j] / others : 0.0;
}

// log2 NF of the set in every sample: the mean of its genes' log2 values.
void normalisationFactors(const double* y, int samples, const std::vector<char>& member, int left,
                          std::vector<double>& nf) {
  const std::size_t S = static_cast<std::size_t>(samples);
  nf.assign(S, 0.0);
  for (std::size_t g = 0; g < member.size(); ++g) {
    if (!member[g]) continue;
    const double* row = y + g * S;
    for (std::size_t s = 0; s < S; ++s) nf[s] += row[s];
  }
  for (double& v : nf) v /= static_cast<double>(left);
}

// The gene with the largest M among the members, the earlier on ties; NaN
// beats every number.
std::uint32_t largest(const std::vector<double>& m, const std::vector<char>& member) {
  std::size_t pick = m.size();
  for (std::size_t j = 0; j < m.size(); ++j) {
    if (!member[j]) continue;
    if (pick == m.size()) {
      pick = j;
    } else if (!std::isnan(m[pick]) && (std::isnan(m[j]) || m[j] > m[pick])) {
      pick = j;
    }
  }
  return static_cast<std::uint32_t>(pick);
}

}  // namespace

GeNormAnalysis analyseGeNorm(const double* log2Values, int genes, int samples) {
  GeNormAnalysis out;
  if (genes < 2) return out;
  const std::size_t n = static_cast<std::size_t>(genes);
  const std::vector<double> deviation = differenceDeviations(log2Values, genes, samples);
  std::vector<char> member(n, 1);
  std::vector<double> m;
  std::vector<double> nfBefore;
  std::vector<double> nfAfter;
  std::vector<double> ratio(static_cast<std::size_t>(samples));
  normalisationFactors(log2Values, samples, member, genes, nfBefore);
  for (int left = genes; left >= 2; --left) {
    stabilityMeasures(deviation, member, left, m);
    if (left == genes) out.initialM = m;
    GeNormStep step;
    step.genesLeft = left;
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      if (member[j]) sum += m[j];
    }
    step.meanM = sum / static_cast<double>(left);
    step.removed = largest(m, member);
    step.removedM = m[step.removed];
    if (left == 2) {
      // Both genes leave: in table order.
      for (std::uint32_t j = 0; j < n; ++j) {
        if (member[j] && j != step.removed) step.alsoRemoved = j;
      }
      if (step.alsoRemoved < step.removed) std::swap(step.removed, step.alsoRemoved);
      out.steps.push_back(step);
      break;
    }
    member[step.removed] = 0;
    normalisationFactors(log2Values, samples, member, left - 1, nfAfter);
    for (std::size_t s = 0; s < ratio.size(); ++s) ratio[s] = nfAfter[s] - nfBefore[s];
    step.v = sampleDeviation(ratio.data(), ratio.size());
    nfBefore.swap(nfAfter);
    out.steps.push_back(step);
  }
  return out;
}

int geNormOptimalNumber(const std::vector<GeNormStep>& steps, double vCutoff) {
  int best = 0;
  for (const GeNormStep& step : steps) {
    // This step's v is V(n/n+1) for n = genesLeft - 1.
    const int n = step.genesLeft - 1;
    if (n >= 2 && step.v < vCutoff && (best == 0 || n < best)) best = n;
  }
  return best;
}

std::vector<double> geNormEliminationValues(const GeNormAnalysis& analysis, int genes) {
  std::vector<double> out(static_cast<std::size_t>(genes), 0.0);
  for (const GeNormStep& step : analysis.steps) {
    out[step.removed] = step.genesLeft;
    if (step.alsoRemoved != kNoGene) out[step.alsoRemoved] = step.genesLeft;
  }
  return out;
}

}  // namespace normscan

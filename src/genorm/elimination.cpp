#include "genorm/elimination.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "numeric/deviations.hpp"

namespace normscan::genorm {

namespace {

// Sums over the genes of the set, of `width` values per gene (rows of a
// row-major block): total[c] = the sum over the members k of row k's
// value c. Every total is formed afresh from the members' values, never by
// taking a value out again: the genes are cut into blocks of consecutive
// genes, each block's sum is kept (its members in index order), and the
// total adds the block sums in block order. Removing a gene sums its block
// again, so a step costs width x (block size + blocks) instead of
// width x genes.
struct MemberSums {
  const double* rows = nullptr;
  std::size_t width = 0;
  std::size_t block = 0;
  std::vector<double> blockSums;  // blocks x width

  MemberSums(const double* r, std::size_t genes, std::size_t w) : rows(r), width(w) {
    block =
        std::max<std::size_t>(8, static_cast<std::size_t>(std::sqrt(static_cast<double>(genes))));
    blockSums.assign((genes + block - 1) / block * width, 0.0);
  }

  void sumBlock(std::size_t b, const std::vector<char>& member) {
    double* sum = blockSums.data() + b * width;
    std::fill(sum, sum + width, 0.0);
    const std::size_t end = std::min(member.size(), (b + 1) * block);
    for (std::size_t k = b * block; k < end; ++k) {
      if (!member[k]) continue;
      const double* row = rows + k * width;
      for (std::size_t c = 0; c < width; ++c) sum[c] += row[c];
    }
  }

  void sumAll(const std::vector<char>& member) {
    for (std::size_t b = 0; b * width < blockSums.size(); ++b) sumBlock(b, member);
  }

  void total(std::vector<double>& out) const {
    out.assign(width, 0.0);
    for (std::size_t at = 0; at < blockSums.size(); at += width) {
      for (std::size_t c = 0; c < width; ++c) out[c] += blockSums[at + c];
    }
  }
};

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
  const std::size_t S = static_cast<std::size_t>(samples);
  // The deviations are symmetric with a zero diagonal: row k holds gene
  // k's deviation against every gene, and a gene's sum over the set may
  // include its own 0, which leaves the sum as it was.
  const std::vector<double> deviation = differenceDeviations(log2Values, genes, samples);
  std::vector<char> member(n, 1);
  MemberSums deviationSums(deviation.data(), n, n);
  MemberSums valueSums(log2Values, n, S);
  deviationSums.sumAll(member);
  valueSums.sumAll(member);
  std::vector<double> m;
  std::vector<double> nfBefore;
  std::vector<double> nfAfter;
  std::vector<double> ratio(S);
  valueSums.total(nfBefore);
  for (double& v : nfBefore) v /= static_cast<double>(genes);
  for (int left = genes; left >= 2; --left) {
    // M_j: the mean of gene j's deviations against the other genes of the set.
    deviationSums.total(m);
    const double others = static_cast<double>(left - 1);
    for (std::size_t j = 0; j < n; ++j) m[j] = member[j] ? m[j] / others : 0.0;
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
    deviationSums.sumBlock(step.removed / deviationSums.block, member);
    valueSums.sumBlock(step.removed / valueSums.block, member);
    // log2 NF of the set left: the mean of its genes' log2 values.
    valueSums.total(nfAfter);
    for (double& v : nfAfter) v /= static_cast<double>(left - 1);
    for (std::size_t s = 0; s < S; ++s) ratio[s] = nfAfter[s] - nfBefore[s];
    step.v = sampleDeviation(ratio.data(), S);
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

}  // namespace normscan::genorm

/*
 * Computes pairwise variations in single precision and runs two stepwise eliminations on them.
 * geNormPairs must come first: its M supplies the starting working values and its VT the amounts
 * subtracted as genes leave. geNormEliminate ranks the genes alone, while geNormCombination adds
 * the combination as entry n and stops once that entry is the largest with genes still in play.
 * Both record the working values at the start of each step, so a run can be followed step by step.
 */
#include "genorm_reference.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "numeric/log2.hpp"

namespace normscan::reference {

GeNormPairs geNormPairs(const std::vector<float>& x, int n, int S, Scale scale) {
  const std::size_t N = static_cast<std::size_t>(n);
  const std::size_t Ss = static_cast<std::size_t>(S);
  // One entry per ordered gene pair and sample, so memory grows with n * n * S. The size_t copies
  // of n and S keep these products out of int arithmetic.
  std::vector<float> logRatios(N * N * Ss);
  for (std::size_t j = 0; j < N; ++j) {
    for (std::size_t i = 0; i < N; ++i) {
      for (std::size_t s = 0; s < Ss; ++s) {
        float& out = logRatios[(j * N + i) * Ss + s];
        if (scale == Scale::Ct) {
          out = x[i * Ss + s] - x[j * Ss + s];
        } else {
          const float quotient = x[j * Ss + s] / x[i * Ss + s];
          out = log2Scalar(quotient);
        }
      }
    }
  }
  GeNormPairs m;
  m.n = n;
  m.V.assign(N * N, 0.0f);
  m.VT.assign(N * N, 0.0f);
  m.M.assign(N, 0.0f);
  for (std::size_t j = 0; j < N; ++j) {
    for (std::size_t i = 0; i < N; ++i) {
      const float* lr = &logRatios[(j * N + i) * Ss];
      float sum = 0.0f;
      for (std::size_t s = 0; s < Ss; ++s) sum = sum + lr[s];
      const float mean = sum / static_cast<float>(S);
      float sq = 0.0f;
      for (std::size_t s = 0; s < Ss; ++s) {
        const float d = lr[s] - mean;
        // The square and the addition are done in double, but sq is rounded back to float after
        // every sample. The order of samples and this rounding both affect the last bits.
        sq = static_cast<float>(static_cast<double>(sq) +
                                static_cast<double>(d) * static_cast<double>(d));
      }
      m.V[j * N + i] = sqrtf(sq / static_cast<float>(S - 1));
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = 0; j < N; ++j) m.VT[i * N + j] = m.V[j * N + i];
  }
  for (std::size_t j = 0; j < N; ++j) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < N; ++i) sum = sum + m.V[j * N + i];
    // The sum includes the gene's variation against itself, 0 for finite values, yet the divisor
    // is n: variations 0, 0.3, 0.5 and 0.4 give 0.3.
    m.M[j] = sum / static_cast<float>(n);
  }
  return m;
}

GeNormSingle geNormEliminate(const GeNormPairs& m, bool membership) {
  const int n = m.n;
  std::vector<float> R = m.M;
  std::vector<char> member(static_cast<std::size_t>(n), 1);
  GeNormSingle result;
  float average = 0.0f;
  for (int c = 0; c < n; ++c) {
    result.working.push_back(R);
    for (int j = 0; j < n; ++j) {
      // Written as a negated comparison so that a NaN also clears the flag.
      if (member[j] && !(R[j] > 0.0f)) result.allPositive = false;
    }
    int e = 0;
    if (membership) {
      e = -1;
      for (int j = 0; j < n; ++j) {
        if (member[j] && (e < 0 ? !std::isnan(R[j]) : R[j] > R[e])) e = j;
      }
      for (int j = 0; e < 0 && j < n; ++j) {
        if (member[j]) e = j;
      }
    } else {
      for (int j = 1; j < n; ++j) {
        if (R[j] > R[e]) e = j;
      }
    }
    // The last gene skips this block, so its row repeats the average of the final pair.
    if (c < n - 1) {
      float total = 0.0f;
      for (int j = 0; j < n; ++j) {
        if (membership ? !member[j] : R[j] == 0.0f) continue;
        // The total takes R[j] before the update below, so the average describes the set with e
        // still in it.
        total = R[j] + total;
        if (c < n - 2) {
          // R[j] is a mean over n - c entries, so multiplying restores the sum, e's share is
          // removed and the rest is averaged again. With four genes left, R[j] = 0.6 and a
          // variation of 0.9 against e, it becomes (2.4 - 0.9) / 3 = 0.5.
          R[j] = (static_cast<float>(n - c) * R[j] - m.VT[static_cast<std::size_t>(e) * n + j]) /
                 static_cast<float>(n - c - 1);
        }
      }
      average = total / static_cast<float>(n - c);
    }
    result.rows.push_back({static_cast<std::uint32_t>(e), average});
    R[e] = 0.0f;
    member[e] = 0;
  }
  return result;
}

GeNormCombination geNormCombination(const std::vector<float>& x, int n, int S, Scale scale,
                                    const GeNormPairs& m, const std::vector<std::uint32_t>& g,
                                    bool membership) {
  const int k = static_cast<int>(g.size());
  const std::size_t Ss = static_cast<std::size_t>(S);
  std::vector<float> profile(Ss), ratios(Ss), extendedStability(n + 1), combinationVariation(n + 1);
  for (std::size_t s = 0; s < Ss; ++s) {
    float sum = 0.0f;
    for (int c = 0; c < k; ++c) sum = sum + x[g[c] * Ss + s];
    profile[s] = sum / static_cast<float>(k);
  }
  float Mc = 0.0f;
  for (int gene = 0; gene < n; ++gene) {
    for (std::size_t s = 0; s < Ss; ++s) {
      const float value = x[gene * Ss + s];
      ratios[s] = scale == Scale::Ct ? value - profile[s] : log2Scalar(profile[s] / value);
    }
    float mean = 0.0f;
    // Each term is divided before it is added, unlike the mean in geNormPairs, which divides the
    // finished sum; the two can round differently.
    for (std::size_t s = 0; s < Ss; ++s) mean = mean + ratios[s] / static_cast<float>(S);
    float sq = 0.0f;
    for (std::size_t s = 0; s < Ss; ++s) sq = std::fma(ratios[s] - mean, ratios[s] - mean, sq);
    combinationVariation[gene] = sqrtf(sq / static_cast<float>(S - 1));
    Mc = combinationVariation[gene] / static_cast<float>(n + 1) + Mc;
  }
  // Without membership, e can be n when no gene is left; the update of E[n] then subtracts this
  // zero.
  combinationVariation[n] = 0.0f;
  for (int i = 0; i < n; ++i) extendedStability[i] = m.M[i];
  extendedStability[n] = Mc;

  GeNormCombination result;
  result.measure = Mc;
  result.profile = profile;
  result.variation = combinationVariation;
  std::vector<float>& E = extendedStability;
  std::vector<char> member(static_cast<std::size_t>(n), 1);
  float stability = 0.0f;
  float r = 0.0f;
  int c = 0;
  while (c < n) {
    result.extended.push_back(E);
    for (int j = 0; j < n; ++j) {
      if (member[j] && !(E[j] > 0.0f)) result.allPositive = false;
    }
    if (!(E[n] > 0.0f)) result.allPositive = false;
    int e = 0;
    bool anyGene = false;
    if (membership) {
      e = -1;
      for (int j = 0; j < n; ++j) {
        if (member[j] && (e < 0 ? !std::isnan(E[j]) : E[j] > E[e])) e = j;
      }
      for (int j = 0; e < 0 && j < n; ++j) {
        if (member[j]) e = j;
      }
      // The comparison is strict, so on a tie the gene leaves and the combination stays.
      if (E[n] > E[e]) e = n;
      for (int j = 0; j < n; ++j) anyGene = anyGene || member[j];
    } else {
      for (int j = 1; j <= n; ++j) {
        if (E[j] > E[e]) e = j;
      }
      for (int j = 0; j < n; ++j) anyGene = anyGene || E[j] != 0.0f;
    }
    result.picks.push_back(e);
    float T = 0.0f;
    for (int j = 0; j < n; ++j) T = T + E[j];
    const float Mc0 = E[n];
    if (e == n && anyGene) {
      // The set holds n - c genes and the combination, hence the divisor. Leaving at c = 1 with n
      // = 5 gives r = 3 and a ranking of 0.6.
      stability = (T + Mc0) / static_cast<float>(n - c + 1);
      r = static_cast<float>(n - c - 1);
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (membership ? !member[i] : E[i] == 0.0f) continue;
      // T and Mc0 were read before this update, because the final pair's stability needs the
      // values from the start of the step.
      E[i] = (static_cast<float>(n - c + 1) * E[i] - m.VT[static_cast<std::size_t>(e) * n + i]) /
             static_cast<float>(n - c);
    }
    E[n] = (static_cast<float>(n - c + 1) * E[n] - combinationVariation[e]) /
           static_cast<float>(n - c);
    E[e] = 0.0f;
    if (e < n) member[e] = 0;
    c = c + 1;
    if (c == n) {
      stability = (T + Mc0) / 2.0f;
      r = 0.0f;
    }
  }
  // Leaving when one gene remains and outlasting all genes both give r = 0, so both rank as 0.5 /
  // n.
  if (r == 0.0f) r = 0.5f;
  result.ranking = static_cast<float>(static_cast<double>(r) / static_cast<double>(n));
  result.stability = stability;
  return result;
}

}  // namespace normscan::reference

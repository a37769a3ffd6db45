// geNorm's combination rule as the README states it, computed from that
// text alone in double precision, gives the Ranking of every pair of a
// ten-gene table that a study gives, and its Stability to single
// precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "random_table.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

// The sample standard deviation of a - b over the samples.
double variation(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t S = a.size();
  double mean = 0.0;
  for (std::size_t s = 0; s < S; ++s) mean += (a[s] - b[s]) / static_cast<double>(S);
  double sq = 0.0;
  for (std::size_t s = 0; s < S; ++s) sq += (a[s] - b[s] - mean) * (a[s] - b[s] - mean);
  return std::sqrt(sq / static_cast<double>(S - 1));
}

struct RuleScore {
  double ranking = 0.0;
  double stability = 0.0;
};

// The README's steps: working values, the strict comparison, the update
// ((n - c + 1) w - V) / (n - c), r / n with 0.5 for the final pair.
RuleScore readmeRule(const std::vector<std::vector<double>>& x, std::uint32_t i, std::uint32_t j) {
  const int n = static_cast<int>(x.size());
  std::vector<double> mean(x[0].size());
  for (std::size_t s = 0; s < mean.size(); ++s) mean[s] = (x[i][s] + x[j][s]) / 2.0;
  std::vector<double> w(static_cast<std::size_t>(n)), vc(static_cast<std::size_t>(n));
  std::vector<char> in(static_cast<std::size_t>(n), 1);
  double wc = 0.0;
  for (int g = 0; g < n; ++g) {
    for (int h = 0; h < n; ++h) w[g] += variation(x[g], x[h]) / n;
    vc[g] = variation(x[g], mean);
    wc += vc[g] / (n + 1);
  }
  for (int c = 0; c < n; ++c) {
    int e = -1;
    double total = 0.0;
    for (int g = 0; g < n; ++g) {
      if (!in[g]) continue;
      total += w[g];
      if (e < 0 || w[g] > w[e]) e = g;
    }
    if (wc > w[e] && c < n - 1) {
      return {static_cast<double>(n - c - 1) / n, (total + wc) / (n - c + 1)};
    }
    if (c == n - 1) return {0.5 / n, (total + wc) / 2.0};
    for (int g = 0; g < n; ++g) {
      if (in[g]) w[g] = ((n - c + 1) * w[g] - variation(x[e], x[g])) / (n - c);
    }
    wc = ((n - c + 1) * wc - vc[e]) / (n - c);
    in[e] = 0;
  }
  return {};
}

TEST(GeNormRule, TheReadmesRuleGivesEveryPairsRankingAndStability) {
  const test::Seed seed(2020);
  std::mt19937 rng(seed.value());
  const int genes = 10, samples = 12;
  const std::vector<float> drawn = test::randomTable(rng, {.genes = genes, .samples = samples});
  std::vector<std::string> geneNames, sampleNames;
  std::vector<std::vector<double>> x(genes);
  for (int g = 0; g < genes; ++g) {
    geneNames.push_back("G" + std::to_string(g + 1));
    x[g].assign(drawn.begin() + g * samples, drawn.begin() + (g + 1) * samples);
  }
  for (int s = 0; s < samples; ++s) sampleNames.push_back("S" + std::to_string(s + 1));
  Table table;
  TableError error;
  ASSERT_TRUE(tableFromMatrix(geneNames, sampleNames,
                              std::vector<double>(drawn.begin(), drawn.end()), {}, Scale::Ct, table,
                              error))
      << error.message;
  StudyRequest request;
  request.kMin = request.kMax = 2;
  request.top = 45;
  request.threads = 2;
  const StudyResult result = runStudy(table, {}, request);
  ASSERT_EQ(result.status, StudyStatus::Done) << result.message;
  ASSERT_EQ(result.sizes.front().rows.size(), 45u);
  std::map<double, int> rankings;
  for (const RankedRow& row : result.sizes.front().rows) {
    const RuleScore rule = readmeRule(x, row.genes[0], row.genes[1]);
    const std::string pair = geneNames[row.genes[0]] + " + " + geneNames[row.genes[1]];
    EXPECT_EQ(static_cast<float>(rule.ranking), static_cast<float>(row.ranking)) << pair;
    EXPECT_NEAR(rule.stability, row.stability, 1e-5 * rule.stability) << pair;
    ++rankings[row.ranking];
  }
  EXPECT_GT(rankings.size(), 2u) << "pairs that leave at several steps";
}

}  // namespace
}  // namespace normscan

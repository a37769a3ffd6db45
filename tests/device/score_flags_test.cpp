// The kernels run the three per-combination scores with subnormal values
// flushed to zero. The host can do the same (MXCSR flush-to-zero and
// denormals-are-zero); on expression-like tables the scores must not change
// by a bit, or the device's results would depend on that mode. (The device's
// approximate division and square root have no host equivalent.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bestkeeper/score.hpp"
#include "combinations/combinations.hpp"
#include "genorm/score.hpp"
#include "normfinder/score.hpp"
#include "random_table.hpp"
#include "scales.hpp"
#include "seed.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#define NORMSCAN_HAS_MXCSR 1
#endif

namespace normscan {
namespace {

constexpr int kGenes = 12;
constexpr int kSamples = 10;
constexpr int kGroups = 2;
constexpr int kK = 3;

std::uint32_t bits(float value) {
  std::uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

struct Table {
  std::vector<float> values;  // kGenes x kSamples, Ct-like
  std::vector<float> linear;  // the same as linear quantities (linear)
  std::vector<float> small;   // a second table for the fixed inputs
};

Table makeTable(unsigned seed) {
  std::mt19937 random(seed);
  Table t;
  t.values = test::randomTable(random, {.genes = kGenes, .samples = kSamples, .scale = Scale::Ct});
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (const float v : t.values) {
    t.linear.push_back(std::exp2(v / 4.0f));
    t.small.push_back(unit(random));
  }
  return t;
}

// Every score of every combination, as bit patterns.
std::vector<std::uint32_t> allScores(const Table& t) {
  std::vector<std::uint32_t> out;
  // geNorm: an arbitrary but fixed genes' side of the elimination.
  std::vector<std::uint32_t> leaving(kGenes);
  std::vector<float> largest(kGenes);
  std::vector<float> total(kGenes);
  for (int c = 0; c < kGenes; ++c) {
    leaving[c] = static_cast<std::uint32_t>((c * 5) % kGenes);
    largest[c] = 1.0f + 0.1f * static_cast<float>(kGenes - c) + t.small[c] * 0.05f;
    total[c] = largest[c] * static_cast<float>(kGenes - c);
  }
  // NormFinder background.
  std::vector<int> groups(kSamples);
  std::vector<int> sizes(kGroups, 0);
  for (int j = 0; j < kSamples; ++j) ++sizes[groups[j] = j < kSamples / 2 ? 0 : 1];
  std::vector<float> sampleMeans(t.values.begin(), t.values.begin() + kSamples);
  const float groupSampleMeans[kGroups] = {t.small[0], t.small[1]};
  const float groupGeneMeans[kGroups] = {24.0f + t.small[2], 25.0f + t.small[3]};
  std::vector<float> sorted(kGenes);
  for (int i = 0; i < kGenes; ++i) sorted[i] = 0.1f * static_cast<float>(i + 1);
  const normfinder::ScoreInputs nf{
      kGenes,       kSamples,           kGroups,          t.values.data(), groups.data(),
      sizes.data(), sampleMeans.data(), groupSampleMeans, groupGeneMeans,  24.5f,
      0.4f,         sorted.data()};
  // BestKeeper index, centred.
  std::vector<float> index(t.small.begin(), t.small.begin() + kSamples);

  std::vector<float> profile(kSamples), ratios(kSamples), variations(kGenes), scratch(3 * kGroups);
  std::vector<std::uint32_t> members = {0, 1, 2};
  do {
    for (const Scale scale : test::kBothScales) {
      const genorm::GeNormScore g = genorm::scoreGeNormCombination(
          scale == Scale::Ct ? t.values.data() : t.linear.data(), kGenes, kSamples, scale,
          members.data(), kK, leaving.data(), largest.data(), total.data(), profile.data(),
          ratios.data(), variations.data());
      out.push_back(bits(g.ranking));
      out.push_back(bits(g.stability));
    }
    float ranking = 0.0f;
    const normfinder::ScoreScratch s{profile.data(), scratch.data(), scratch.data() + kGroups,
                                     scratch.data() + 2 * kGroups};
    out.push_back(bits(normfinder::scoreCombination(nf, members.data(), kK, s, &ranking)));
    out.push_back(bits(ranking));
    out.push_back(bits(bestkeeper::combinationStability(t.values.data(), kSamples, members.data(),
                                                        kK, index.data(), 1.3f, profile.data())));
  } while (nextCombination(kGenes, kK, members.data()));
  return out;
}

TEST(ScoreFlags, FlushToZeroChangesNoScore) {
#if !defined(NORMSCAN_HAS_MXCSR)
  GTEST_SKIP() << "no MXCSR on this processor";
#else
  for (unsigned fallback : {1u, 2u, 3u}) {
    const test::Seed seed(fallback);
    const Table table = makeTable(seed.value());
    const std::vector<std::uint32_t> ieee = allScores(table);
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | 0x8040u);  // flush-to-zero and denormals-are-zero
    const std::vector<std::uint32_t> flushed = allScores(table);
    _mm_setcsr(saved);
    EXPECT_EQ(flushed, ieee);
  }
#endif
}

}  // namespace
}  // namespace normscan

// The AVX2 pieces of geNorm against the portable code and the literal
// rendition, bit for bit, on tables whose gene counts sit around the vector
// width of 8 and whose sample counts are odd and even: the profile and the
// variations of a combination, and the single-gene model. (The range
// scorers are compared in tests/equivalence.)
#include "base/simd.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "genorm/model.hpp"
#include "genorm/range.hpp"
#include "genorm/score.hpp"
#include "genorm_reference.hpp"
#include "random_table.hpp"
#include "scales.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

// The bit pattern of a value, with every NaN as the one quiet NaN. Where two
// NaN operands with different signs meet in an addition (a NaN row next to
// the infinities of a zero row), x86 returns the first operand, and which one
// that is the compiler may choose for a commutative operation, so the sign of
// such a NaN is not the code's to fix. Valid input (the row filter drops
// non-finite values, and linear values are at least 1) only ever makes the
// one NaN of an invalid operation, so files agree to the byte regardless.
std::uint32_t bits(float value) {
  return std::isnan(value) ? 0x7fc00000u : std::bit_cast<std::uint32_t>(value);
}

const int kGeneCounts[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 40, 65};
const int kSampleCounts[] = {1, 2, 3, 5, 7, 8, 9, 17, 50};

// A random table of n genes and S samples on a grid, with planted copies
// and shifted copies; from three genes on, two in three tables get a NaN row
// and a zero row at random genes.
std::vector<float> plantedTable(std::mt19937& rng, int n, int S, Scale scale, int table) {
  test::TableSpec spec{.genes = n, .samples = S, .scale = scale, .grid = 89, .copies = true};
  if (n >= 3 && table % 3 != 0) {
    std::uniform_int_distribution<int> gene(0, n - 1);
    const int nanGene = gene(rng);
    spec.plants = {{test::Plant::NaNRow, nanGene}, {test::Plant::Zero, gene(rng)}};
  }
  return test::randomTable(rng, spec);
}

std::string describe(int n, int S, Scale scale) {
  return "n " + std::to_string(n) + " S " + std::to_string(S) + " scale " + test::scaleName(scale);
}

#if NORMSCAN_X86_SIMD
// The profile and the variations against every gene, vector across genes,
// for every gene count of the table; members may repeat a gene (these two
// steps do not care).
TEST(GeNormSimd, ProfileAndVariationsMatchScalarAndLiteral) {
  if (!cpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2 + FMA on this CPU";
  const test::Seed seed(20261228);
  std::mt19937 rng(seed.value());
  std::uniform_int_distribution<int> lengths(2, 4);
  int table = 0;
  for (const int n : kGeneCounts) {
    for (std::size_t which = 0; which < std::size(test::kBothScales); ++which, ++table) {
      const Scale scale = test::kBothScales[which];
      const int S = kSampleCounts[table % std::size(kSampleCounts)];
      SCOPED_TRACE(describe(n, S, scale));
      const std::vector<float> x = plantedTable(rng, n, S, scale, table);
      const genorm::Model model = genorm::buildModel(x.data(), n, S, scale);
      const reference::GeNormPairs pairs = reference::geNormPairs(x, n, S, scale);
      ASSERT_EQ(model.paddedGenes % genorm::kGeNormLanes, 0);
      ASSERT_GE(model.paddedGenes, n);
      std::uniform_int_distribution<std::uint32_t> gene(0, static_cast<std::uint32_t>(n - 1));
      for (int trial = 0; trial < 4; ++trial) {
        std::vector<std::uint32_t> members(static_cast<std::size_t>(lengths(rng)));
        for (std::uint32_t& m : members) m = gene(rng);
        const int k = static_cast<int>(members.size());
        std::vector<float> profile(S), ratios(S), variations(n);
        genorm::combinationProfile(x.data(), S, members.data(), k, profile.data());
        genorm::combinationVariations(x.data(), n, S, scale, profile.data(), ratios.data(),
                                      variations.data());
        std::vector<float> vectorProfile(S, -1.0f), vectorVariations(model.paddedGenes, -1.0f);
        std::vector<float> scratch(avx2::geNormRatioScratch(S));
        avx2::geNormProfile(x.data(), S, members.data(), k, vectorProfile.data());
        avx2::geNormVariations(model.valuesBySample.data(), model.paddedGenes, S, scale,
                               vectorProfile.data(), scratch.data(), vectorVariations.data());
        const reference::GeNormCombination slow =
            reference::geNormCombination(x, n, S, scale, pairs, members, true);
        for (int s = 0; s < S; ++s) {
          ASSERT_EQ(bits(vectorProfile[s]), bits(profile[s])) << "sample " << s;
          ASSERT_EQ(bits(profile[s]), bits(slow.profile[s])) << "sample " << s;
        }
        for (int g = 0; g < n; ++g) {
          ASSERT_EQ(bits(vectorVariations[g]), bits(variations[g])) << "gene " << g;
          ASSERT_EQ(bits(variations[g]), bits(slow.variation[g])) << "gene " << g;
        }
        EXPECT_EQ(bits(genorm::combinationMeasure(variations.data(), n)), bits(slow.measure));
      }
    }
  }
}

#endif  // NORMSCAN_X86_SIMD

// The single-gene model runs across genes in blocks (Ct: 32 at a time,
// each pair once; linear values on AVX2: 8 at a time): the pairwise
// variations and the stability measures are the literal rendition's and
// the same on both paths, bit for bit, for gene counts within one block and
// across several with a part block last.
TEST(GeNormSimd, ModelIsTheSameOnBothPaths) {
  if (!cpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2 + FMA on this CPU";
  const test::Seed seed(20261229);
  std::mt19937 rng(seed.value());
  const SimdLevel before = simdLevel();
  int table = 0;
  for (const int S : kSampleCounts) {
    for (const int n : {2, 9, 17, 70}) {
      for (std::size_t which = 0; which < std::size(test::kBothScales); ++which, ++table) {
        const Scale scale = test::kBothScales[which];
        SCOPED_TRACE(describe(n, S, scale));
        const std::vector<float> x = plantedTable(rng, n, S, scale, table);
        setSimdLevelForTesting(SimdLevel::Portable);
        const genorm::Model portable = genorm::buildModel(x.data(), n, S, scale);
        setSimdLevelForTesting(SimdLevel::Avx2);
        const genorm::Model avx2 = genorm::buildModel(x.data(), n, S, scale);
        const reference::GeNormPairs literal = reference::geNormPairs(x, n, S, scale);
        for (std::size_t i = 0; i < portable.variationT.size(); ++i) {
          ASSERT_EQ(bits(portable.variationT[i]), bits(avx2.variationT[i])) << "entry " << i;
          ASSERT_EQ(bits(portable.variationT[i]), bits(literal.VT[i])) << "entry " << i;
        }
        for (int g = 0; g < n; ++g) {
          ASSERT_EQ(bits(portable.stability[g]), bits(avx2.stability[g])) << "gene " << g;
        }
      }
    }
  }
  setSimdLevelForTesting(before);
}

}  // namespace
}  // namespace normscan

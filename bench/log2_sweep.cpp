// Exhaustive check of the project's base-2 logarithm: every one of the 2^32
// bit patterns goes through log2Scalar and log2x8 (bits compared), and every
// positive float (subnormal, normal, infinity) is compared with the
// double-precision log2 rounded to float (distance in ulps). Prints a small
// table; exits 1 when the renditions differ anywhere or an error exceeds
// 1 ulp. Takes about ten seconds on 15 cores.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/simd.hpp"
#include "numeric/log2.hpp"

namespace {

using normscan::log2Scalar;
using normscan::log2detail::bitsFloat;
using normscan::log2detail::floatBits;

// Position of a float on the number line, in ulps (monotonic across zero).
std::int64_t ordinal(float value) {
  // Floats store sign and magnitude, so negating the magnitude of negative values gives integers
  // in numeric order. Both zeros map to 0, and the smallest subnormals 0x80000001 and 0x00000001
  // map to -1 and 1, two ulps apart.
  const std::uint32_t bits = floatBits(value);
  return (bits & 0x80000000u) ? -static_cast<std::int64_t>(bits & 0x7fffffffu)
                              : static_cast<std::int64_t>(bits);
}

// Each thread fills one of its own, and main adds them up, so the counters need no atomics.
struct Tally {
  std::uint64_t compared = 0;
  std::uint64_t notCorrectlyRounded = 0;
  std::uint64_t mismatches = 0;  // scalar vs AVX2
  std::uint64_t wrongSpecial = 0;
  std::int64_t maxUlp = 0;
  std::uint32_t worstBits = 0;
};

// Fills out[0..7] with log2x8 of the eight patterns starting at first.
#if NORMSCAN_X86_SIMD
NORMSCAN_AVX2_TARGET void vectorBlock(std::uint32_t first, float* out) {
  // The cast to int keeps the bit pattern for starts of 2^31 and above. main passes multiples of
  // 8, so adding 0 to 7 never carries past 32 bits.
  const __m256i lanes = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first)),
                                         _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  _mm256_storeu_ps(out, normscan::log2x8(_mm256_castsi256_ps(lanes)));
}
#endif

// A null vectorValue skips the AVX2 comparison. That comparison uses bits because NaN never equals
// itself, while -0 and +0 compare equal as floats.
void checkOne(std::uint32_t bits, const float* vectorValue, Tally& tally) {
  const float x = bitsFloat(bits);
  const float value = log2Scalar(x);
  if (vectorValue != nullptr && floatBits(*vectorValue) != floatBits(value)) {
    ++tally.mismatches;
  }
  // NaN and negatives, including -inf, must give exactly the quiet NaN 0x7fc00000. Negative zero
  // is not below zero, so like +0 it must give -inf. These patterns return before the ulp
  // statistics and do not count as compared.
  if (std::isnan(x) || x < 0.0f || x == 0.0f || std::isinf(x)) {
    const bool ok = std::isnan(x) || x < 0.0f
                        ? floatBits(value) == 0x7fc00000u
                        : floatBits(value) == floatBits(std::log2(x));  // -inf, +inf
    if (!ok) ++tally.wrongSpecial;
    return;
  }
  const float reference = static_cast<float>(std::log2(static_cast<double>(x)));
  // Taken in 64 bits, since two ordinals of opposite sign can lie more than 2^31 apart.
  const std::int64_t ulps = std::llabs(ordinal(value) - ordinal(reference));
  ++tally.compared;
  if (ulps != 0) ++tally.notCorrectlyRounded;
  if (ulps > tally.maxUlp) {
    tally.maxUlp = ulps;
    tally.worstBits = bits;
  }
}

}  // namespace

int main() {
  const bool vector = normscan::cpuHasAvx2Fma();
  const auto start = std::chrono::steady_clock::now();
  constexpr std::uint64_t kPatterns = 1ull << 32;
  constexpr std::uint64_t kBlock = 1ull << 16;
  Tally total;
#pragma omp parallel
  {
    Tally mine;
    float lanes[8];
#pragma omp for schedule(dynamic, 64)
    // 2^32 / 2^16 gives 65536 blocks, handed out 64 at a time. Dynamic scheduling evens out the
    // load, as the negative half of the patterns returns early from checkOne.
    for (std::int64_t block = 0; block < static_cast<std::int64_t>(kPatterns / kBlock); ++block) {
      const std::uint64_t first = static_cast<std::uint64_t>(block) * kBlock;
      // u needs 64 bits: in the last block first + kBlock is 2^32, which would wrap to 0 in 32
      // bits and skip the block.
      for (std::uint64_t u = first; u < first + kBlock; u += 8) {
#if NORMSCAN_X86_SIMD
        if (vector) vectorBlock(static_cast<std::uint32_t>(u), lanes);
#endif
        for (int i = 0; i < 8; ++i) {
          checkOne(static_cast<std::uint32_t>(u + i), vector ? &lanes[i] : nullptr, mine);
        }
      }
    }
#pragma omp critical
    {
      // Runs once per thread, after the loop's implicit barrier. On equal errors the lower bit
      // pattern wins.
      total.compared += mine.compared;
      total.notCorrectlyRounded += mine.notCorrectlyRounded;
      total.mismatches += mine.mismatches;
      total.wrongSpecial += mine.wrongSpecial;
      if (mine.maxUlp > total.maxUlp ||
          (mine.maxUlp == total.maxUlp && mine.worstBits < total.worstBits)) {
        total.maxUlp = mine.maxUlp;
        total.worstBits = mine.worstBits;
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("bit patterns swept              %llu (%d threads, %.1f s)\n",
              static_cast<unsigned long long>(kPatterns), omp_get_max_threads(), seconds);
  std::printf("finite positive inputs compared %llu\n",
              static_cast<unsigned long long>(total.compared));
  std::printf("max error vs rounded double     %lld ulp (at x = %.9g, bits 0x%08x)\n",
              static_cast<long long>(total.maxUlp), static_cast<double>(bitsFloat(total.worstBits)),
              total.worstBits);
  // The divisor cannot be zero: the sweep compares patterns 0x00000001 to 0x7f7fffff, 2139095039
  // in all.
  std::printf(
      "not correctly rounded           %llu (%.2f%%)\n",
      static_cast<unsigned long long>(total.notCorrectlyRounded),
      100.0 * static_cast<double>(total.notCorrectlyRounded) / static_cast<double>(total.compared));
  std::printf("wrong special values            %llu\n",
              static_cast<unsigned long long>(total.wrongSpecial));
  if (vector) {
    std::printf("scalar vs AVX2 bit mismatches   %llu\n",
                static_cast<unsigned long long>(total.mismatches));
  } else {
    std::printf("scalar vs AVX2 bit mismatches   not checked (no AVX2+FMA)\n");
  }
  // Results that are merely not correctly rounded do not fail the run. Without AVX2+FMA mismatches
  // stays 0, so the scalar checks alone decide.
  return total.mismatches == 0 && total.wrongSpecial == 0 && total.maxUlp <= 1 ? 0 : 1;
}

#include "numeric/log2.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "base/simd.hpp"
#include "seed.hpp"

namespace normscan {
namespace {

using log2detail::bitsFloat;
using log2detail::floatBits;

// log2Scalar = float(e) + fma(f, L, f * R(f)). Against the exact logarithm:
// the polynomial's own error is under 0.1 ulp; f * R(f), at most a fifth of
// |log2 x|, carries two roundings (the last Horner step and the product),
// under 0.4 ulp of the result; the final fma (and, for x outside
// [sqrt(1/2), sqrt(2)), the addition of e) rounds once more, 0.5 ulp. So the
// result is less than 1 ulp from the exact value, and the reference (the
// double log2 rounded to float) is within 0.5 ulp of it: less than 1.5 ulp
// apart, two floats differ by at most 1 ulp. The exhaustive sweep of all
// positive floats in bench/log2_sweep sees exactly that maximum.
constexpr std::int64_t kMaxUlp = 1;

// Position of a float on the number line, in ulps (monotonic across zero).
std::int64_t ordinal(float value) {
  const std::uint32_t bits = floatBits(value);
  return (bits & 0x80000000u) ? -static_cast<std::int64_t>(bits & 0x7fffffffu)
                              : static_cast<std::int64_t>(bits);
}

std::int64_t ulpsFromReference(float x) {
  const float reference = static_cast<float>(std::log2(static_cast<double>(x)));
  return std::llabs(ordinal(log2Scalar(x)) - ordinal(reference));
}

// The inputs of the sweeps: every 127th bit pattern of the positive floats
// (subnormals, normals, infinity, NaNs: 17 million), every float in [1/2, 2)
// (16.8 million: the region where log2 x is near 0), all powers of two, and
// one million random bit patterns of either sign.
constexpr unsigned kPatternSeed = 20261222;

std::vector<float> sweepInputs() {
  std::vector<float> inputs;
  inputs.reserve(36'000'000);
  for (std::uint32_t bits = 0; bits < 0x80000000u; bits += 127) inputs.push_back(bitsFloat(bits));
  for (std::uint32_t bits = floatBits(0.5f); bits < floatBits(2.0f); ++bits) {
    inputs.push_back(bitsFloat(bits));
  }
  for (int k = -149; k <= 127; ++k) inputs.push_back(std::ldexp(1.0f, k));
  std::mt19937 random(test::seedValue(kPatternSeed));
  for (int i = 0; i < 1'000'000; ++i)
    inputs.push_back(bitsFloat(static_cast<std::uint32_t>(random())));
  while (inputs.size() % 8 != 0) inputs.push_back(1.0f);
  return inputs;
}

const std::vector<float>& inputs() {
  static const std::vector<float> all = sweepInputs();
  return all;
}

#if NORMSCAN_X86_SIMD
NORMSCAN_AVX2_TARGET void log2Array(const float* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; i += 8) {
    _mm256_storeu_ps(out + i, log2x8(_mm256_loadu_ps(in + i)));
  }
}
#endif

TEST(Log2, ScalarAndAvx2AreBitIdentical) {
  SCOPED_TRACE(test::seedNote(test::seedValue(kPatternSeed)));
#if NORMSCAN_X86_SIMD
  if (!cpuHasAvx2Fma()) GTEST_SKIP() << "CPU lacks AVX2+FMA";
  const std::vector<float>& in = inputs();
  std::vector<float> vector(in.size());
  log2Array(in.data(), vector.data(), in.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (floatBits(vector[i]) != floatBits(log2Scalar(in[i]))) {
      if (++mismatches <= 5) {
        ADD_FAILURE() << "x bits 0x" << std::hex << floatBits(in[i]) << ": scalar 0x"
                      << floatBits(log2Scalar(in[i])) << ", avx2 0x" << floatBits(vector[i]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << in.size() << " inputs";
#else
  GTEST_SKIP() << "no AVX2 in this build";
#endif
}

TEST(Log2, WithinOneUlpOfCorrectlyRounded) {
  SCOPED_TRACE(test::seedNote(test::seedValue(kPatternSeed)));
  std::int64_t worst = 0;
  float worstX = 0;
  std::size_t checked = 0;
  for (const float x : inputs()) {
    if (!(x > 0.0f) || std::isinf(x)) continue;
    ++checked;
    const std::int64_t ulps = ulpsFromReference(x);
    if (ulps > worst) {
      worst = ulps;
      worstX = x;
    }
  }
  EXPECT_LE(worst, kMaxUlp) << "at x = " << worstX << " over " << checked << " inputs";
}

TEST(Log2, ExactValues) {
  for (int k = -149; k <= 127; ++k) {
    EXPECT_EQ(log2Scalar(std::ldexp(1.0f, k)), static_cast<float>(k)) << "2^" << k;
  }
  EXPECT_EQ(floatBits(log2Scalar(1.0f)), 0u);  // +0, not -0
}

TEST(Log2, SpecialValues) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const std::uint32_t kNaNBits = 0x7fc00000u;
  struct Case {
    float x;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0.0f, floatBits(-kInf)},
      {-0.0f, floatBits(-kInf)},
      {kInf, floatBits(kInf)},
      {-kInf, kNaNBits},
      {-1.0f, kNaNBits},
      {-std::numeric_limits<float>::denorm_min(), kNaNBits},
      {std::numeric_limits<float>::quiet_NaN(), kNaNBits},
      {-std::numeric_limits<float>::quiet_NaN(), kNaNBits},
      {bitsFloat(0x7f800001u), kNaNBits},  // signalling NaN
      {std::numeric_limits<float>::denorm_min(), floatBits(-149.0f)},
      {std::numeric_limits<float>::max(), floatBits(128.0f)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floatBits(log2Scalar(c.x)), c.expected) << "x bits 0x" << std::hex << floatBits(c.x);
  }
#if NORMSCAN_X86_SIMD
  if (!cpuHasAvx2Fma()) return;
  // Each special value in each lane among ordinary ones: the vector takes its
  // slow path there, and the ordinary lanes must not notice.
  for (const Case& c : cases) {
    for (int lane = 0; lane < 8; ++lane) {
      float in[8];
      float out[8];
      for (int i = 0; i < 8; ++i) in[i] = 0.75f + 0.5f * static_cast<float>(i);
      in[lane] = c.x;
      log2Array(in, out, 8);
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(floatBits(out[i]), i == lane ? c.expected : floatBits(log2Scalar(in[i])))
            << "x bits 0x" << std::hex << floatBits(c.x) << " in lane " << lane << ", lane " << i;
      }
    }
  }
#endif
}

}  // namespace
}  // namespace normscan

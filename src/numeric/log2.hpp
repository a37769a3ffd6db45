// Base-2 logarithm of a float in two renditions that give the same bits: a
// scalar one (host and CUDA device) and an 8-lane AVX2 one. Both run the same
// sequence of IEEE single-precision operations:
//
//   1. Split x = 2^e * m with m in [sqrt(1/2), sqrt(2)) by integer operations
//      on the bit pattern (a subnormal x is first scaled by 2^23, exactly).
//   2. f = m - 1, exact (Sterbenz), in [-0.2929, 0.4142].
//   3. log2(1 + f) = f * log2(e) + f * R(f). R is a degree-9 polynomial fitted
//      (Chebyshev, near minimax, error 7.8e-9) to (log2(1 + f) - L * f) / f,
//      where L is log2(e) rounded to float; R(0) carries the rounding error of
//      L. R is evaluated by Estrin's scheme in the order written below
//      (pairs of coefficients joined by fused multiply-adds, then the pairs
//      joined with f^2, f^4 and f^8): its dependency chain is a third of
//      Horner's, which lets the vector rendition overlap more logarithms, at
//      the same accuracy here. Then t = f * R(f) and y = fma(f, L, t): the
//      large part f * L is never rounded on its own, so near x = 1, where
//      log2 x is near 0, the relative error stays that of one rounding plus
//      a fraction of an ulp.
//   4. log2 x = float(e) + y.
//
// Accuracy, measured over every positive float (2^31 inputs: subnormals,
// normals, infinity) against the double-precision log2 rounded to float:
// at most 1 ulp (bench/log2_sweep). log2(2^k) = k exactly, log2(1) = 0.
// Special values: +-0 -> -inf, +inf -> +inf, negative or NaN -> the quiet
// NaN 0x7fc00000. Subnormal inputs are scaled to normals exactly and get
// the same accuracy (a device build that flushes subnormals to zero sees them
// as 0, hence -inf; the inputs of this program are far from that range).
//
// The build never contracts a * b + c on its own (-ffp-contract=off), so the
// products and sums written here are separate roundings in both renditions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/hostdevice.hpp"
#include "base/simd.hpp"

#if NORMSCAN_X86_SIMD
#include <immintrin.h>
#endif

namespace normscan {

namespace log2detail {

// log2(e) rounded to float.
inline constexpr float kLog2e = 1.44269502f;
// R(f) = kR0 + kR1 f + ... + kR9 f^9.
inline constexpr float kR0 = 1.8369855e-08f;
inline constexpr float kR1 = -0.721347332f;
inline constexpr float kR2 = 0.480898529f;
inline constexpr float kR3 = -0.360696554f;
inline constexpr float kR4 = 0.288552552f;
inline constexpr float kR5 = -0.239608124f;
inline constexpr float kR6 = 0.204857647f;
inline constexpr float kR7 = -0.191388384f;
inline constexpr float kR8 = 0.184760332f;
inline constexpr float kR9 = -0.107497893f;

inline constexpr std::uint32_t kSqrtHalfBits = 0x3f3504f3u;  // float(sqrt(1/2))
inline constexpr std::uint32_t kMantissaMask = 0x007fffffu;
inline constexpr std::uint32_t kMinNormalBits = 0x00800000u;
inline constexpr std::uint32_t kInfBits = 0x7f800000u;
inline constexpr std::uint32_t kNegInfBits = 0xff800000u;
inline constexpr std::uint32_t kNaNBits = 0x7fc00000u;
inline constexpr float kTwo23 = 8388608.0f;
inline constexpr int kSubnormalShift = 23;

NORMSCAN_HD inline std::uint32_t floatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

NORMSCAN_HD inline float bitsFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace log2detail

// Base-2 logarithm of x; bit for bit the lanes of log2x8.
NORMSCAN_HD inline float log2Scalar(float x) {
  using namespace log2detail;
  if (!(x > 0.0f)) {  // zeros, negatives, NaN
    return bitsFloat(x == 0.0f ? kNegInfBits : kNaNBits);
  }
  std::uint32_t bits = floatBits(x);
  if (bits == kInfBits) {
    return x;
  }
  int shift = 0;
  if (bits < kMinNormalBits) {
    bits = floatBits(x * kTwo23);
    shift = kSubnormalShift;
  }
  const std::uint32_t offset = bits - kSqrtHalfBits;
  const int e = (static_cast<std::int32_t>(offset) >> 23) - shift;
  const float f = bitsFloat((offset & kMantissaMask) + kSqrtHalfBits) - 1.0f;
  const float f2 = f * f;
  const float f4 = f2 * f2;
  const float f8 = f4 * f4;
  const float q01 = std::fma(kR1, f, kR0);
  const float q23 = std::fma(kR3, f, kR2);
  const float q45 = std::fma(kR5, f, kR4);
  const float q67 = std::fma(kR7, f, kR6);
  const float q89 = std::fma(kR9, f, kR8);
  const float q03 = std::fma(q23, f2, q01);
  const float q47 = std::fma(q67, f2, q45);
  const float q07 = std::fma(q47, f4, q03);
  const float p = std::fma(q89, f8, q07);
  const float t = f * p;
  const float y = std::fma(f, kLog2e, t);
  return static_cast<float>(e) + y;
}

#if NORMSCAN_X86_SIMD

namespace log2detail {

// Steps 1 to 4 on lanes holding the bits of positive normal floats, each
// scaled by 2^shift beforehand.
NORMSCAN_AVX2_TARGET inline __m256 log2x8Normal(__m256i bits, __m256i shift) {
  const __m256i sqrtHalf = _mm256_set1_epi32(static_cast<int>(kSqrtHalfBits));
  const __m256i offset = _mm256_sub_epi32(bits, sqrtHalf);
  const __m256i e = _mm256_sub_epi32(_mm256_srai_epi32(offset, 23), shift);
  const __m256 m = _mm256_castsi256_ps(_mm256_add_epi32(
      _mm256_and_si256(offset, _mm256_set1_epi32(static_cast<int>(kMantissaMask))), sqrtHalf));
  const __m256 f = _mm256_sub_ps(m, _mm256_set1_ps(1.0f));

  const __m256 f2 = _mm256_mul_ps(f, f);
  const __m256 f4 = _mm256_mul_ps(f2, f2);
  const __m256 f8 = _mm256_mul_ps(f4, f4);
  const __m256 q01 = _mm256_fmadd_ps(_mm256_set1_ps(kR1), f, _mm256_set1_ps(kR0));
  const __m256 q23 = _mm256_fmadd_ps(_mm256_set1_ps(kR3), f, _mm256_set1_ps(kR2));
  const __m256 q45 = _mm256_fmadd_ps(_mm256_set1_ps(kR5), f, _mm256_set1_ps(kR4));
  const __m256 q67 = _mm256_fmadd_ps(_mm256_set1_ps(kR7), f, _mm256_set1_ps(kR6));
  const __m256 q89 = _mm256_fmadd_ps(_mm256_set1_ps(kR9), f, _mm256_set1_ps(kR8));
  const __m256 q03 = _mm256_fmadd_ps(q23, f2, q01);
  const __m256 q47 = _mm256_fmadd_ps(q67, f2, q45);
  const __m256 q07 = _mm256_fmadd_ps(q47, f4, q03);
  const __m256 p = _mm256_fmadd_ps(q89, f8, q07);
  const __m256 t = _mm256_mul_ps(f, p);
  const __m256 y = _mm256_fmadd_ps(f, _mm256_set1_ps(kLog2e), t);
  return _mm256_add_ps(_mm256_cvtepi32_ps(e), y);
}

}  // namespace log2detail

// Eight lanes of log2Scalar. Call it only from NORMSCAN_AVX2_TARGET functions
// that run after simdLevel() has said Avx2.
NORMSCAN_AVX2_TARGET inline __m256 log2x8(__m256 x) {
  using namespace log2detail;
  const __m256i original = _mm256_castps_si256(x);
  // A lane is a positive normal float when bits - kMinNormalBits, unsigned,
  // is below kInfBits - kMinNormalBits; with the sign bit flipped to compare
  // signed, that is bits + 0x7f800000 < 0xff000000.
  const __m256i normal =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(0xff000000u)),
                         _mm256_add_epi32(original, _mm256_set1_epi32(0x7f800000)));
  if (_mm256_movemask_ps(_mm256_castsi256_ps(normal)) == 0xff) {
    // The common case. The general path below computes the same bits for
    // such lanes (no scaling, shift 0, no replacement); it only costs more.
    return log2x8Normal(original, _mm256_setzero_si256());
  }
  // Positive subnormals (and, harmlessly, negatives, replaced below) are
  // scaled to normals first.
  const __m256i tiny =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(kMinNormalBits)), original);
  const __m256i scaled = _mm256_castps_si256(_mm256_mul_ps(x, _mm256_set1_ps(kTwo23)));
  const __m256i bits = _mm256_blendv_epi8(original, scaled, tiny);
  const __m256i shift = _mm256_and_si256(tiny, _mm256_set1_epi32(kSubnormalShift));
  __m256 result = log2x8Normal(bits, shift);

  const __m256 zero = _mm256_setzero_ps();
  const __m256 inf = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(kInfBits)));
  result = _mm256_blendv_ps(result, inf, _mm256_cmp_ps(x, inf, _CMP_EQ_OQ));
  result =
      _mm256_blendv_ps(result, _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(kNaNBits))),
                       _mm256_cmp_ps(x, zero, _CMP_NGT_UQ));
  result = _mm256_blendv_ps(result,
                            _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(kNegInfBits))),
                            _mm256_cmp_ps(x, zero, _CMP_EQ_OQ));
  return result;
}

#endif  // NORMSCAN_X86_SIMD

}  // namespace normscan

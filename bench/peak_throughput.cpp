#include "peak_throughput.hpp"

#include <chrono>
#include <cstdint>

#include "base/simd.hpp"
#include "numeric/log2.hpp"

namespace normscan {

namespace {

using RunFunction = std::uint64_t (*)(std::uint64_t iterations);

// Best elements per second of run over a few rounds of about seconds / 5.
double bestRate(RunFunction run, double seconds) {
  using Clock = std::chrono::steady_clock;
  const double round = seconds / 5;
  std::uint64_t iterations = 1u << 12;
  double best = 0;
  int measured = 0;
  while (measured < 5) {
    const auto start = Clock::now();
    const std::uint64_t elements = run(iterations);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed < round && measured == 0 && iterations < (1ull << 40)) {
      iterations *= 2;  // still calibrating
      continue;
    }
    ++measured;
    if (elapsed > 0 && static_cast<double>(elements) / elapsed > best) {
      best = static_cast<double>(elements) / elapsed;
    }
  }
  return best;
}

#if NORMSCAN_X86_SIMD

// One operation on `kOperands` independent vectors (8 or 12) per iteration,
// each in a register of its own. An operation with kChain feeds its result
// back into its operand (twelve chains hide the latency of a fused
// multiply-add on every unit, and no register copy is needed). Otherwise the
// empty asm statements make each operand look new to the compiler (so
// nothing is hoisted out of the loop) and each result look used (so nothing
// is dropped), without adding an instruction: what runs is the operation
// alone, free of any dependency between iterations.
#define NORMSCAN_PEAK_STEP(operand)      \
  do {                                   \
    if constexpr (Op::kChain) {          \
      operand = op(operand);             \
    } else {                             \
      const __m256 result = op(operand); \
      asm volatile("" : : "x"(result));  \
      asm volatile("" : "+x"(operand));  \
    }                                    \
  } while (false)

template <typename Op, int kOperands>
NORMSCAN_AVX2_TARGET std::uint64_t runOperands(std::uint64_t iterations) {
  static_assert(kOperands == 8 || kOperands == 12);
  const __m256 base = _mm256_setr_ps(1.5f, 2.25f, 3.125f, 5.0f, 7.75f, 11.5f, 13.0f, 17.25f);
  const __m256 step = _mm256_set1_ps(0.37f);
  __m256 a0 = base;
  __m256 a1 = _mm256_add_ps(a0, step);
  __m256 a2 = _mm256_add_ps(a1, step);
  __m256 a3 = _mm256_add_ps(a2, step);
  __m256 a4 = _mm256_add_ps(a3, step);
  __m256 a5 = _mm256_add_ps(a4, step);
  __m256 a6 = _mm256_add_ps(a5, step);
  __m256 a7 = _mm256_add_ps(a6, step);
  __m256 a8 = _mm256_add_ps(a7, step);
  __m256 a9 = _mm256_add_ps(a8, step);
  __m256 a10 = _mm256_add_ps(a9, step);
  __m256 a11 = _mm256_add_ps(a10, step);
  const Op op;
  for (std::uint64_t iteration = 0; iteration < iterations; ++iteration) {
    NORMSCAN_PEAK_STEP(a0);
    NORMSCAN_PEAK_STEP(a1);
    NORMSCAN_PEAK_STEP(a2);
    NORMSCAN_PEAK_STEP(a3);
    NORMSCAN_PEAK_STEP(a4);
    NORMSCAN_PEAK_STEP(a5);
    NORMSCAN_PEAK_STEP(a6);
    NORMSCAN_PEAK_STEP(a7);
    if constexpr (kOperands == 12) {
      NORMSCAN_PEAK_STEP(a8);
      NORMSCAN_PEAK_STEP(a9);
      NORMSCAN_PEAK_STEP(a10);
      NORMSCAN_PEAK_STEP(a11);
    }
  }
  if constexpr (Op::kChain) {  // keep the chains alive
    const __m256 all = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                                     _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)));
    const __m256 rest = _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11));
    const __m256 sum = _mm256_add_ps(all, rest);
    asm volatile("" : : "x"(sum));
  }
  return iterations * kOperands * 8;
}

#undef NORMSCAN_PEAK_STEP

struct DivOp {
  static constexpr bool kChain = false;
  NORMSCAN_AVX2_TARGET __m256 operator()(__m256 a) const {
    return _mm256_div_ps(_mm256_set1_ps(3.7f), a);
  }
};
struct FmaOp {
  static constexpr bool kChain = true;
  NORMSCAN_AVX2_TARGET __m256 operator()(__m256 a) const {
    return _mm256_fmadd_ps(a, _mm256_set1_ps(0.9f), _mm256_set1_ps(0.1f));
  }
};
struct SqrtOp {
  static constexpr bool kChain = false;
  NORMSCAN_AVX2_TARGET __m256 operator()(__m256 a) const { return _mm256_sqrt_ps(a); }
};
struct Log2Op {
  static constexpr bool kChain = false;
  NORMSCAN_AVX2_TARGET __m256 operator()(__m256 a) const { return log2x8(a); }
};

// Twelve operands exceed the latency of a fused multiply-add times the number
// of FMA units on current x86 cores (4 cycles x 2), and division and square
// root have no chain at all. The logarithm needs a dozen registers of its
// own; eight operands measured as fast as twelve, and its figure is what the
// out-of-order window makes of independent logarithms in flight.
constexpr int kOperands = 12;
constexpr int kLog2Operands = 8;

double measure(RunFunction run, double seconds) {
  return cpuHasAvx2Fma() ? bestRate(run, seconds) : 0.0;
}

#endif  // NORMSCAN_X86_SIMD

}  // namespace

#if NORMSCAN_X86_SIMD
double measurePeakDivPerSecond(double seconds) {
  return measure(&runOperands<DivOp, kOperands>, seconds);
}
double measurePeakFmaPerSecond(double seconds) {
  return measure(&runOperands<FmaOp, kOperands>, seconds);
}
double measurePeakSqrtPerSecond(double seconds) {
  return measure(&runOperands<SqrtOp, kOperands>, seconds);
}
double measurePeakLog2PerSecond(double seconds) {
  return measure(&runOperands<Log2Op, kLog2Operands>, seconds);
}
#else
double measurePeakDivPerSecond(double) { return 0.0; }
double measurePeakFmaPerSecond(double) { return 0.0; }
double measurePeakSqrtPerSecond(double) { return 0.0; }
double measurePeakLog2PerSecond(double) { return 0.0; }
#endif

PeakThroughput measurePeakThroughput(double seconds) {
  PeakThroughput peak;
  peak.divPerSecond = measurePeakDivPerSecond(seconds);
  peak.fmaPerSecond = measurePeakFmaPerSecond(seconds);
  peak.sqrtPerSecond = measurePeakSqrtPerSecond(seconds);
  peak.log2PerSecond = measurePeakLog2PerSecond(seconds);
  return peak;
}

}  // namespace normscan

// Which instruction set the hot loops use, picked once per process.
//
// One binary runs on any x86-64: the portable loops are plain C++, and the
// AVX2 loops live in functions marked NORMSCAN_AVX2_TARGET, which the compiler
// builds for AVX2 and FMA whatever the flags of the file. Such a function may
// only run once simdLevel() has said Avx2.
//
// Environment: NORMSCAN_SIMD=portable forces the portable loops even on a
// CPU with AVX2 and FMA (any other value, or none, means "the best the CPU
// has"). It is read once, at the first call of simdLevel().
#pragma once

#include <cstddef>
#include <cstdint>

// NORMSCAN_X86_SIMD is 1 where AVX2 code can be compiled into this build (a
// plain x86-64 C++ compilation), 0 elsewhere (nvcc, other architectures).
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__CUDACC__) && \
    (defined(__GNUC__) || defined(__clang__))
#define NORMSCAN_X86_SIMD 1
#define NORMSCAN_AVX2_TARGET __attribute__((target("avx2,fma")))
#else
#define NORMSCAN_X86_SIMD 0
#define NORMSCAN_AVX2_TARGET
#endif

// The AVX2 scorer of a range, or null where the build has no AVX2 code.
#if NORMSCAN_X86_SIMD
#define NORMSCAN_AVX2_SCORER(function) (&(function))
#else
#define NORMSCAN_AVX2_SCORER(function) (nullptr)
#endif

namespace normscan {

enum class SimdLevel { Portable, Avx2 };

// True when the CPU runs AVX2 and FMA instructions (and the build can use them).
bool cpuHasAvx2Fma();

// The level for an environment value of NORMSCAN_SIMD (nullptr when unset)
// on a CPU with or without AVX2+FMA.
SimdLevel chooseSimdLevel(const char* environmentValue, bool hasAvx2Fma);

// The level of this process: chooseSimdLevel(getenv("NORMSCAN_SIMD"),
// cpuHasAvx2Fma()) at the first call, or what a test set since.
SimdLevel simdLevel();

// Lets a test run both paths in one process. Asking for Avx2 on a CPU
// without it sets Portable; returns the level now in force.
SimdLevel setSimdLevelForTesting(SimdLevel level);

// "portable" or "avx2", for logs and benchmark tables.
const char* simdLevelName(SimdLevel level);

// The one dispatch of the range scorers: a range of consecutive combinations
// of the lexicographic list, scored by the AVX2 loop where the level grants
// it and one is compiled in (avx2 is null elsewhere), by the portable loop
// otherwise. Both write rankings[i] and stabilities[i] for i < count.
template <class Inputs>
using RangeScorer = void (*)(const Inputs& in, std::uint64_t first, std::size_t count,
                             float* rankings, float* stabilities);

template <class Inputs>
inline void scoreOnLevel(SimdLevel level, RangeScorer<Inputs> portable, RangeScorer<Inputs> avx2,
                         const Inputs& in, std::uint64_t first, std::size_t count, float* rankings,
                         float* stabilities) {
  if (avx2 != nullptr && level == SimdLevel::Avx2) {
    avx2(in, first, count, rankings, stabilities);
  } else {
    portable(in, first, count, rankings, stabilities);
  }
}

// The same for the scorers that take a selection's cutoff (RowBound).
template <class Inputs>
using CutoffRangeScorer = void (*)(const Inputs& in, std::uint64_t first, std::size_t count,
                                   float* rankings, float* stabilities, float cutoff);

template <class Inputs>
inline void scoreOnLevel(SimdLevel level, CutoffRangeScorer<Inputs> portable,
                         CutoffRangeScorer<Inputs> avx2, const Inputs& in, std::uint64_t first,
                         std::size_t count, float* rankings, float* stabilities, float cutoff) {
  if (avx2 != nullptr && level == SimdLevel::Avx2) {
    avx2(in, first, count, rankings, stabilities, cutoff);
  } else {
    portable(in, first, count, rankings, stabilities, cutoff);
  }
}

}  // namespace normscan

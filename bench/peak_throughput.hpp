// Peak single-core throughput of the packed single-precision operations that
// bound the geNorm inner loop, in elements (float lanes) per second, so a
// benchmark can print a loop's share of the machine's peak in the same run.
//
// Each figure runs one operation on enough independent 8-lane operands to
// keep every unit busy, on the calling thread, for about `seconds` in a few
// rounds, and keeps the best round. All figures are 0 on a CPU without
// AVX2+FMA (or a build that cannot use them).
#pragma once

namespace normscan {

double measurePeakDivPerSecond(double seconds = 0.2);   // _mm256_div_ps
double measurePeakFmaPerSecond(double seconds = 0.2);   // _mm256_fmadd_ps
double measurePeakSqrtPerSecond(double seconds = 0.2);  // _mm256_sqrt_ps
double measurePeakLog2PerSecond(double seconds = 0.2);  // log2x8

struct PeakThroughput {
  double divPerSecond = 0;
  double fmaPerSecond = 0;
  double sqrtPerSecond = 0;
  double log2PerSecond = 0;
};

// All four, `seconds` each.
PeakThroughput measurePeakThroughput(double seconds = 0.2);

}  // namespace normscan

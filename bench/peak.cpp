// Peak single-core throughput of the packed operations that bound the geNorm
// inner loop: division, fused multiply-add, square root and the project's
// 8-lane base-2 logarithm. Usage: peak [seconds per operation, default 0.5].
#include <cstdio>
#include <cstdlib>

#include "base/simd.hpp"
#include "peak_throughput.hpp"

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
  if (!normscan::cpuHasAvx2Fma()) {
    std::printf("this CPU lacks AVX2+FMA: no packed peak figures\n");
    return 0;
  }
  const normscan::PeakThroughput peak =
      normscan::measurePeakThroughput(seconds > 0 ? seconds : 0.5);
  struct Row {
    const char* name;
    double perSecond;
  };
  const Row rows[] = {{"div (_mm256_div_ps)", peak.divPerSecond},
                      {"fma (_mm256_fmadd_ps)", peak.fmaPerSecond},
                      {"sqrt (_mm256_sqrt_ps)", peak.sqrtPerSecond},
                      {"log2 (log2x8)", peak.log2PerSecond}};
  std::printf("%-24s %14s %16s\n", "operation (one core)", "Gelements/s", "ns per 8 lanes");
  for (const Row& row : rows) {
    std::printf("%-24s %14.3f %16.3f\n", row.name, row.perSecond / 1e9, 8e9 / row.perSecond);
  }
  return 0;
}

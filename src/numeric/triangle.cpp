#include "numeric/triangle.hpp"

#include <cstddef>

namespace normscan {

void accumulateTriangle(const double* rows, std::size_t from, std::size_t to, std::size_t n,
                        double* triangle) {
  const bool parallel = n * n * (to - from) >= (std::size_t{1} << 20);
  const long long genes = static_cast<long long>(n);
#pragma omp parallel for schedule(dynamic, 4) if (parallel)
  for (long long row = 0; row < genes; ++row) {
    const std::size_t a = static_cast<std::size_t>(row);
    double* entries = triangle + triangleRow(a, n);
    for (std::size_t t = from; t < to; ++t) {
      const double* r = rows + t * n;
      const double x = r[a];
      for (std::size_t l = a; l < n; ++l) entries[l] += x * r[l];
    }
  }
}

}  // namespace normscan

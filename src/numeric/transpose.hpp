// The one table transpose: gene-major to sample-major (or any rows x columns
// block to columns x rows), in tiles that stay in cache.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace normscan {

// Writes the row-major rows x cols block `in` to out as cols rows of
// outStride floats (outStride >= rows): out[c * outStride + r] = in[r * cols + c].
// Columns r >= rows of out are left as they are.
inline void transposeInto(const float* in, std::size_t rows, std::size_t cols, float* out,
                          std::size_t outStride) {
  constexpr std::size_t kTile = 32;
  for (std::size_t r0 = 0; r0 < rows; r0 += kTile) {
    for (std::size_t c0 = 0; c0 < cols; c0 += kTile) {
      const std::size_t r1 = std::min(rows, r0 + kTile);
      const std::size_t c1 = std::min(cols, c0 + kTile);
      for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) out[c * outStride + r] = in[r * cols + c];
      }
    }
  }
}

// The transpose of a row-major rows x cols block as a new vector.
inline std::vector<float> transposed(const float* in, std::size_t rows, std::size_t cols) {
  std::vector<float> out(rows * cols);
  transposeInto(in, rows, cols, out.data(), rows);
  return out;
}

}  // namespace normscan

// The scale of a table's values and their base-2 logarithms in double
// precision, as the analyses of the published measures take them.
#pragma once

#include <cstddef>
#include <vector>

namespace normscan {

// Ct (or Cq) values are already base-2 logarithms of the quantity, up to
// sign and offset, and may be negative; linear quantities (counts, relative
// quantities, intensities) are taken to log2 first.
enum class Scale { Ct, Linear };

// The values on the log2 scale, in double: Ct values as they are, linear
// quantities through log2 (a value of 0 gives -inf, a negative one NaN).
std::vector<double> log2Values(const float* values, std::size_t count, Scale scale);

}  // namespace normscan

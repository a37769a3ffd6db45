// The scale of a table's values and their base-2 logarithms in double
// precision, as the analyses of the published measures take them.
#pragma once

#include <cstddef>
#include <normscan/types.hpp>
#include <vector>

namespace normscan {

// The values on the log2 scale, in double: Ct values as they are, linear
// quantities through log2 (a value of 0 gives -inf, a negative one NaN).
std::vector<double> log2Values(const float* values, std::size_t count, Scale scale);
std::vector<double> log2Values(std::vector<double> values, Scale scale);

}  // namespace normscan

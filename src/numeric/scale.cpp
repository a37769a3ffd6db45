#include "numeric/scale.hpp"

#include <cmath>

namespace normscan {

std::vector<double> log2Values(const float* values, std::size_t count, Scale scale) {
  std::vector<double> out(values, values + count);
  if (scale == Scale::Linear) {
    for (double& v : out) v = std::log2(v);
  }
  return out;
}

}  // namespace normscan

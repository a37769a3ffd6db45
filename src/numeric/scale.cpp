/*
 * Converts values to log2 in double precision; the pointer overload widens the floats into a
 * vector and passes it to the other.
 */
#include "numeric/scale.hpp"

#include <cmath>

namespace normscan {

std::vector<double> log2Values(const float* values, std::size_t count, Scale scale) {
  return log2Values(std::vector<double>(values, values + count), scale);
}

std::vector<double> log2Values(std::vector<double> values, Scale scale) {
  if (scale == Scale::Linear) {
    for (double& v : values) v = std::log2(v);
  }
  return values;
}

}  // namespace normscan

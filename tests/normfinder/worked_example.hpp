// The four-gene, eight-sample example table used by the NormFinder tests.
#pragma once

#include <string>
#include <vector>

#include "normfinder/model.hpp"

namespace normscan::normfinder {

inline const std::vector<float> kExampleValues = {
    20, 21,   22, 21,   24, 25,   23, 24,    // miR-a
    18, 18.5, 19, 18.5, 19, 19.5, 20, 19.5,  // miR-b
    25, 24,   26, 25,   25, 27.5, 26, 26,    // miR-c
    30, 31,   29, 30,   33, 32,   34, 33.5,  // miR-d
};

// The example's model for a group string such as "00001111".
inline Model exampleModel(const std::string& groupString) {
  std::vector<int> raw;
  for (char c : groupString) raw.push_back(c - '0');
  std::vector<int> groups, sizes;
  renumberGroups(raw, groups, sizes);
  return fitModel(convertExpression(kExampleValues, Scale::Ct), 4, 8, groups, sizes);
}

}  // namespace normscan::normfinder

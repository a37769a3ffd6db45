// What the renderers of a study share: the names of the combined
// ranking's measures and which measure a study is about.
#pragma once

#include <cstddef>
#include <normscan/render.hpp>

namespace normscan::render {

inline constexpr std::size_t kCombinedMeasures = kMeasureCount;
inline const char* const kCombinedKeys[kCombinedMeasures] = {"genorm", "normfinder", "bestkeeper",
                                                             "deltact"};
inline const char* const kCombinedTitles[kCombinedMeasures] = {"geNorm", "NormFinder", "BestKeeper",
                                                               "delta-Ct"};

// The study's one measure is this one (not every measure).
inline bool onlyMeasure(const StudyRequest& request, Measure measure) {
  return !request.allMeasures && request.measure == measure;
}

}  // namespace normscan::render

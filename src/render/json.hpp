// A study's result as JSON: every section of the result, each number in its
// shortest round-trip form where the result holds doubles.
#pragma once

#include <normscan/render.hpp>
#include <string>

namespace normscan::render {

std::string jsonText(const StudyView& view);

}  // namespace normscan::render

// The results of the commands for people as text: the aligned table of a
// terminal (every section), TSV and CSV (the main table, one row per gene or
// combination, with the single-gene analyses' columns), and JSON
// (everything).
#pragma once

#include <string>
#include <vector>

#include "app/ranked.hpp"
#include "app/run.hpp"

namespace normscan {

std::string resultsText(const Run& run, const SingleAnalyses& analyses,
                        const std::vector<SizeResult>& results, OutputFormat format);

// The names of the combined ranking's measures, as JSON keys.
extern const char* const kCombinedKeys[kCombinedMeasures];

}  // namespace normscan

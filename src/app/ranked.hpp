// The results of the commands for people as they are reported: each size's
// best rows, ranked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace normscan {

// One row of the results: its place, its genes and scores.
struct ReportedRow {
  std::size_t rank = 0;
  std::vector<std::uint32_t> genes;
  float stability = 0.0f;
  float ranking = 0.0f;
  bool noScore = false;  // the score is not a number: ranked last
};

struct SizeResult {
  int k = 1;
  std::uint64_t combinations = 0;
  std::vector<ReportedRow> rows;  // best first
};

}  // namespace normscan

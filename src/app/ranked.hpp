// The results of the commands for people as they are reported: each size's
// best rows, ranked, and the single-gene analyses of the measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ranks.hpp"
#include "bestkeeper/statistics.hpp"
#include "genorm/analysis.hpp"
#include "normfinder/published.hpp"
#include "table/genetable.hpp"

namespace normscan {

// A gene's or a combination's name: its members' names joined by " + ", as
// the service interface's result file writes them.
inline std::string combinationName(const GeneTable& table,
                                   const std::vector<std::uint32_t>& genes) {
  std::string text;
  for (std::size_t i = 0; i < genes.size(); ++i) {
    if (i > 0) text += " + ";
    text += table.names[genes[i]];
  }
  return text;
}

// The four measures of the combined ranking, in its order.
inline constexpr std::size_t kCombinedMeasures = 4;

// One row of the results: its place, its genes and scores.
struct ReportedRow {
  std::size_t rank = 0;
  std::vector<std::uint32_t> genes;
  double stability = 0.0;
  double ranking = 0.0;
  bool noScore = false;  // the score is not a number: ranked last
  // The combined ranking (the command all): each measure's rank (geNorm,
  // NormFinder, BestKeeper, delta-Ct) and their geometric mean.
  std::vector<double> ranks;
  double combined = 0.0;
};

struct SizeResult {
  int k = 1;
  std::uint64_t combinations = 0;
  std::vector<ReportedRow> rows;  // best first
  // The command all: Spearman's rho of every two measures' rankings over
  // every gene or combination (4 x 4).
  std::vector<double> agreement;
};

// The single-gene analyses a command computed (only those of its measure).
struct SingleAnalyses {
  std::optional<GeNormAnalysis> genorm;
  int genormOptimal = 0;  // 0: no V below the cut-off
  std::optional<normfinder::Details> normfinder;
  std::optional<bestkeeper::Statistics> bestkeeper;
  std::vector<double> deltact;  // mean delta-Ct deviation per gene, when computed
  std::optional<analysis::CombinedRanking> combined;
};

}  // namespace normscan

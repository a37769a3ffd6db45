// The one vocabulary of the measures: what every front end, the job builder
// and the renderers need to know of each measure, in one table. A new
// measure is its folder, one row here, one case in the job builder
// (build.cpp) and its columns.
#pragma once

#include <normscan/types.hpp>

#include "results/sink.hpp"

namespace normscan {

struct MeasureDescriptor {
  Measure measure;
  const char* command;  // the command for people ("genorm")
  const char* title;    // as a person reads it ("geNorm")
  // How the N best combinations (k > 1) are ordered; single genes are
  // always by Stability.
  RowOrder combinationOrder;
  bool hasFast;          // --fast scores it from moments computed once
  bool hasDeviceKernel;  // the CUDA build scores its combinations on a GPU
  // The columns of its combination rows after the genes: Stability, and
  // Ranking where it has one.
  bool hasRanking;
};

inline constexpr MeasureDescriptor kMeasureTable[] = {
    {Measure::GeNorm, "genorm", "geNorm", RowOrder::ByRankingThenStability, true, true, true},
    {Measure::NormFinder, "normfinder", "NormFinder", RowOrder::ByStability, true, true, true},
    {Measure::BestKeeper, "bestkeeper", "BestKeeper", RowOrder::ByStability, true, true, true},
    {Measure::DeltaCt, "deltact", "comparative delta-Ct", RowOrder::ByStability, false, false,
     true},
};

constexpr const MeasureDescriptor& describe(Measure measure) {
  return kMeasureTable[static_cast<int>(measure) - 1];
}

// Every measure at once with their combined ranking: the command "all".
inline constexpr const char* kAllCommand = "all";
inline constexpr const char* kAllTitle = "all four measures";

}  // namespace normscan

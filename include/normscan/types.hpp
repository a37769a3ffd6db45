// Public header of libnormscan (installed as <normscan/types.hpp>).
//
// The words every part of normscan shares, and so every program that calls
// it: the scale of a table's values, the measures, NormFinder's estimators,
// why a gene was left out, the sample groups. Plain types of the standard
// library only, so that any layer of the code may use them.
#pragma once

#include <string>
#include <vector>

namespace normscan {

// Ct (or Cq) values are already base-2 logarithms of the quantity, up to
// sign and offset, and may be negative; linear quantities (counts, relative
// quantities, intensities) are taken to log2 first.
enum class Scale { Ct, Linear };

// The stability measures. The numbers are the service interface's
// algorithm numbers (delta-Ct has none there).
enum class Measure : int { GeNorm = 1, NormFinder = 2, BestKeeper = 3, DeltaCt = 4 };

// The four measures in the order of every table that lists them all.
inline constexpr Measure kEveryMeasure[] = {Measure::GeNorm, Measure::NormFinder,
                                            Measure::BestKeeper, Measure::DeltaCt};
inline constexpr int kMeasureCount = 4;

// NormFinder's estimator: the published one in double precision (single
// genes and pairs), or the service interface's single-precision model.
// Default is the old name of Service, from when that was the default.
enum class Estimator {
  Service,
  Published,
  Default [[deprecated("use Estimator::Service")]] = Service
};

// Why a gene row was left out of a table. Constant: every value the same
// (to within 10^-5 of their size on the log scale), so no measure can tell
// it from another; NotDetected: a constant Ct of 35 or above, the cap an
// instrument writes for a gene that never amplified.
enum class DropReason { MissingValue, NotPositive, Duplicate, Constant, NotDetected };

struct DroppedGene {
  std::string name;
  DropReason reason = DropReason::MissingValue;
  int line = 0;        // where the row starts in the file (1-based; the row for a matrix)
  std::string detail;  // the earlier gene a duplicate repeats
};

// The first problem that makes a table unreadable.
struct TableError {
  int line = 0;         // 1-based, 0 when it concerns the whole input
  int column = 0;       // 1-based field number, 0 when it concerns the line
  std::string text;     // the cell as written
  std::string message;  // what is wrong (and how to mend it, where we can tell)
};

// The sample groups of NormFinder. Groups are numbered in ascending order of
// their labels (byte by byte).
struct SampleGroups {
  std::vector<std::string> labels;  // the distinct labels, ascending
  std::vector<int> group;           // per sample: its label's index
  std::vector<int> sizes;           // per group: its samples
};

}  // namespace normscan

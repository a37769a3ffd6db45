// The two scales of a table's values, for tests and benchmarks that run
// both.
#pragma once

#include <normscan/types.hpp>

namespace normscan::test {

inline constexpr Scale kBothScales[] = {Scale::Ct, Scale::Linear};

// "ct" or "linear", for the traces of failures and the rows of reports.
inline const char* scaleName(Scale scale) { return scale == Scale::Ct ? "ct" : "linear"; }

// 0 for Ct values, 1 for linear ones: the index of per-scale figures.
inline int scaleIndex(Scale scale) { return scale == Scale::Ct ? 0 : 1; }

}  // namespace normscan::test

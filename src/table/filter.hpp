// The row filter: keeps the gene rows whose values are all usable numbers and
// that do not repeat an earlier kept row.
#pragma once

#include "numeric/scale.hpp"
#include "table/genetable.hpp"
#include "table/reader.hpp"

namespace normscan {

// Drops every gene row (1 .. mirs) with an empty or unreadable value cell, a
// value out of single-precision range or not finite, a value below 0
// (Ct) or below 1 (linear), or value texts identical byte for byte to
// those of an earlier kept row (names take no part). Returns the kept genes
// in file order with their names and values (read with strtof).
GeneTable filterInputData(const RawTable& table, int mirs, int samples, Scale scale);

}  // namespace normscan

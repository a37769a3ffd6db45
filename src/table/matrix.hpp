// A table built in memory (a binding's matrix, a web page's pasted values)
// through the same row filter as a file: a gene with a missing value, with
// a value of 0 or below where quantities must be positive, or with the same
// values as a gene kept earlier is left out, and a name given twice is
// warned about.
#pragma once

#include <string>
#include <vector>

#include "table/delimited.hpp"

namespace normscan {

// values row-major (gene g, sample s at g * samples + s); missing, when not
// empty, one flag per value. A NaN value is missing too. false with error
// when the sizes disagree, a name is empty, or a value is infinite or beyond
// single precision (error.line its gene row, error.column its sample).
bool tableFromValues(const std::vector<std::string>& geneNames,
                     const std::vector<std::string>& sampleNames, const std::vector<double>& values,
                     const std::vector<unsigned char>& missing, bool positiveOnly,
                     DelimitedTable& out, TableError& error);

}  // namespace normscan

// The sample groups of a NormFinder run, from a string of one character per
// sample or from a sheet of sample names and group labels. Groups are
// numbered in ascending order of their labels (byte by byte), as the
// service interface numbers its characters.
#pragma once

#include <normscan/types.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace normscan {

// Groups from labels given per sample.
SampleGroups groupsFromLabels(const std::vector<std::string>& perSample);

// One character per sample; false with message when the length differs.
bool groupsFromString(std::string_view text, std::size_t samples, SampleGroups& out,
                      std::string& message);

// A sheet of lines "sample<sep>label" (tab, comma or semicolon; quotes as
// in tables; lines starting with # and blank lines skipped; a first line
// naming no sample of the table is a header). Every sample of the table
// must be named, none twice; names the table does not have are reported in
// `unknown`. false with message on the first problem.
bool groupsFromSheet(std::string_view bytes, const std::vector<std::string>& samples,
                     SampleGroups& out, std::vector<std::string>& unknown, std::string& message);

}  // namespace normscan

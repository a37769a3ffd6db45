// Private to wells/: what every reader of a plate shares. The role words of
// the run exports, and the bookkeeping of a sample's well as it joins a
// list.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "wells/wells.hpp"

namespace normscan {

// The role a Task (QuantStudio, 7500, SDS), Content (CFX), Type
// (Rotor-Gene) or Role cell gives a well, in any case: empty, Unknown,
// Unkn, Unkn-01 or Sample a sample; NTC or No Template Control no template;
// Standard, Std or Std-01 a standard; Neg..., Pos..., NRT, NAC or Control a
// control. false for any other word.
bool roleOfWord(std::string_view cell, WellRole& role);

// The words roleOfWord knows, for a message: "expected ...".
extern const char* const kRoleWordsExpected;

// Registers a sample's well of the file: its index in the list's samples
// (a name new to the list is appended with an empty group; samples maps
// the list's names to their indices), and the well's target marked as
// measured on the file.
int addSampleWell(WellList& list, WellFile& file, std::unordered_map<std::string, int>& samples,
                  std::string_view sample, int target);

}  // namespace normscan

// The role words of every run export, and a sample's well joining a list.
#include "wells/plate.hpp"

namespace normscan {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Whether text starts with word (the whole of text unless prefix), in any
// case.
bool matches(std::string_view text, std::string_view word, bool prefix) {
  if (text.size() < word.size() || (!prefix && text.size() != word.size())) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != lower(word[i])) return false;
  }
  return true;
}

struct RoleWord {
  const char* word;
  bool prefix;  // the cell starts with the word: Unkn-01, Std-01, Neg Ctrl
  WellRole role;
};

// Every export's words for what a well holds. QuantStudio and 7500 write
// UNKNOWN, NTC, STANDARD; SDS 2.x Unknown, NTC, Standard; CFX Unkn-01,
// NTC, Std-01, Pos Ctrl, Neg Ctrl, NRT; Rotor-Gene Unknown, Standard, NTC,
// Positive Control, Negative Control.
constexpr RoleWord kRoleWords[] = {
    {"", false, WellRole::Sample},
    {"Unkn", true, WellRole::Sample},
    {"Sample", false, WellRole::Sample},
    {"NTC", true, WellRole::NoTemplate},
    {"No Template Control", false, WellRole::NoTemplate},
    {"Std", true, WellRole::Standard},
    {"Standard", false, WellRole::Standard},
    {"Neg", true, WellRole::Control},
    {"Pos", true, WellRole::Control},
    {"NRT", true, WellRole::Control},
    {"NAC", true, WellRole::Control},
    {"Control", false, WellRole::Control},
};

}  // namespace

const char* const kRoleWordsExpected =
    "expected Unknown or Unkn (a sample), NTC, Standard or Std, Neg Ctrl, Pos Ctrl or NRT";

bool roleOfWord(std::string_view cell, WellRole& role) {
  for (const RoleWord& word : kRoleWords) {
    if (matches(cell, word.word, word.prefix)) {
      role = word.role;
      return true;
    }
  }
  return false;
}

int addSampleWell(WellList& list, WellFile& file, std::unordered_map<std::string, int>& samples,
                  std::string_view sample, int target) {
  const auto [it, added] =
      samples.try_emplace(std::string(sample), static_cast<int>(list.samples.size()));
  if (added) list.samples.emplace_back(sample);
  if (list.sampleGroup.size() < list.samples.size()) {
    list.sampleGroup.resize(list.samples.size());
    list.sampleGroupLine.resize(list.samples.size(), 0);
    list.sampleGroupFile.resize(list.samples.size(), 0);
  }
  if (file.targets.size() < list.targets.size()) file.targets.resize(list.targets.size(), 0);
  file.targets[static_cast<std::size_t>(target)] = 1;
  return it->second;
}

}  // namespace normscan

// The sample groups of NormFinder, from a sheet or a string, on any bytes
// and any sample names: the reader returns groups or one message and never
// crashes. Groups returned give every sample of the table one group, the
// labels ascending and distinct, each group's size its count of samples; a
// sheet's groups exist only for samples of distinct names. A message is one
// short line.
//
// Input: the first line holds the table's sample names (tab separated,
// repeats allowed); the rest is the sheet, and also the string of one
// character per sample.
#include "table/groups.hpp"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "check.hpp"
#include "message.hpp"

namespace {

void checkGroups(const normscan::SampleGroups& groups, std::size_t samples) {
  FUZZ_CHECK(groups.group.size() == samples);
  FUZZ_CHECK(groups.sizes.size() == groups.labels.size());
  FUZZ_CHECK(std::adjacent_find(groups.labels.begin(), groups.labels.end(),
                                [](const std::string& a, const std::string& b) {
                                  return !(a < b);
                                }) == groups.labels.end());
  std::vector<int> counted(groups.labels.size(), 0);
  for (const int g : groups.group) {
    FUZZ_CHECK(g >= 0 && static_cast<std::size_t>(g) < groups.labels.size());
    ++counted[static_cast<std::size_t>(g)];
  }
  FUZZ_CHECK(counted == groups.sizes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = std::min(input.find('\n'), input.size());
  std::vector<std::string> samples(1);
  for (const char c : input.substr(0, end)) {
    if (c == '\t') {
      samples.emplace_back();
    } else {
      samples.back().push_back(c);
    }
  }
  const std::string_view sheet = end < input.size() ? input.substr(end + 1) : std::string_view();

  normscan::SampleGroups groups;
  std::vector<std::string> unknown;
  std::string message;
  if (normscan::groupsFromSheet(sheet, samples, groups, unknown, message)) {
    checkGroups(groups, samples.size());
    FUZZ_CHECK(std::set<std::string>(samples.begin(), samples.end()).size() == samples.size());
    for (const std::string& name : unknown) {
      FUZZ_CHECK(std::find(samples.begin(), samples.end(), name) == samples.end());
    }
  } else {
    FUZZ_CHECK(!message.empty());
    FUZZ_CHECK(normscan::fuzz::isOneShortLine(message));
  }

  message.clear();
  const bool fits = sheet.size() == samples.size();
  FUZZ_CHECK(normscan::groupsFromString(sheet, samples.size(), groups, message) == fits);
  if (fits) {
    checkGroups(groups, samples.size());
  } else {
    FUZZ_CHECK(normscan::fuzz::isOneShortLine(message));
  }
  return 0;
}

// Long tables and run exports, on any bytes and rules: the reader returns
// wells or one error and never crashes, and the wells collapse into a whole
// table: one name and one value per sample for every gene kept, every value
// finite, the summary's counts one per target and per sample, the groups
// one per kept sample or none. Its error and warnings are each one line.
//
// Input: the rules from the first two bytes, then one file, or two split
// at the first pair of NUL bytes.
#include "wells/wells.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"

namespace {

// Longer than the readers' messages: these may list a header's columns.
constexpr std::size_t kLongestMessage = 1000;

bool isOneLine(std::string_view message) {
  if (message.empty() || message.size() > kLongestMessage) return false;
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20u || byte == 0x7Fu) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  normscan::fuzz::Input in(data, size);
  const unsigned flags = in.byte();
  const unsigned more = in.byte();
  normscan::WellReading reading;
  const char separators[] = {0, '\t', ',', ';'};
  reading.separator = separators[flags & 3u];
  reading.skip = static_cast<int>((flags >> 2) & 1u);
  reading.decimalComma = (flags & 8u) != 0;
  normscan::WellRules& rules = reading.rules;
  rules.replicates =
      (flags & 16u) != 0 ? normscan::ReplicateSummary::Median : normscan::ReplicateSummary::Mean;
  rules.dropOutlierWells = (flags & 32u) != 0;
  rules.nonDetects = static_cast<normscan::NonDetectPolicy>((flags >> 6) % 3u);
  rules.cycles = (more & 1u) != 0 ? 35.0 : 0.0;
  if ((more & 2u) != 0) rules.groupColumn = "Group";
  if ((more & 4u) != 0) rules.valueColumn = "Ct";
  if ((more & 16u) != 0) rules.targetFromName = "^(.+)_([^_]+)$";
  if ((more & 32u) != 0) rules.targetSheet = {{"A1", "GAPDH"}, {"A02", "ACTB"}, {"3", "B2M"}};
  const bool positiveOnly = (more & 8u) != 0;
  const std::string_view text = in.rest();
  const std::size_t split = text.find(std::string_view("\0\0", 2));
  std::vector<std::string_view> files{text.substr(0, split)};
  if (split != std::string_view::npos) files.push_back(text.substr(split + 2));

  normscan::WellList list;
  normscan::TableError error;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (!normscan::readWells(files[f], "plate" + std::to_string(f), reading, list, error)) {
      FUZZ_CHECK(isOneLine(error.message));
      return 0;
    }
  }
  if (!normscan::checkPlates(list, error)) {
    FUZZ_CHECK(isOneLine(error.message));
    return 0;
  }
  normscan::DelimitedTable out;
  normscan::WellSummary summary;
  if (!normscan::collapseWells(list, rules, positiveOnly, out, summary, error)) {
    FUZZ_CHECK(isOneLine(error.message));
    return 0;
  }
  const normscan::GeneTable& table = out.table;
  FUZZ_CHECK(table.names.size() == static_cast<std::size_t>(table.genes));
  FUZZ_CHECK(out.samples.size() == static_cast<std::size_t>(table.samples));
  FUZZ_CHECK(table.values.size() ==
             static_cast<std::size_t>(table.genes) * static_cast<std::size_t>(table.samples));
  for (const float v : table.values) FUZZ_CHECK(std::isfinite(v));
  FUZZ_CHECK(out.genesRead == table.genes + static_cast<int>(out.dropped.size()));
  FUZZ_CHECK(summary.nonDetectsPerTarget.size() == summary.targets.size());
  FUZZ_CHECK(summary.nonDetectsPerSample.size() == summary.samples.size());
  FUZZ_CHECK(summary.groupLabels.empty() || summary.groupLabels.size() == out.samples.size());
  for (const std::string& warning : out.warnings) FUZZ_CHECK(isOneLine(warning));
  return 0;
}

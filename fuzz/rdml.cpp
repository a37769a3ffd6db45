// RDML's XML, on any bytes and rules: the reader returns wells or one
// error and never crashes, and the wells collapse into a whole table: one
// name and one value per sample for every gene kept, every value finite, a
// type per target, the groups one per kept sample or none. Its error and
// warnings are each one line.
//
// Input: the rules from the first byte, then the XML; one file, or two
// split at the first pair of NUL bytes (plates merged by sample and
// target). A ZIP archive is not made here: the XML is what is parsed.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "message.hpp"
#include "wells/wells.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  normscan::fuzz::Input in(data, size);
  const unsigned flags = in.byte();
  normscan::WellReading reading;
  normscan::WellRules& rules = reading.rules;
  rules.replicates =
      (flags & 1u) != 0 ? normscan::ReplicateSummary::Median : normscan::ReplicateSummary::Mean;
  rules.dropOutlierWells = (flags & 2u) != 0;
  rules.nonDetects = static_cast<normscan::NonDetectPolicy>((flags >> 2) % 3u);
  rules.cycles = (flags & 16u) != 0 ? 35.0 : 0.0;
  if ((flags & 32u) != 0) rules.groupColumn = "condition";
  const bool positiveOnly = (flags & 64u) != 0;
  const std::string_view text = in.rest();
  const std::size_t split = text.find(std::string_view("\0\0", 2));
  std::vector<std::string_view> files{text.substr(0, split)};
  if (split != std::string_view::npos) files.push_back(text.substr(split + 2));

  normscan::WellList list;
  normscan::TableError error;
  for (std::size_t f = 0; f < files.size(); ++f) {
    (void)normscan::looksLikeRdml(files[f]);
    if (!normscan::readRdml(files[f], "plate" + std::to_string(f), reading, list, error)) {
      FUZZ_CHECK(normscan::fuzz::isOneShortLine(error.message));
      return 0;
    }
  }
  FUZZ_CHECK(list.targetType.size() == list.targets.size());
  if (!normscan::checkPlates(list, error)) {
    FUZZ_CHECK(normscan::fuzz::isOneShortLine(error.message));
    return 0;
  }
  normscan::DelimitedTable out;
  normscan::WellSummary summary;
  if (!normscan::collapseWells(list, rules, positiveOnly, out, summary, error)) {
    FUZZ_CHECK(normscan::fuzz::isOneShortLine(error.message));
    return 0;
  }
  const normscan::GeneTable& table = out.table;
  FUZZ_CHECK(table.names.size() == static_cast<std::size_t>(table.genes));
  FUZZ_CHECK(out.samples.size() == static_cast<std::size_t>(table.samples));
  FUZZ_CHECK(table.values.size() ==
             static_cast<std::size_t>(table.genes) * static_cast<std::size_t>(table.samples));
  for (const float v : table.values) FUZZ_CHECK(std::isfinite(v));
  FUZZ_CHECK(summary.targetTypes.size() == summary.targets.size());
  FUZZ_CHECK(summary.nonDetectsPerSample.size() == summary.samples.size());
  FUZZ_CHECK(summary.groupLabels.empty() || summary.groupLabels.size() == out.samples.size());
  for (const std::string& warning : out.warnings)
    FUZZ_CHECK(normscan::fuzz::isOneShortLine(warning));
  return 0;
}

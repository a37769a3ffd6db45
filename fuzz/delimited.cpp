// Tables as they come, on any bytes and layout options: the reader returns
// a table or one error and never crashes, and a table it returns is whole:
// one name and one value per sample for every gene kept, every value
// finite (above 0 for linear quantities), no two kept genes alike, every
// gene read either kept or listed as dropped. Its error and its warnings
// are each one short line, whatever the cells hold.
//
// Input: the options from the first byte, then the file.
#include "table/delimited.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "check.hpp"
#include "message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  normscan::fuzz::Input in(data, size);
  const unsigned flags = in.byte();
  normscan::DelimitedOptions options;
  options.separator = static_cast<normscan::Separator>(flags & 3u);
  options.skip = static_cast<int>((flags >> 2) & 3u);
  options.idColumn = (flags & 16u) != 0;
  options.samplesInRows = (flags & 32u) != 0;
  options.decimalComma = (flags & 64u) != 0;
  options.positiveOnly = (flags & 128u) != 0;
  const std::string_view text = in.rest();

  normscan::DelimitedTable out;
  normscan::TableError error;
  if (!normscan::parseDelimitedTable(text, options, out, error)) {
    FUZZ_CHECK(!error.message.empty());
    FUZZ_CHECK(normscan::fuzz::isOneShortLine(error.message));
    FUZZ_CHECK(error.line >= 0 && error.column >= 0);
    return 0;
  }
  for (const std::string& warning : out.warnings) {
    FUZZ_CHECK(normscan::fuzz::isOneShortLine(warning));
  }
  const normscan::GeneTable& table = out.table;
  FUZZ_CHECK(table.genes >= 0 && table.samples >= 0);
  FUZZ_CHECK(out.samples.size() == static_cast<std::size_t>(table.samples));
  FUZZ_CHECK(table.names.size() == static_cast<std::size_t>(table.genes));
  FUZZ_CHECK(table.values.size() ==
             static_cast<std::size_t>(table.genes) * static_cast<std::size_t>(table.samples));
  FUZZ_CHECK(out.genesRead == table.genes + static_cast<int>(out.dropped.size()));
  for (const float v : table.values) {
    FUZZ_CHECK(std::isfinite(v));
    FUZZ_CHECK(!options.positiveOnly || v > 0.0f);
  }
  // Repeats are found on the values as read, in double precision.
  const std::vector<double> precise = normscan::doubleValues(table);
  FUZZ_CHECK(precise.size() == table.values.size());
  std::set<std::vector<double>> rows;
  for (int g = 0; g < table.genes; ++g) {
    const double* row = precise.data() + static_cast<std::size_t>(g) * table.samples;
    FUZZ_CHECK(rows.insert(std::vector<double>(row, row + table.samples)).second);
    for (int s = 0; s < table.samples; ++s) {
      FUZZ_CHECK(static_cast<float>(row[s]) == table.row(g)[s]);
    }
  }
  for (const normscan::DroppedRow& drop : out.dropped) FUZZ_CHECK(drop.line >= 1);
  return 0;
}

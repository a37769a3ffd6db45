// Reading the rows of a long table or run export into wells.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "table/quote.hpp"
#include "wells/wells.hpp"

namespace normscan {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool startsWithWord(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && sameWord(text.substr(0, prefix.size()), prefix);
}

// The lines of a file, one at a time, with their numbers; a byte order mark
// and carriage returns dropped.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }
  bool next(std::string_view& line) {
    if (pos_ >= text_.size()) return false;
    const std::size_t end = text_.find('\n', pos_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    line = text_.substr(pos_, stop - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = stop + 1;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int number_ = 0;
};

// The fields of one line, quotes as tables write them ("" inside a quoted
// field is one quote); false when a quote is not closed on its line.
bool splitFields(std::string_view line, char separator, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  bool quoted = false, fieldStart = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field.push_back('"');
        ++i;
      } else {
        quoted = false;
      }
      continue;
    }
    if (c == '"' && fieldStart) {
      quoted = true;
      fieldStart = false;
    } else if (c == separator) {
      fields.push_back(std::move(field));
      field.clear();
      fieldStart = true;
    } else {
      field.push_back(c);
      fieldStart = false;
    }
  }
  fields.push_back(std::move(field));
  return !quoted;
}

bool isSkipped(std::string_view line) {
  const std::string_view text = trimmed(line);
  return text.empty() || text.front() == '#';
}

// A section line of a run export: "[Results]", maybe followed by empty
// fields.
bool isSection(std::string_view line, std::string_view& name) {
  const std::string_view text = trimmed(line);
  if (text.empty() || text.front() != '[') return false;
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos) return false;
  name = text.substr(1, close - 1);
  return true;
}

// The usual names of a column, most specific first: a header matching
// names of the first rank that has any is the column.
struct ColumnKind {
  const char* what;    // "sample"
  const char* option;  // "--sample-column"
  std::vector<std::vector<const char*>> ranks;
};

const ColumnKind kSample{"sample", "--sample-column", {{"Sample", "Sample Name"}}};
const ColumnKind kTarget{
    "target", "--target-column", {{"Target", "Target Name", "Detector", "Gene", "Assay"}}};
// A value per well before the instrument's own mean of the replicates.
const ColumnKind kValue{
    "value", "--value-column", {{"Cq", "Ct", "Cp", "Crt"}, {"Cq Mean", "Ct Mean"}}};
const ColumnKind kGroup{"group", "--group-column", {}};
const ColumnKind kWell{"well", "", {{"Well"}, {"Well Position", "Pos"}}};
const ColumnKind kRole{"role", "", {{"Task", "Content", "Role"}}};
const ColumnKind kOmit{"omit", "", {{"Omit"}}};

std::string lookedFor(const ColumnKind& kind) {
  std::string text;
  for (const auto& rank : kind.ranks) {
    for (const char* name : rank) text += (text.empty() ? "" : ", ") + std::string(name);
  }
  return text;
}

// The header's first columns, for a message.
std::string headerList(const std::vector<std::string>& header) {
  std::string text;
  int listed = 0;
  for (const std::string& name : header) {
    if (trimmed(name).empty()) continue;
    if (++listed > 4) return text + ", ...";
    text += (text.empty() ? "" : ", ") + quote(trimmed(name));
  }
  return text;
}

struct Found {
  int column = -1;      // 0-based; -1: none
  std::string failure;  // ambiguous or not found by the name given
};

Found findColumn(const std::vector<std::string>& header, const ColumnKind& kind,
                 const std::string& given) {
  Found found;
  const auto candidates = [&](const std::vector<const char*>& names) {
    std::vector<int> columns;
    for (std::size_t c = 0; c < header.size(); ++c) {
      for (const char* name : names) {
        if (sameWord(trimmed(header[c]), name)) {
          columns.push_back(static_cast<int>(c));
          break;
        }
      }
    }
    return columns;
  };
  const auto ambiguous = [&](const std::vector<int>& columns) {
    std::string text = std::string("several columns may hold the ") + kind.what + ": ";
    for (std::size_t i = 0; i < columns.size() && i < 3; ++i) {
      text += (i > 0 ? ", " : "") + quote(trimmed(header[static_cast<std::size_t>(columns[i])])) +
              " (column " + std::to_string(columns[i] + 1) + ")";
    }
    if (columns.size() > 3) text += ", ...";
    return text + "; name one with " + kind.option;
  };
  if (!given.empty()) {
    const std::vector<int> columns = candidates({given.c_str()});
    if (columns.empty()) {
      found.failure = std::string(kind.option) + " " + quote(given) +
                      ": the header has no such column; its columns: " + headerList(header);
    } else if (columns.size() > 1) {
      found.failure = ambiguous(columns);
    } else {
      found.column = columns.front();
    }
    return found;
  }
  for (const auto& rank : kind.ranks) {
    const std::vector<int> columns = candidates(rank);
    if (columns.size() > 1 && kind.option[0] != '\0') {
      found.failure = ambiguous(columns);
      return found;
    }
    if (!columns.empty()) {
      found.column = columns.front();
      return found;
    }
  }
  return found;
}

// Where the header of a long table is, and what it names.
struct Header {
  int line = 0;
  char separator = '\t';
  std::vector<std::string> names;
  bool runHeader = false;  // "* key = value" lines or a [Results] section before it
  Found sample, target, value, group, well, role, omit;
  // Lines up to here are read; the rows follow.
  std::size_t rowsFrom = 0;
};

// Finds the header line: after `skip` lines, blank lines, comment lines and
// an export's run header; in a file of sections, the first line of its
// [Results] section.
bool findHeader(std::string_view bytes, const WellReading& reading, Lines& lines, Header& header) {
  std::string_view line;
  // A file of sections: the results start after their section line.
  bool sections = false;
  {
    Lines scan(bytes);
    std::string_view name;
    while (scan.next(line)) {
      if (isSection(line, name) && sameWord(trimmed(name), "Results")) {
        sections = true;
        break;
      }
    }
  }
  bool inResults = !sections;
  while (lines.next(line)) {
    if (lines.number() <= reading.skip) continue;
    std::string_view name;
    if (isSection(line, name)) {
      header.runHeader = true;
      inResults = sameWord(trimmed(name), "Results");
      continue;
    }
    if (!inResults || isSkipped(line)) continue;
    if (trimmed(line).front() == '*') {
      header.runHeader = true;
      continue;
    }
    header.line = lines.number();
    header.separator = reading.separator != 0 ? reading.separator : detectSeparator(line, ',');
    splitFields(line, header.separator, header.names);
    const WellRules& rules = reading.rules;
    header.sample = findColumn(header.names, kSample, rules.sampleColumn);
    header.target = findColumn(header.names, kTarget, rules.targetColumn);
    header.value = findColumn(header.names, kValue, rules.valueColumn);
    if (!rules.groupColumn.empty()) {
      header.group = findColumn(header.names, kGroup, rules.groupColumn);
    }
    header.well = findColumn(header.names, kWell, "");
    header.role = findColumn(header.names, kRole, "");
    header.omit = findColumn(header.names, kOmit, "");
    return true;
  }
  return false;
}

bool headerNamesAll(const Header& header) {
  return header.sample.column >= 0 && header.target.column >= 0 && header.value.column >= 0;
}

// Whether text is written as a decimal number (see the wide reader).
bool isDecimalNumber(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

bool isNonDetectMarker(std::string_view cell) {
  if (cell.empty()) return true;
  for (const char* marker : {"Undetermined", "NaN", "N/A", "NA", "-"}) {
    if (sameWord(cell, marker)) return true;
  }
  return false;
}

enum class CellRead { Value, NonDetect, Bad, OutOfRange };

CellRead readValue(std::string_view raw, bool decimalComma, double& value) {
  std::string_view cell = trimmed(raw);
  if (isNonDetectMarker(cell)) return CellRead::NonDetect;
  std::string text(cell);
  if (decimalComma) {
    if (text.find('.') != std::string::npos) return CellRead::Bad;
    for (char& c : text) c = c == ',' ? '.' : c;
  }
  if (!isDecimalNumber(text)) return CellRead::Bad;
  const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
  const auto parsed = std::from_chars(begin, text.data() + text.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) return CellRead::OutOfRange;
  if (parsed.ec != std::errc() || !std::isfinite(value)) return CellRead::Bad;
  return std::fabs(value) > FLT_MAX ? CellRead::OutOfRange : CellRead::Value;
}

// The role a Task or Content cell gives a well, as QuantStudio (UNKNOWN,
// NTC, STANDARD) and CFX (Unkn, Unkn-01, NTC, Std-01, Pos Ctrl, Neg Ctrl,
// NRT) write them.
bool readRole(std::string_view raw, WellRole& role) {
  const std::string_view cell = trimmed(raw);
  if (cell.empty() || startsWithWord(cell, "Unkn") || sameWord(cell, "Sample")) {
    role = WellRole::Sample;
  } else if (startsWithWord(cell, "NTC") || sameWord(cell, "No Template Control")) {
    role = WellRole::NoTemplate;
  } else if (startsWithWord(cell, "Std") || sameWord(cell, "Standard")) {
    role = WellRole::Standard;
  } else if (startsWithWord(cell, "Neg") || startsWithWord(cell, "Pos") ||
             startsWithWord(cell, "NRT") || startsWithWord(cell, "NAC") ||
             sameWord(cell, "Control")) {
    role = WellRole::Control;
  } else {
    return false;
  }
  return true;
}

bool readOmit(std::string_view raw, bool& omit) {
  const std::string_view cell = trimmed(raw);
  if (cell.empty() || sameWord(cell, "false") || sameWord(cell, "no") || cell == "0") {
    omit = false;
  } else if (sameWord(cell, "true") || sameWord(cell, "yes") || cell == "1") {
    omit = true;
  } else {
    return false;
  }
  return true;
}

int indexOf(std::unordered_map<std::string, int>& index, std::vector<std::string>& names,
            std::string_view name) {
  const auto [it, added] = index.try_emplace(std::string(name), static_cast<int>(names.size()));
  if (added) names.emplace_back(name);
  return it->second;
}

const char* formatOf(const Header& header) {
  if (header.runHeader) return "QuantStudio results";
  const auto has = [&](const char* name) {
    for (const std::string& field : header.names) {
      if (sameWord(trimmed(field), name)) return true;
    }
    return false;
  };
  if (has("Fluor") && has("Content")) return "CFX Cq results";
  return "long table";
}

}  // namespace

bool looksLikeWells(std::string_view bytes, const WellReading& reading) {
  Lines lines(bytes);
  Header header;
  return findHeader(bytes, reading, lines, header) && headerNamesAll(header);
}

bool namesWellColumns(std::string_view bytes, const WellReading& reading) {
  Lines lines(bytes);
  Header header;
  if (!findHeader(bytes, reading, lines, header)) return false;
  // One column alone may be a wide table's label ("Gene", "Sample").
  const int named = (header.sample.column >= 0 ? 1 : 0) + (header.target.column >= 0 ? 1 : 0) +
                    (header.value.column >= 0 ? 1 : 0);
  return named >= 2 || !header.sample.failure.empty() || !header.target.failure.empty() ||
         !header.value.failure.empty();
}

bool readWells(std::string_view bytes, const std::string& name, const WellReading& reading,
               WellList& list, TableError& error) {
  Lines lines(bytes);
  Header header;
  if (!findHeader(bytes, reading, lines, header)) {
    error.message =
        "no header line: a long table starts with a line naming its sample, target "
        "and value columns";
    return false;
  }
  error.line = header.line;
  for (const Found* found : {&header.sample, &header.target, &header.value, &header.group}) {
    if (!found->failure.empty()) {
      error.message = found->failure;
      return false;
    }
  }
  if (!headerNamesAll(header)) {
    std::string found, missing;
    const std::pair<const ColumnKind*, const Found*> kinds[] = {
        {&kSample, &header.sample}, {&kTarget, &header.target}, {&kValue, &header.value}};
    for (const auto& [kind, column] : kinds) {
      if (column->column >= 0) {
        found += (found.empty() ? "" : ", ") + std::string(kind->what) + " " +
                 quote(trimmed(header.names[static_cast<std::size_t>(column->column)])) +
                 " (column " + std::to_string(column->column + 1) + ")";
      } else {
        missing += std::string("; no ") + kind->what + " column (looked for " + lookedFor(*kind) +
                   "; or name it with " + kind->option + ")";
      }
    }
    error.message = "a long table needs a sample, a target and a value column; found " +
                    (found.empty() ? std::string("none") : found) + missing;
    return false;
  }
  const int fileIndex = static_cast<int>(list.files.size());
  list.files.push_back({name, formatOf(header), header.separator, header.line, {}});
  WellFile& file = list.files.back();

  std::unordered_map<std::string, int> samples, targets;
  for (std::size_t i = 0; i < list.samples.size(); ++i)
    samples[list.samples[i]] = static_cast<int>(i);
  for (std::size_t i = 0; i < list.targets.size(); ++i)
    targets[list.targets[i]] = static_cast<int>(i);
  // A sample and target measured twice in one well is a row given twice.
  std::unordered_map<std::string, int> wellsSeen;
  bool anySample = false;
  const WellRules& rules = reading.rules;
  std::vector<std::string> fields;
  std::string_view line;
  const auto fail = [&](int column, std::string_view text, std::string message) {
    error.line = lines.number();
    error.column = column + 1;
    error.text = std::string(text);
    error.message = std::move(message);
    return false;
  };
  while (lines.next(line)) {
    std::string_view section;
    if (isSection(line, section)) break;  // the end of the results
    if (isSkipped(line)) continue;
    if (!splitFields(line, header.separator, fields)) {
      return fail(-1, "", "a quote is not closed on its line");
    }
    const auto cell = [&](const Found& found) -> std::string_view {
      const auto c = static_cast<std::size_t>(found.column);
      return found.column >= 0 && c < fields.size() ? trimmed(fields[c]) : std::string_view();
    };
    ++list.rows;
    bool omit = false;
    if (header.omit.column >= 0 && !readOmit(cell(header.omit), omit)) {
      return fail(header.omit.column, cell(header.omit),
                  "the Omit column holds " + quote(cell(header.omit)) + "; expected true or false");
    }
    if (omit) {
      ++list.omitted;
      continue;
    }
    Well well;
    well.file = fileIndex;
    well.line = lines.number();
    if (header.role.column >= 0 && !readRole(cell(header.role), well.role)) {
      return fail(header.role.column, cell(header.role),
                  "unknown well role " + quote(cell(header.role)) +
                      "; expected Unknown or Unkn (a sample), NTC, Standard or Std, Neg Ctrl, "
                      "Pos Ctrl or NRT");
    }
    const bool ofSample = well.role == WellRole::Sample;
    list.controls += ofSample ? 0 : 1;
    const std::string_view sample = cell(header.sample), target = cell(header.target);
    if (ofSample && sample.empty()) {
      return fail(header.sample.column, sample,
                  "the sample is empty (a control well? its role column says it is a sample)");
    }
    if (target.empty()) {
      if (!ofSample) continue;  // a control of no target: counted, not listed
      return fail(header.target.column, target, "the target is empty");
    }
    const std::string_view value = cell(header.value);
    switch (readValue(value, reading.decimalComma, well.value)) {
      case CellRead::Value:
        well.nonDetect = rules.cycles > 0.0 && well.value >= rules.cycles;
        break;
      case CellRead::NonDetect:
        well.nonDetect = true;
        break;
      case CellRead::OutOfRange:
        return fail(header.value.column, value, "a number beyond single precision");
      case CellRead::Bad: {
        double ignored = 0.0;
        const bool comma = !reading.decimalComma && value.find(',') != std::string_view::npos &&
                           readValue(value, true, ignored) == CellRead::Value;
        return fail(header.value.column, value,
                    std::string("not a value: expected a number") +
                        (reading.decimalComma ? " with a decimal comma" : "") +
                        " or a non-detect (Undetermined, NaN, N/A, NA, - or empty)" +
                        (comma ? "; decimal comma? use --decimal-comma" : ""));
      }
    }
    const std::size_t targetsBefore = list.targets.size();
    well.target = indexOf(targets, list.targets, target);
    if (list.targets.size() > targetsBefore) {
      list.targetLine.push_back(well.line);
      list.targetFile.push_back(fileIndex);
    }
    if (!ofSample) {
      // Controls and standards name no sample of the table.
      well.sample = -1;
      list.wells.push_back(well);
      continue;
    }
    anySample = true;
    well.sample = indexOf(samples, list.samples, sample);
    if (list.sampleGroup.size() < list.samples.size()) {
      list.sampleGroup.resize(list.samples.size());
      list.sampleGroupLine.resize(list.samples.size(), 0);
      list.sampleGroupFile.resize(list.samples.size(), 0);
    }
    if (file.targets.size() < list.targets.size()) file.targets.resize(list.targets.size(), 0);
    file.targets[static_cast<std::size_t>(well.target)] = 1;
    if (header.group.column >= 0) {
      const std::string_view group = cell(header.group);
      if (group.empty()) {
        return fail(header.group.column, group,
                    "the group of sample " + quote(sample) + " is empty");
      }
      std::string& known = list.sampleGroup[static_cast<std::size_t>(well.sample)];
      int& knownLine = list.sampleGroupLine[static_cast<std::size_t>(well.sample)];
      int& knownFile = list.sampleGroupFile[static_cast<std::size_t>(well.sample)];
      if (known.empty()) {
        known = std::string(group);
        knownLine = well.line;
        knownFile = fileIndex;
      } else if (known != group) {
        const std::string where =
            knownFile == fileIndex ? ""
                                   : " of " + list.files[static_cast<std::size_t>(knownFile)].name;
        return fail(header.group.column, group,
                    "sample " + quote(sample) + " is in group " + quote(group) + " here and in " +
                        quote(known) + " at line " + std::to_string(knownLine) + where +
                        "; a sample has one group");
      }
    }
    if (header.well.column >= 0 && !cell(header.well).empty()) {
      std::string key(cell(header.well));
      key += '\0';
      key += sample;
      key += '\0';
      key += target;
      const auto [it, added] = wellsSeen.try_emplace(std::move(key), well.line);
      if (!added) {
        return fail(header.well.column, cell(header.well),
                    "well " + quote(cell(header.well)) + " holds sample " + quote(sample) +
                        " and target " + quote(target) + " twice: here and at line " +
                        std::to_string(it->second) + " (a row given twice?)");
      }
    }
    list.wells.push_back(well);
  }
  file.targets.resize(list.targets.size(), 0);
  if (!anySample) {
    error.line = 0;
    error.message = "no sample wells: every row is a control, omitted or empty";
    return false;
  }
  error = TableError{};
  return true;
}

bool checkPlates(const WellList& list, TableError& error) {
  if (list.files.size() < 2) return true;
  for (std::size_t f = 0; f < list.files.size(); ++f) {
    std::vector<char> others(list.targets.size(), 0);
    for (std::size_t g = 0; g < list.files.size(); ++g) {
      if (g == f) continue;
      for (std::size_t t = 0; t < list.files[g].targets.size(); ++t) {
        others[t] = static_cast<char>(others[t] | list.files[g].targets[t]);
      }
    }
    bool shared = false;
    std::string own;
    for (std::size_t t = 0; t < list.targets.size(); ++t) {
      if (t >= list.files[f].targets.size() || list.files[f].targets[t] == 0) continue;
      shared = shared || others[t] != 0;
      if (own.size() < 150) {
        own += (own.empty() ? "" : ", ") + oneLine(list.targets[t]);
      } else if (own.back() != '.') {
        own += ", ...";
      }
    }
    if (!shared) {
      error = TableError{};
      error.file = list.files[f].name;
      error.line = list.files[f].headerLine;
      error.message = "shares no target with the other files (its targets: " + own +
                      "); plates are merged by sample and target";
      return false;
    }
  }
  return true;
}

}  // namespace normscan

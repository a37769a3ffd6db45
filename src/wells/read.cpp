// Reading the rows of a long table or run export into wells.
#include <cfloat>
#include <charconv>
#include <cmath>
#include <optional>
#include <regex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "table/quote.hpp"
#include "wells/plate.hpp"
#include "wells/wells.hpp"

namespace normscan {

namespace {

// Only ASCII letters change ('A' is 65, 'a' is 97), so the result does not depend on the locale
// and the bytes of UTF-8 characters pass through as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The lengths are compared first because the loop uses one index for both texts.
bool sameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A plain prefix test without regard to case. No word boundary is asked for after the prefix, so
// "experiment:42" starts with "Experiment:".
bool startsWithWord(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && sameWord(text.substr(0, prefix.size()), prefix);
}

// The lines of a file, one at a time, with their numbers; a byte order mark
// and carriage returns dropped.
class Lines {
 public:
  // The text is only viewed, so the file's bytes must outlive this object and the lines it hands
  // out. A byte order mark left in place would become part of the first header name, which would
  // then match no column name.
  explicit Lines(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
  }
  // Gives a view of the next line, or false at the end with `line` left as it was. The position
  // moves one past the newline, so "a\n" and "a" both give a single line, with no empty line after
  // it.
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
  // The 1-based number of the line last handed out, 0 before the first. A call of next() that
  // fails leaves it unchanged.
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
  // A quote opens a quoted field only as its first character; later in an unquoted field it is
  // ordinary text, so 5"x stays 5"x. Text after a closing quote is added to the same field.
  bool quoted = false, fieldStart = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        field.push_back(c);
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field.push_back('"');
        // Steps over the second quote of the pair, which would otherwise be read as the closing
        // one: "a""b" gives a"b.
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
      // A moved-from string has an unspecified value, so it is cleared before the next field is
      // gathered.
      field.clear();
      fieldStart = true;
    } else {
      field.push_back(c);
      fieldStart = false;
    }
  }
  // The last field has no separator after it. So "a," gives two fields, the second empty, and an
  // empty line gives one empty field.
  fields.push_back(std::move(field));
  return !quoted;
}

// A false result also promises that the trimmed line is not empty; findHeader relies on that when
// it looks at the first character.
bool isSkipped(std::string_view line) {
  const std::string_view text = trimmed(line);
  return text.empty() || text.front() == '#';
}

// A section line of a run export: "[Results]", maybe followed by empty
// fields.
bool isSection(std::string_view line, std::string_view& name) {
  // Whatever follows the bracket is ignored: in "[Results],,," the bracket closes at index 8, and
  // the 7 characters from index 1 are the name. The name is a view into the line, and it is set
  // only when the result is true.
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
  // When empty, the user has no way to choose a column, and findColumn then takes the leftmost
  // match instead of reporting several.
  const char* option;  // "--sample-column"
  // Names within one rank are equals, so two columns matching the same rank are ambiguous; a later
  // rank is tried only when the earlier ones match nothing.
  std::vector<std::vector<const char*>> ranks;
};

const ColumnKind kSample{"sample", "--sample-column", {{"Sample", "Sample Name"}}};
const ColumnKind kTarget{
    "target", "--target-column", {{"Target", "Target Name", "Detector", "Gene", "Assay"}}};
// A value per well before the instrument's own mean of the replicates;
// SDS 2.x RQ results give only that mean.
const ColumnKind kValue{
    "value", "--value-column", {{"Cq", "Ct", "Cp", "Crt"}, {"Cq Mean", "Ct Mean"}, {"Avg Ct"}}};
// Without ranks a group column is found only by the name the user gives.
const ColumnKind kGroup{"group", "--group-column", {}};
const ColumnKind kWell{"well", "", {{"Well"}, {"Well Position", "Pos"}}};
const ColumnKind kRole{"role", "", {{"Task", "Content", "Role"}}};
const ColumnKind kOmit{"omit", "", {{"Omit"}}};
// The exports that name a well but not its sample and target apart: the
// LightCycler 480's Name, Include and Standard (a standard's quantity), the
// Rotor-Gene's No. (the tube), Name and Type.
const ColumnKind kName{"name", "", {{"Name"}}};
const ColumnKind kInclude{"include", "", {{"Include"}}};
const ColumnKind kStandard{"standard", "", {{"Standard"}}};
const ColumnKind kTube{"well", "", {{"No."}}};
const ColumnKind kType{"role", "", {{"Type"}}};

// Joins the names of all ranks in order; for the value column that is "Cq, Ct, Cp, Crt, Cq Mean,
// Ct Mean, Avg Ct".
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
    // Blank names are not counted, so the list ends in an ellipsis exactly when a fifth name with
    // text exists.
    if (++listed > 4) return text + ", ...";
    text += (text.empty() ? "" : ", ") + quote(trimmed(name));
  }
  return text;
}

// Has three outcomes: a column, a failure to report, or neither. Neither means that the usual
// names matched nothing, and the caller decides whether that matters.
struct Found {
  int column = -1;      // 0-based; -1: none
  std::string failure;  // ambiguous or not found by the name given
};

// A name given by the user replaces the usual names entirely: if the header lacks it, that is a
// failure, with no falling back to the ranks.
Found findColumn(const std::vector<std::string>& header, const ColumnKind& kind,
                 const std::string& given) {
  Found found;
  // Collects the matching columns from left to right, so the front of the result is the leftmost
  // one.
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
    // At most three columns are spelled out. Indexes are 0-based inside the program and 1-based in
    // messages, hence the + 1.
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
  // Ranks are tried in order and the first with a match settles it: a header with both "Ct" and
  // "Ct Mean" gives "Ct", and the mean is not seen as a second candidate.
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

// The exports whose rows name a well by one Name and no target column.
enum class Export : unsigned char {
  None,
  LightCycler,  // a first line "Experiment: ..."
  RotorGene,    // blocks "Quantitative analysis of Cycling A.Green", each a target
};

// Where the header of a long table is, and what it names.
struct Header {
  // 1-based, as Lines counts.
  int line = 0;
  char separator = '\t';
  std::vector<std::string> names;
  bool runHeader = false;  // "* key = value" lines or a [Results] section before it
  Export kind = Export::None;
  std::string blockTarget;  // Rotor-Gene: the target of the block being read
  // A column that is not looked for, or not found, stays at -1, and readWells then reads its cells
  // as empty.
  Found sample, target, value, group, well, role, omit, name, include, standard;
};

// A Rotor-Gene block's first line, "Quantitative analysis of Cycling
// A.Green": its target is the text after "Quantitative analysis of " up to
// a separator or quote, without a leading "Cycling " ("A.Green").
bool isRotorGeneBlock(std::string_view line, std::string& target) {
  // For the quoted line "Quantitative analysis of Cycling A.Green"; the opening quote is dropped,
  // the text is cut at the closing one, and "A.Green" remains. The target may come out empty,
  // which readWells reports unless a pattern or sheet supplies the targets. `target` is left alone
  // when the result is false.
  std::string_view text = trimmed(line);
  if (!text.empty() && text.front() == '"') text.remove_prefix(1);
  constexpr std::string_view kLead = "Quantitative analysis of ";
  if (!startsWithWord(text, kLead)) return false;
  text.remove_prefix(kLead.size());
  text = trimmed(text.substr(0, text.find_first_of(";,\t\"")));
  // 8 is the length of "Cycling " with its space.
  if (startsWithWord(text, "Cycling ")) text = trimmed(text.substr(8));
  target = std::string(text);
  return true;
}

// Finds the columns of a header line.
void readHeaderLine(std::string_view line, int number, const WellReading& reading, Header& header) {
  // header.kind must be set before this call, since it decides which names are looked for. In a
  // Rotor-Gene export it runs again for each further block, replacing the separator, names and
  // columns while the kind and block target stay.
  header.line = number;
  header.separator = reading.separator != 0 ? reading.separator : detectSeparator(line, ',');
  splitFields(line, header.separator, header.names);
  const WellRules& rules = reading.rules;
  header.sample = findColumn(header.names, kSample, rules.sampleColumn);
  header.target = findColumn(header.names, kTarget, rules.targetColumn);
  header.value = findColumn(header.names, kValue, rules.valueColumn);
  if (!rules.groupColumn.empty()) {
    header.group = findColumn(header.names, kGroup, rules.groupColumn);
  }
  header.well = findColumn(header.names, header.kind == Export::RotorGene ? kTube : kWell, "");
  header.role = findColumn(header.names, header.kind == Export::RotorGene ? kType : kRole, "");
  header.omit = findColumn(header.names, kOmit, "");
  // Name is looked up only for exports known to use it, so a column called "Name" in an ordinary
  // long table has no effect.
  if (header.kind != Export::None) header.name = findColumn(header.names, kName, "");
  if (header.kind == Export::LightCycler) {
    header.include = findColumn(header.names, kInclude, "");
    header.standard = findColumn(header.names, kStandard, "");
  }
}

// In the exports with a Name column, sample and target are worked out later for each row, so the
// name and a value column are enough here.
bool headerNamesAll(const Header& header) {
  if (header.kind != Export::None) return header.name.column >= 0 && header.value.column >= 0;
  return header.sample.column >= 0 && header.target.column >= 0 && header.value.column >= 0;
}

// The line of a Rotor-Gene export's first block: a block line whose next
// line names the No. and Name columns; 0 when there is none.
int rotorGeneStart(std::string_view bytes, const WellReading& reading) {
  // Scans with its own Lines, so the position of the caller's reader does not move.
  Lines scan(bytes);
  std::string_view line;
  std::string target;
  std::vector<std::string> fields;
  while (scan.next(line)) {
    // The number is tested first, so a block line among the skipped lines does not count.
    if (scan.number() <= reading.skip || !isRotorGeneBlock(line, target)) continue;
    const int at = scan.number();
    // Leaves `line` at the first line with content after the block's line, which should be the
    // header.
    while (scan.next(line) && isSkipped(line)) {
    }
    const char separator = reading.separator != 0 ? reading.separator : detectSeparator(line, ',');
    splitFields(line, separator, fields);
    bool tube = false, name = false;
    for (const std::string& field : fields) {
      tube = tube || sameWord(trimmed(field), "No.");
      name = name || sameWord(trimmed(field), "Name");
    }
    // A block line followed by something else is passed over, and the scan goes on from there.
    if (tube && name) return at;
  }
  // Line numbers start at 1, so 0 cannot be mistaken for a block.
  return 0;
}

// Finds the header line: after `skip` lines, blank lines, comment lines and
// an export's run header; in a file of sections, the first line of its
// [Results] section; in a LightCycler 480 export the line after its first
// ("Experiment: ..."); in a Rotor-Gene export the line after its first
// block's. When the first line names no sample, target and value column,
// the first of the next lines that does (after an SDS 2.x export's run
// lines).
bool findHeader(std::string_view bytes, const WellReading& reading, Lines& lines, Header& header) {
  std::string_view line;
  // A file of sections: the results start after their section line.
  bool sections = false;
  {
    // The whole text is scanned beforehand because a [Results] section anywhere means that lines
    // before it must not be taken for the header.
    Lines scan(bytes);
    std::string_view name;
    while (scan.next(line)) {
      if (isSection(line, name) && sameWord(trimmed(name), "Results")) {
        sections = true;
        break;
      }
    }
  }
  // Without a [Results] section, every line from the start is a candidate.
  bool inResults = !sections;
  const int rotorGene = sections ? 0 : rotorGeneStart(bytes, reading);
  bool first = true;
  while (lines.next(line)) {
    if (lines.number() <= reading.skip) continue;
    std::string_view name;
    if (isSection(line, name)) {
      header.runHeader = true;
      // Set anew at each section line, so a section other than [Results] turns reading off again.
      inResults = sameWord(trimmed(name), "Results");
      continue;
    }
    // Must come before the test for '*' below, which needs a trimmed line that is not empty.
    if (!inResults || isSkipped(line)) continue;
    if (trimmed(line).front() == '*') {
      header.runHeader = true;
      continue;
    }
    if (rotorGene > 0) {
      // The run's key and value lines, up to the first block.
      if (lines.number() < rotorGene) continue;
      if (lines.number() == rotorGene) {
        // Set before the header line is read, so that readHeaderLine looks for "No." and "Type"
        // instead of the usual well and role names.
        header.kind = Export::RotorGene;
        // The line is already known to be a block's; the call is made for the target it stores.
        isRotorGeneBlock(line, header.blockTarget);
        continue;
      }
    } else if (first && !sections && startsWithWord(trimmed(line), "Experiment:")) {
      header.kind = Export::LightCycler;
      // Only one "Experiment:" line is taken as the export's mark; the next line with content is
      // read as the header, whatever it says.
      first = false;
      continue;
    }
    readHeaderLine(line, lines.number(), reading, header);
    if (header.kind == Export::None && !header.runHeader && !headerNamesAll(header)) {
      // A run's lines before the header: the first of the next lines that
      // names the columns, if any.
      constexpr int kRunLines = 50;
      // Looks ahead on a copy, so when no later line names the columns, `lines` still stands just
      // after the first candidate.
      Lines ahead = lines;
      std::string_view next;
      while (ahead.number() < header.line + kRunLines && ahead.next(next)) {
        if (isSkipped(next)) continue;
        Header later;
        readHeaderLine(next, ahead.number(), reading, later);
        if (headerNamesAll(later)) {
          header = std::move(later);
          // Header and position move together: the next line read must be the first row below the
          // header that was chosen.
          lines = ahead;
          break;
        }
      }
    }
    // Also true when columns are missing. The callers check that with headerNamesAll, and
    // readWells can then say which were found and which were not.
    return true;
  }
  return false;
}

// Whether text is written as a decimal number (see the wide reader).
bool isDecimalNumber(std::string_view text) {
  // Accepts "5", "5.", ".5" and "+1e-3"; rejects ".", "1e", "inf" and "0x10". Nothing is converted
  // here, only the spelling is checked.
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
  // Digits on either side of the point count together, so one side may be empty but not both.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over, such as a unit or a second point, makes the text no number.
  return i == text.size();
}

// Expects a trimmed cell. An empty cell counts as a non-detect too, as does a value missing at the
// end of a short row.
bool isNonDetectMarker(std::string_view cell) {
  if (cell.empty()) return true;
  for (const char* marker : {"Undetermined", "NaN", "N/A", "NA", "-"}) {
    if (sameWord(cell, marker)) return true;
  }
  return false;
}

// Out of range is kept apart from Bad so that a well-written but too large number gets its own
// message.
enum class CellRead { Value, NonDetect, Bad, OutOfRange };

CellRead readValue(std::string_view raw, bool decimalComma, double& value) {
  std::string_view cell = trimmed(raw);
  // Comes before the number check, which would turn "-" and "NaN" into bad cells.
  if (isNonDetectMarker(cell)) return CellRead::NonDetect;
  std::string text(cell);
  if (decimalComma) {
    // With a decimal comma a point is refused, not dropped as a thousands separator, so "1.234,5"
    // is bad. "24,5" becomes "24.5", and "1,234,5" ends up with two points and fails the check
    // below.
    if (text.find('.') != std::string::npos) return CellRead::Bad;
    for (char& c : text) c = c == ',' ? '.' : c;
  }
  // std::from_chars by itself would accept "inf" and "nan" and would stop quietly at trailing
  // text, so the spelling is checked first.
  if (!isDecimalNumber(text)) return CellRead::Bad;
  // std::from_chars takes a leading minus but no plus, so a plus is stepped over.
  const char* begin = text.data() + (text.front() == '+' ? 1 : 0);
  const auto parsed = std::from_chars(begin, text.data() + text.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) return CellRead::OutOfRange;
  if (parsed.ec != std::errc() || !std::isfinite(value)) return CellRead::Bad;
  // A finite double can still be too large for a float: 1e39 is out of range, as FLT_MAX is about
  // 3.4e38.
  return std::fabs(value) > FLT_MAX ? CellRead::OutOfRange : CellRead::Value;
}

// An empty cell means false. On a word it does not know the result is false and `omit` keeps its
// value, so the result must be checked before `omit` is used. The Include column is read with it
// as well, in the opposite sense.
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

// Keeps the map and the vector in step: a new name gets the vector's size before it is appended,
// which is its index there. A known name keeps the index it has.
int indexOf(std::unordered_map<std::string, int>& index, std::vector<std::string>& names,
            std::string_view name) {
  const auto [it, added] = index.try_emplace(std::string(name), static_cast<int>(names.size()));
  if (added) names.emplace_back(name);
  return it->second;
}

// Unless the kind or the run header settles it, the sample, target and value columns must have
// been found, because their names are looked up by index. Call it only after headerNamesAll holds
// in that case.
const char* formatOf(const Header& header) {
  if (header.kind == Export::LightCycler) return "LightCycler 480";
  if (header.kind == Export::RotorGene) return "Rotor-Gene Q";
  if (header.runHeader) return "QuantStudio results";
  const auto has = [&](const char* name) {
    for (const std::string& field : header.names) {
      if (sameWord(trimmed(field), name)) return true;
    }
    return false;
  };
  const auto column = [&](const Found& found) {
    return trimmed(header.names[static_cast<std::size_t>(found.column)]);
  };
  if (sameWord(column(header.value), "Avg Ct")) return "SDS RQ results";
  // No mark in the file tells this export, only its combination of column names, so all of them
  // must agree.
  if (has("Well") && sameWord(column(header.sample), "Sample Name") && has("Task") &&
      (sameWord(column(header.target), "Detector") ||
       sameWord(column(header.target), "Target Name")) &&
      sameWord(column(header.value), "Ct")) {
    return "7500 / SDS results";
  }
  if (has("Fluor") && has("Content")) return "CFX Cq results";
  return "long table";
}

// The longest name matched against --target-from-name, and the longest
// pattern: the standard library's matcher recurses per character.
constexpr std::size_t kLongestName = 256;
constexpr std::size_t kLongestPattern = 256;

// A well's Name split by --target-from-name: the first group is the target;
// the second, if the pattern has one, the sample, else the rest of the name
// with spaces, '_', '-' and '.' trimmed from its ends. false when the
// pattern does not match.
bool splitName(const std::regex& pattern, std::string_view name, std::string& target,
               std::string& sample) {
  std::match_results<std::string_view::const_iterator> match;
  // A search, not a full match: the pattern may fit any part of the name unless it is anchored
  // with ^ and $. The match points into `name`, so the groups are copied out as strings.
  if (!std::regex_search(name.begin(), name.end(), match, pattern)) return false;
  target = match[1].str();
  if (pattern.mark_count() >= 2) {
    sample = match[2].str();
  } else {
    const auto from = static_cast<std::size_t>(match.position(1));
    const auto length = static_cast<std::size_t>(match.length(1));
    // With the pattern (GAPDH|ACTB) and the name "S1_GAPDH", the group starts at 3 with length 5,
    // the rest is "S1_", and trimming gives the sample "S1".
    std::string rest = std::string(name.substr(0, from)) + std::string(name.substr(from + length));
    const std::size_t begin = rest.find_first_not_of(" _-.");
    const std::size_t end = rest.find_last_not_of(" _-.");
    // A rest made only of separators gives an empty sample, which readWells refuses for a sample
    // well.
    sample = begin == std::string::npos ? std::string() : rest.substr(begin, end - begin + 1);
  }
  return true;
}

// An empty cell is no tube number, so a row without one ends a Rotor-Gene block.
bool isTubeNumber(std::string_view cell) {
  if (cell.empty()) return false;
  for (const char c : cell) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// Strict: every needed column must have been settled. An ambiguous column counts as not found, so
// such a header gives false here but true in namesWellColumns.
bool looksLikeWells(std::string_view bytes, const WellReading& reading) {
  Lines lines(bytes);
  Header header;
  return findHeader(bytes, reading, lines, header) && headerNamesAll(header);
}

// Looser than looksLikeWells: it also accepts a header with a column missing, ambiguous or named
// wrongly by an option, so a long table with a mistake in it can still be told as one.
bool namesWellColumns(std::string_view bytes, const WellReading& reading) {
  Lines lines(bytes);
  Header header;
  if (!findHeader(bytes, reading, lines, header)) return false;
  // One column alone may be a wide table's label ("Gene", "Sample").
  const int named = (header.sample.column >= 0 ? 1 : 0) + (header.target.column >= 0 ? 1 : 0) +
                    (header.value.column >= 0 ? 1 : 0);
  return named >= 2 || header.kind != Export::None || !header.sample.failure.empty() ||
         !header.target.failure.empty() || !header.value.failure.empty();
}

// Adds one file to `list`, which may already hold others; samples and targets are shared by name
// across them. On failure `error` says why, and `list` may already hold the file's entry and some
// of its rows, so it should not be used as a complete result.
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
  // The line reported by the checks below unless they set another; those about an option's own
  // text set it to 0.
  error.line = header.line;
  // Comes before the check for missing columns: a failed lookup also leaves the column at -1, and
  // would otherwise be reported as simply absent.
  for (const Found* found : {&header.sample, &header.target, &header.value, &header.group}) {
    if (!found->failure.empty()) {
      error.message = found->failure;
      return false;
    }
  }
  const WellRules& rules = reading.rules;
  if (header.kind != Export::None && !headerNamesAll(header)) {
    error.message = std::string("a ") + formatOf(header) +
                    " export needs a Name and a value column (looked for " + lookedFor(kValue) +
                    "; or name it with --value-column); its columns: " + headerList(header.names);
    return false;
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
                    (found.empty() ? std::string("none") : found) + missing +
                    "; run exports are told by their header: QuantStudio and 7500 (* lines or "
                    "[Results]), SDS 2.x (Well, Sample Name, Detector, Task, Ct; RQ: Avg Ct), "
                    "CFX (Fluor, Content), LightCycler 480 (a first line Experiment:), "
                    "Rotor-Gene (Quantitative analysis of ...), RDML (XML or ZIP)";
    return false;
  }
  // Targets from the Name of a well, or from its position.
  std::optional<std::regex> pattern;
  std::unordered_map<std::string, std::string> sheet;
  if (!rules.targetSheet.empty()) {
    if (header.kind == Export::None || !rules.targetFromName.empty() || header.well.column < 0) {
      error.message =
          "--target-sheet: " +
          std::string(!rules.targetFromName.empty()
                          ? "give it or --target-from-name, not both"
                          : "it applies to a LightCycler 480 or Rotor-Gene export "
                            "(a Name and a Pos or No. column); this file is read as a " +
                                std::string(formatOf(header)));
      return false;
    }
    // Keys go through positionKey here and at the lookup, so both sides are compared in one form.
    // If two entries share a key, the later one holds.
    for (const auto& [position, target] : rules.targetSheet) sheet[positionKey(position)] = target;
  } else if (!rules.targetFromName.empty()) {
    const std::string option = "--target-from-name " + quote(rules.targetFromName);
    if (header.kind == Export::None) {
      error.message = option + ": this file is read as a " + formatOf(header) +
                      ", whose targets are a column; the pattern applies to a Name column "
                      "(LightCycler 480, Rotor-Gene)";
      return false;
    }
    // Checked before the pattern is compiled, so an overlong one does not reach the regex library.
    if (rules.targetFromName.size() > kLongestPattern) {
      error.line = 0;
      error.message = "--target-from-name: a pattern of at most " +
                      std::to_string(kLongestPattern) + " characters";
      return false;
    }
    try {
      pattern.emplace(rules.targetFromName, std::regex::ECMAScript);
    } catch (const std::regex_error& bad) {
      error.line = 0;
      error.message =
          option + ": not a regular expression (ECMAScript): " + std::string(bad.what());
      return false;
    }
    // splitName takes the target from group 1, so a pattern without a group could not give one.
    if (pattern->mark_count() < 1) {
      error.line = 0;
      error.message = option + ": no group: its first group, in parentheses, is the target";
      return false;
    }
  } else if (header.kind == Export::LightCycler) {
    error.message =
        "a LightCycler 480 export names each well (Name) but not its target: give "
        "--target-from-name PATTERN, a regular expression whose first group is the target "
        "and second the sample (for GAPDH_S1: '^(.+)_([^_]+)$'), or --target-sheet FILE, the "
        "target of each position (Pos)";
    return false;
  }
  // Taken before the entry is appended, so it is that entry's index.
  const int fileIndex = static_cast<int>(list.files.size());
  list.files.push_back({name, formatOf(header), header.separator, header.line, {}});
  // This reference holds only while list.files does not grow; nothing may be appended to it during
  // the loop.
  WellFile& file = list.files.back();

  // Filled from the lists first, so a name seen in an earlier file keeps its index and the wells
  // of several files refer to the same sample or target.
  std::unordered_map<std::string, int> samples, targets;
  for (std::size_t i = 0; i < list.samples.size(); ++i)
    samples[list.samples[i]] = static_cast<int>(i);
  for (std::size_t i = 0; i < list.targets.size(); ++i)
    targets[list.targets[i]] = static_cast<int>(i);
  // A sample and target measured twice in one well is a row given twice.
  std::unordered_map<std::string, int> wellsSeen;
  bool anySample = false;
  std::vector<std::string> fields;
  std::string_view line;
  // Declared outside the loop because the row's sample and target may be views of these strings.
  std::string nameTarget, nameSample;
  // Rotor-Gene: a block's rows end at a line that is not a tube's.
  bool inBlock = true;
  // Takes a 0-based column and stores it 1-based; -1 thus becomes 0 for an error of the whole
  // line. It returns false so that a caller can return its result directly.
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
    if (header.kind == Export::RotorGene && isRotorGeneBlock(line, header.blockTarget)) {
      // The next block: its own header line.
      std::string_view next;
      while (lines.next(next) && isSkipped(next)) {
      }
      // Each block has its own header, and the columns are found again, as they need not be in the
      // same places.
      readHeaderLine(next, lines.number(), reading, header);
      if (!headerNamesAll(header)) {
        return fail(-1, "",
                    "a Rotor-Gene block's line is followed by its header (No., Name, Type, Ct)");
      }
      inBlock = true;
      continue;
    }
    if (!splitFields(line, header.separator, fields)) {
      return fail(-1, "", "a quote is not closed on its line");
    }
    // A row shorter than the header gives empty cells for the columns it lacks. The views point
    // into `fields` and end with the next splitFields.
    const auto cell = [&](const Found& found) -> std::string_view {
      const auto c = static_cast<std::size_t>(found.column);
      return found.column >= 0 && c < fields.size() ? trimmed(fields[c]) : std::string_view();
    };
    if (header.kind == Export::RotorGene) {
      // Once false it stays false until the next block line sets it again, so a later line that
      // happens to start with a number is not read as a tube.
      inBlock = inBlock && isTubeNumber(cell(header.well));
      if (!inBlock) continue;
      if (header.blockTarget.empty() && !pattern && sheet.empty()) {
        return fail(-1, "", "the block names no target after \"Quantitative analysis of\"");
      }
    }
    // Counts omitted rows and controls too, but not lines outside a Rotor-Gene block.
    ++list.rows;
    bool omit = false;
    if (header.omit.column >= 0 && !readOmit(cell(header.omit), omit)) {
      return fail(header.omit.column, cell(header.omit),
                  "the Omit column holds " + quote(cell(header.omit)) + "; expected true or false");
    }
    // An empty Include cell leaves the row in. readOmit would read it as false, which in this
    // column means leaving the row out.
    if (header.include.column >= 0 && !cell(header.include).empty()) {
      bool include = true;
      if (!readOmit(cell(header.include), include)) {
        return fail(
            header.include.column, cell(header.include),
            "the Include column holds " + quote(cell(header.include)) + "; expected True or False");
      }
      omit = omit || !include;
    }
    // Decided before role, name and value are read, so mistakes in an omitted row do not stop the
    // reading.
    if (omit) {
      ++list.omitted;
      continue;
    }
    Well well;
    well.file = fileIndex;
    well.line = lines.number();
    if (header.role.column >= 0 && !roleOfWord(cell(header.role), well.role)) {
      return fail(header.role.column, cell(header.role),
                  "unknown well role " + quote(cell(header.role)) + "; " + kRoleWordsExpected);
    }
    // A LightCycler 480 standard has its quantity in the Standard column.
    if (!cell(header.standard).empty()) well.role = WellRole::Standard;
    const bool ofSample = well.role == WellRole::Sample;
    list.controls += ofSample ? 0 : 1;
    std::string_view sample = cell(header.sample), target = cell(header.target);
    if (header.kind != Export::None) {
      const std::string_view wellName = cell(header.name);
      // The pattern must match the names of controls and standards too; only omitted rows are
      // exempt.
      if (pattern) {
        if (wellName.size() > kLongestName) {
          return fail(header.name.column, wellName,
                      "a name of more than " + std::to_string(kLongestName) +
                          " characters is not matched against --target-from-name");
        }
        bool matched = false;
        // The matcher can throw while matching, not just when the pattern is compiled, for
        // instance when a match becomes too complex.
        try {
          matched = splitName(*pattern, wellName, nameTarget, nameSample);
        } catch (const std::regex_error& bad) {
          return fail(header.name.column, wellName,
                      "--target-from-name cannot match the name " + quote(wellName) + ": " +
                          std::string(bad.what()));
        }
        if (!matched) {
          return fail(header.name.column, wellName,
                      "the name " + quote(wellName) + " does not match --target-from-name " +
                          quote(rules.targetFromName));
        }
        sample = nameSample;
        target = nameTarget;
      } else if (!sheet.empty()) {
        const std::string_view position = cell(header.well);
        const auto found = sheet.find(positionKey(position));
        // Only a sample well must be in the sheet. A control that is not there gets an empty
        // target and is counted without being listed.
        if (found == sheet.end() && ofSample) {
          return fail(header.well.column, position,
                      "position " + quote(position) + " (" + quote(wellName) +
                          ") is not in --target-sheet " + quote(rules.targetSheetFile));
        }
        sample = wellName;
        target = found == sheet.end() ? std::string_view() : std::string_view(found->second);
      } else {
        sample = wellName;
        target = header.blockTarget;
      }
    }
    const bool named = header.kind != Export::None;
    if (ofSample && sample.empty()) {
      return fail(named ? header.name.column : header.sample.column, sample,
                  "the sample is empty (a control well? its role column says it is a sample)");
    }
    if (target.empty()) {
      if (!ofSample) continue;  // a control of no target: counted, not listed
      return fail(named ? header.name.column : header.target.column, target, "the target is empty");
    }
    const std::string_view value = cell(header.value);
    switch (readValue(value, reading.decimalComma, well.value)) {
      case CellRead::Value:
        // A cycle count of 0 turns this off. With 40 cycles a value of 40.0 is a non-detect and
        // 39.9 is not; the value itself is kept in both cases.
        well.nonDetect = rules.cycles > 0.0 && well.value >= rules.cycles;
        break;
      case CellRead::NonDetect:
        well.nonDetect = true;
        break;
      case CellRead::OutOfRange:
        return fail(header.value.column, value, "a number beyond single precision");
      case CellRead::Bad: {
        double ignored = 0.0;
        // Tries the cell again with a decimal comma just to word the message: "24,5" is bad as it
        // stands but reads as 24.5, so the option is suggested.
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
    // A grown list means the target is new. Its line and file are then appended, which keeps these
    // two lists parallel to the targets; controls can add targets this way as well.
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
    well.sample = addSampleWell(list, file, samples, sample, well.target);
    if (header.group.column >= 0) {
      const std::string_view group = cell(header.group);
      // Refused because an empty string in sampleGroup stands for "not known yet" just below.
      if (group.empty()) {
        return fail(header.group.column, group,
                    "the group of sample " + quote(sample) + " is empty");
      }
      // The first row of a sample sets its group, and later rows, also those of other files, must
      // agree. Line and file are kept so that the message can point to the first one; the file is
      // named only if it is another.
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
      // The zero bytes keep the parts apart: without them well "A1" with sample "1x" and well
      // "A11" with sample "x" would give the same key.
      key += '\0';
      key += sample;
      key += '\0';
      key += target;
      // An existing entry is left as it is, so it->second is the line of the first occurrence.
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
  // Gives each target known so far an entry, 0 where the file has none. Files read later may add
  // targets, so an earlier file's list can be shorter than list.targets.
  file.targets.resize(list.targets.size(), 0);
  if (!anySample) {
    error.line = 0;
    error.message = "no sample wells: every row is a control, omitted or empty";
    return false;
  }
  // Clears the header line that was stored above as the default place of an error.
  error = TableError{};
  return true;
}

// Each file must have at least one target in common with some other file; a single file passes.
// Works on the complete list, so it belongs after the last readWells.
bool checkPlates(const WellList& list, TableError& error) {
  if (list.files.size() < 2) return true;
  for (std::size_t f = 0; f < list.files.size(); ++f) {
    std::vector<char> others(list.targets.size(), 0);
    for (std::size_t g = 0; g < list.files.size(); ++g) {
      if (g == f) continue;
      for (std::size_t t = 0; t < list.files[g].targets.size(); ++t) {
        // Gathers the targets of all files but f, so others[t] is nonzero when at least one of
        // them has target t.
        others[t] = static_cast<char>(others[t] | list.files[g].targets[t]);
      }
    }
    bool shared = false;
    std::string own;
    for (std::size_t t = 0; t < list.targets.size(); ++t) {
      // The size is tested because a file read early may have no entry for targets that came
      // later.
      if (t >= list.files[f].targets.size() || list.files[f].targets[t] == 0) continue;
      shared = shared || others[t] != 0;
      // Names are added while the text is under 150 characters, so it can run over by one name;
      // after that an ellipsis closes it, and its final point keeps it from being added again.
      if (own.size() < 150) {
        own += (own.empty() ? "" : ", ") + oneLine(list.targets[t]);
      } else if (own.back() != '.') {
        own += ", ...";
      }
    }
    if (!shared) {
      error = TableError{};
      error.file = list.files[f].name;
      // The error points to the file's header line, since no single row is at fault.
      error.line = list.files[f].headerLine;
      error.message = "shares no target with the other files (its targets: " + own +
                      "); plates are merged by sample and target";
      return false;
    }
  }
  return true;
}

}  // namespace normscan

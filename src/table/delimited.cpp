#include "table/delimited.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "table/quote.hpp"
#include "table/rows.hpp"
#include "table/value.hpp"

namespace normscan {

namespace {

// One record (line) of fields, quotes resolved. A field views the text
// itself, or, when it is quoted, the record's own copy of what it holds.
struct Record {
  std::vector<std::string_view> fields;
  int line = 0;  // where it starts
  std::string quoted;
};

// The records of the table body parsed into names and values, row-major.
struct Body {
  std::vector<std::string> names;
  std::vector<int> lines;
  std::vector<double> values;  // rows x columns
  std::vector<CellState> states;
  std::size_t fields = 0;  // fields per data record
  std::size_t columns = 0;
};

// Powers of ten that a double holds exactly, for plainNumber.
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The number a cell begins with when it is written plainly: an optional
// minus sign, then at most 15 digits with at most one decimal mark among or
// after them; p is left on the character after it. Its value is the one
// readNumber gives the same text (the digits as an integer, divided once by
// an exact power of ten, which is correctly rounded), and false is left to
// readNumber: no digit, more than 15, and the rare value whose double lies
// exactly halfway between two floats.
bool plainNumber(const char*& p, const char* end, char mark, double& value) {
  const char* q = p;
  const bool negative = q < end && *q == '-';
  q += negative;
  std::uint64_t m = 0;
  int count = 0, fraction = 0;
  for (; q < end && static_cast<unsigned char>(*q - '0') < 10; ++q, ++count) {
    m = m * 10 + static_cast<std::uint64_t>(*q - '0');
  }
  if (q < end && *q == mark) {
    const char* const from = ++q;
    for (; q < end && static_cast<unsigned char>(*q - '0') < 10; ++q) {
      m = m * 10 + static_cast<std::uint64_t>(*q - '0');
    }
    fraction = static_cast<int>(q - from);
    count += fraction;
  }
  if (count == 0 || count > 15) return false;
  const double magnitude = static_cast<double>(m) / kPowersOfTen[fraction];
  const double v = negative ? -magnitude : magnitude;
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  if ((bits & 0xFFFFFFFull) == 0 && v != static_cast<double>(static_cast<float>(v))) return false;
  value = v;
  p = q;
  return true;
}

// Splits text into records at line feeds outside quotes. A field that
// starts with a quote runs to the matching quote ("" inside is one quote);
// anything after the closing quote up to the separator is kept as written.
// A carriage return before a line feed is dropped. A quote still open at the
// end of the text ends the reading: unclosedQuote() then names its line.
class RecordReader {
 public:
  RecordReader(std::string_view text, std::size_t pos, int line, char separator)
      : text_(text), pos_(pos), line_(line), separator_(separator) {}

  bool next(Record& record) {
    record.fields.clear();
    record.quoted.clear();
    quotedFields_.clear();
    if (pos_ >= text_.size()) return false;
    record.line = line_;
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    for (;;) {
      if (pos_ < size && text[pos_] == '"') {
        if (!readQuoted(record)) {
          record.fields.clear();
          return false;
        }
      } else {
        const std::size_t begin = pos_;
        pos_ = fieldEnd(pos_);
        record.fields.emplace_back(text + begin, pos_ - begin);
      }
      if (pos_ >= size) break;
      if (text[pos_++] == separator_) continue;
      // A line feed ends the record.
      ++line_;
      resolveQuoted(record);
      std::string_view& last = record.fields.back();
      if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
      return true;
    }
    resolveQuoted(record);
    return true;
  }

  // The common record in one pass, straight into the body: a name (and an
  // id) without quotes, then body.columns plainNumber cells, each ended by
  // the separator, the last by the line's end (or by empty fields up to
  // it). Any other record, or the first (body.fields is 0), returns false
  // with nothing read, for next() and addRecord, which read these records
  // alike: the same name, line and values.
  bool nextPlain(Body& body, std::size_t skipped, char mark) {
    if (body.fields == 0) return false;
    const char* const begin = text_.data();
    const char* const end = begin + text_.size();
    const char* p = begin + pos_;
    const char separator = separator_;
    const auto skipField = [&](std::string_view& field) {
      if (p == end || *p == '"') return false;
      const char* const from = p;
      while (p < end && *p != separator && *p != '\n') ++p;
      if (p == end || *p != separator) return false;
      field = std::string_view(from, static_cast<std::size_t>(p - from));
      ++p;
      return true;
    };
    std::string_view name, id;
    if (!skipField(name) || (skipped == 2 && !skipField(id))) return false;
    name = trimmed(name);
    if (name.empty()) return false;
    const std::size_t first = body.values.size();
    body.values.resize(first + body.columns);
    double* const values = body.values.data() + first;
    bool plain = true;
    for (std::size_t c = 0; c < body.columns; ++c) {
      if (c > 0) {
        if (p == end || *p != separator) {
          plain = false;
          break;
        }
        ++p;
      }
      if (!plainNumber(p, end, mark, values[c])) {
        plain = false;
        break;
      }
    }
    // After the last value: empty fields only, then the line's end.
    while (plain && p < end && *p == separator) ++p;
    if (plain && p < end && *p == '\r' && p + 1 < end && p[1] == '\n') ++p;
    if (!plain || (p < end && *p != '\n')) {
      body.values.resize(first);
      return false;
    }
    body.states.resize(body.values.size(), CellState::Value);
    body.names.emplace_back(name);
    body.lines.push_back(line_);
    if (p < end) {
      ++p;
      ++line_;
    }
    pos_ = static_cast<std::size_t>(p - begin);
    return true;
  }

  int line() const { return line_; }
  std::size_t position() const { return pos_; }
  std::size_t size() const { return text_.size(); }
  // The line of a quote that the text never closes; 0 while there is none.
  int unclosedQuote() const { return unclosedQuote_; }

 private:
  // Where the unquoted text from pos ends: at the separator, the line feed
  // or the end of the text.
  std::size_t fieldEnd(std::size_t pos) const {
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    while (pos < size && text[pos] != separator_ && text[pos] != '\n') ++pos;
    return pos;
  }

  // A quoted field from its opening quote at pos_, copied to the record;
  // false when the text ends before its closing quote.
  bool readQuoted(Record& record) {
    const char* const text = text_.data();
    const std::size_t size = text_.size();
    const int quoteLine = line_;
    const std::size_t start = record.quoted.size();
    ++pos_;
    for (;;) {
      const void* found = pos_ < size ? std::memchr(text + pos_, '"', size - pos_) : nullptr;
      if (found == nullptr) {
        unclosedQuote_ = quoteLine;
        return false;
      }
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - text);
      line_ += static_cast<int>(std::count(text + pos_, text + at, '\n'));
      record.quoted.append(text + pos_, at - pos_);
      pos_ = at + 1;
      if (pos_ < size && text[pos_] == '"') {
        record.quoted.push_back('"');
        ++pos_;
        continue;
      }
      break;
    }
    const std::size_t rest = fieldEnd(pos_);
    record.quoted.append(text + pos_, rest - pos_);
    pos_ = rest;
    quotedFields_.push_back({record.fields.size(), start, record.quoted.size() - start});
    record.fields.emplace_back();
    return true;
  }

  // Points the quoted fields at the record's copy, which grows no more.
  void resolveQuoted(Record& record) const {
    for (const QuotedField& q : quotedFields_) {
      record.fields[q.field] = std::string_view(record.quoted).substr(q.start, q.length);
    }
  }

  struct QuotedField {
    std::size_t field, start, length;
  };
  std::string_view text_;
  std::size_t pos_;
  int line_;
  char separator_;
  int unclosedQuote_ = 0;
  std::vector<QuotedField> quotedFields_;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool isBlankLine(std::string_view line) { return std::all_of(line.begin(), line.end(), isSpace); }

}  // namespace

char detectSeparator(std::string_view header, char otherwise) {
  std::size_t tabs = 0, commas = 0, semicolons = 0;
  bool quoted = false;
  for (const char c : header) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    tabs += c == '\t';
    commas += c == ',';
    semicolons += c == ';';
  }
  if (tabs > 0) return '\t';
  if (semicolons > 0 && semicolons >= commas) return ';';
  if (commas > 0) return ',';
  return otherwise;
}

std::string_view trimmed(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isMissingMarker(std::string_view cell) {
  if (cell.empty()) return true;
  // Every marker starts with a letter or is the minus sign alone: a cell
  // that starts with a digit or a point is none.
  const char c = cell.front();
  if ((c >= '0' && c <= '9') || c == '.' || (c == '-' && cell.size() > 1)) return false;
  using namespace std::string_view_literals;
  for (const std::string_view marker : {"NA"sv, "NaN"sv, "N/A"sv, "-"sv, "Undetermined"sv}) {
    if (equalsIgnoringCase(cell, marker)) return true;
  }
  return false;
}

// The whole of text as a number in the C locale (readDecimal), in double
// precision, and within single precision (the scores of the service
// interface's arithmetic take it rounded to single): a number that rounds
// there to an infinity, or from non-zero to zero, is out of range, which
// outOfRange tells from text that is no number. The value rounds to the
// float strtof reads: where the double is a midpoint of two floats and the
// text is not, it is moved by one unit of its last place towards strtof's.
bool readNumber(std::string_view text, double& value, bool* outOfRange = nullptr) {
  bool range = false;
  if (!readDecimal(text, value, &range)) {
    if (outOfRange != nullptr) *outOfRange = range;
    return false;
  }
  const float single = static_cast<float>(value);
  range = std::isinf(single) || (single == 0.0f && value != 0.0);
  if (outOfRange != nullptr) *outOfRange = range;
  if (range) return false;
  // A midpoint of two floats has at least 28 trailing zero bits in its
  // double's significand; nearly no value has, so the test is cheap.
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  if ((bits & 0xFFFFFFFull) != 0 || value == single) return true;
  const float neighbour = std::nextafter(single, value > single ? HUGE_VALF : -HUGE_VALF);
  if (value == (static_cast<double>(single) + static_cast<double>(neighbour)) / 2.0) {
    float rounded = 0.0f;
    readDecimal(text, rounded);
    if (rounded != single) value = std::nextafter(value, static_cast<double>(rounded));
  }
  return true;
}

// Reads one value cell; false with error.message set when it is neither a
// number nor a missing marker.
bool readCell(std::string_view raw, bool decimalComma, double& value, CellState& state,
              std::string& message) {
  const std::string_view cell = trimmed(raw);
  if (isMissingMarker(cell)) {
    state = CellState::Missing;
    return true;
  }
  state = CellState::Value;
  // The decimal mark is the point, or with decimalComma the comma (and a
  // point is then no mark: 1.500 may be a thousands separator's 1500).
  const char mark = decimalComma ? ',' : '.';
  const char other = decimalComma ? '.' : ',';
  bool outOfRange = false;
  // A comma is no part of a decimal number: readNumber refuses it.
  if (!decimalComma) {
    if (readNumber(cell, value, &outOfRange)) return true;
  } else if (cell.find(other) == std::string_view::npos) {
    std::string text(cell);
    const std::size_t markAt = text.find(mark);
    if (markAt != std::string::npos) text[markAt] = '.';
    if (readNumber(text, value, &outOfRange)) return true;
  }
  message = quote(raw) + " is not a number";
  if (outOfRange) {
    message += " in single precision (too large or too small)";
    return false;
  }
  // The other decimal mark, where it makes a number.
  std::string swapped(cell);
  const std::size_t otherAt = swapped.find(other);
  if (otherAt != std::string::npos) {
    swapped[otherAt] = '.';
    double ignored = 0.0;
    if (readNumber(swapped, ignored)) {
      message += decimalComma ? " (a decimal point? --decimal-comma reads commas only)"
                              : " (decimal comma? use --decimal-comma)";
    }
  }
  return false;
}

// Where the header line is: after the skipped lines, comment lines and
// blank lines.
struct HeaderStart {
  std::size_t pos = 0;
  int line = 1;
  std::string_view text;  // the line without its line feed
};

// False when nothing is left after the lines before the header.
bool findHeader(std::string_view bytes, int skip, HeaderStart& start) {
  std::size_t pos = 0;
  int line = 1;
  const auto lineEnd = [&](std::size_t from) {
    const std::size_t end = bytes.find('\n', from);
    return end == std::string_view::npos ? bytes.size() : end;
  };
  for (int skipped = 0; skipped < skip && pos < bytes.size(); ++skipped) {
    pos = lineEnd(pos) + 1;
    ++line;
  }
  while (pos < bytes.size()) {
    const std::string_view text = bytes.substr(pos, lineEnd(pos) - pos);
    if (!isBlankLine(text) && text.front() != '#') break;
    pos = lineEnd(pos) + 1;
    ++line;
  }
  if (pos >= bytes.size()) return false;
  start.pos = pos;
  start.line = line;
  start.text = bytes.substr(pos, lineEnd(pos) - pos);
  return true;
}

// The separator the options name, or the one of headerLine with Detect.
char chooseSeparator(Separator choice, std::string_view headerLine) {
  switch (choice) {
    case Separator::Tab:
      return '\t';
    case Separator::Comma:
      return ',';
    case Separator::Semicolon:
      return ';';
    case Separator::Detect:
      return detectSeparator(headerLine);
  }
  return '\t';
}

// True with error set when the reader stopped at a quote it never found
// closed: everything after it would be one cell.
bool unclosedQuote(const RecordReader& reader, TableError& error) {
  if (reader.unclosedQuote() == 0) return false;
  error.line = reader.unclosedQuote();
  error.message = "a quote opened on this line is never closed";
  return true;
}

// Reads the header record and drops its trailing empty fields: a separator
// at the end of the header line labels nothing, and the data lines then end
// with one too. Returns how many were dropped.
std::size_t readHeader(RecordReader& reader, Record& header) {
  reader.next(header);
  std::size_t trailing = 0;
  while (header.fields.size() > 1 && trimmed(header.fields.back()).empty()) {
    header.fields.pop_back();
    ++trailing;
  }
  return trailing;
}

// The width of the table, from the header and the first data record (which
// has trailing fields dropped): fields per record and value columns. False
// with error set when the record cannot hold a gene.
bool settleWidth(const Record& header, const Record& first, const DelimitedOptions& options,
                 char separator, Body& body, TableError& error) {
  const std::size_t skipped = options.idColumn ? 2 : 1;
  // R's write.table leaves out the label of the name column: the header
  // then has one field fewer than the data lines.
  body.fields = std::max(first.fields.size(), header.fields.size());
  if (body.fields < skipped + 1) {
    error.line = first.line;
    error.message = std::string("a gene line needs its name") +
                    (options.idColumn ? ", its id" : "") + " and at least one value; found " +
                    std::to_string(first.fields.size()) + " field(s) separated by " +
                    separatorName(separator) + "s (--sep chooses another separator)";
    return false;
  }
  body.columns = body.fields - skipped;
  return true;
}

// Adds one data record (trailing fields dropped, the width settled) to the
// body: its name, line and cells. False with error set at the first fault.
bool addRecord(Record& record, const DelimitedOptions& options, Body& body, TableError& error) {
  const std::size_t skipped = options.idColumn ? 2 : 1;
  // Trailing empty fields beyond the table's width are nothing.
  while (record.fields.size() > body.fields && trimmed(record.fields.back()).empty()) {
    record.fields.pop_back();
  }
  if (record.fields.size() > body.fields) {
    error.line = record.line;
    error.message = "the line has " + std::to_string(record.fields.size()) +
                    " fields, the lines before it " + std::to_string(body.fields);
    return false;
  }
  const std::string_view name = trimmed(record.fields[0]);
  if (name.empty()) {
    error.line = record.line;
    error.column = 1;
    error.message = options.samplesInRows ? "the sample has no name" : "the gene has no name";
    return false;
  }
  body.names.emplace_back(name);
  body.lines.push_back(record.line);
  for (std::size_t c = 0; c < body.columns; ++c) {
    const std::size_t f = c + skipped;
    double value = 0.0;
    CellState state = CellState::Missing;
    if (f < record.fields.size() &&
        !readCell(record.fields[f], options.decimalComma, value, state, error.message)) {
      error.line = record.line;
      error.column = static_cast<int>(f + 1);
      error.text = record.fields[f];
      return false;
    }
    body.values.push_back(state == CellState::Value ? value : 0.0);
    body.states.push_back(state);
  }
  return true;
}

// The body: every further non-blank record. False with error set at the
// first fault, or when there is no data record.
bool readBody(RecordReader& reader, const Record& header, std::size_t trailing,
              const DelimitedOptions& options, char separator, Body& body, TableError& error) {
  Record record;
  std::size_t start = reader.position();
  const std::size_t skipped = options.idColumn ? 2 : 1;
  const char mark = options.decimalComma ? ',' : '.';
  for (;;) {
    if (reader.nextPlain(body, skipped, mark)) continue;
    if (!reader.next(record)) break;
    if (record.fields.size() == 1 && isBlankLine(record.fields[0])) {
      start = reader.position();
      continue;
    }
    for (std::size_t t = 0;
         t < trailing && record.fields.size() > 1 && trimmed(record.fields.back()).empty(); ++t) {
      record.fields.pop_back();
    }
    if (body.fields == 0) {
      if (!settleWidth(header, record, options, separator, body, error)) return false;
      // Room for as many records as the first one's length leaves (a cell
      // takes 2 bytes or more with its separator, which bounds a guess from
      // a short first record).
      const std::size_t left = reader.size() - start;
      const std::size_t records = left / std::max<std::size_t>(reader.position() - start, 1) + 1;
      const std::size_t cells = std::min(records * body.columns, left / 2 + body.columns);
      body.values.reserve(cells);
      body.states.reserve(cells);
    }
    if (!addRecord(record, options, body, error)) return false;
  }
  if (unclosedQuote(reader, error)) return false;
  if (body.names.empty()) {
    error.line = header.line;
    error.message = "the table has a header line but no data lines";
    return false;
  }
  return true;
}

// Column labels: the header without the name column's label (when it has
// one) and without the id column's; a column without one is numbered.
std::vector<std::string> columnLabels(const Record& header, const Body& body,
                                      const DelimitedOptions& options) {
  const std::size_t skipped = options.idColumn ? 2 : 1;
  std::vector<std::string> labels;
  const std::size_t labelSkip = header.fields.size() + 1 == body.fields ? skipped - 1 : skipped;
  for (std::size_t f = labelSkip; f < header.fields.size(); ++f) {
    labels.emplace_back(trimmed(header.fields[f]));
  }
  labels.resize(body.columns);
  for (std::size_t c = 0; c < labels.size(); ++c) {
    if (labels[c].empty())
      labels[c] = (options.samplesInRows ? "gene" : "sample") + std::to_string(c + 1);
  }
  return labels;
}

// Genes in rows: the body as it stands; samples in rows: transposed, each
// gene at the header line. The sample names go to sampleNames.
GeneRows geneRows(Body&& body, std::vector<std::string>&& labels, int headerLine,
                  bool samplesInRows, std::vector<std::string>& sampleNames) {
  GeneRows rows;
  const std::size_t records = body.names.size();
  if (samplesInRows) {
    rows.names = std::move(labels);
    rows.lines.assign(rows.names.size(), headerLine);
    sampleNames = std::move(body.names);
    rows.samples = records;
    rows.values.resize(body.values.size());
    rows.states.resize(body.states.size());
    for (std::size_t r = 0; r < records; ++r) {
      for (std::size_t c = 0; c < body.columns; ++c) {
        rows.values[c * records + r] = body.values[r * body.columns + c];
        rows.states[c * records + r] = body.states[r * body.columns + c];
      }
    }
  } else {
    rows.names = std::move(body.names);
    rows.lines = std::move(body.lines);
    sampleNames = std::move(labels);
    rows.samples = body.columns;
    rows.values = std::move(body.values);
    rows.states = std::move(body.states);
  }
  return rows;
}

// One warning per sample name that more than one column carries. The
// measures take the samples by position, so such a table reads alike; only
// what matches samples by name (a groups sheet) cannot tell them apart.
void repeatedSampleWarnings(const std::vector<std::string>& samples,
                            std::vector<std::string>& warnings) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> where;
  for (std::size_t s = 0; s < samples.size(); ++s) where[samples[s]].push_back(s);
  for (std::size_t s = 0; s < samples.size(); ++s) {
    const std::vector<std::size_t>& at = where[samples[s]];
    if (at.size() < 2 || at.front() != s) continue;
    std::string list;
    for (std::size_t i = 0; i < at.size() && i < 5; ++i) {
      list += (i == 0 ? "" : i + 1 == at.size() ? " and " : ", ") + std::to_string(at[i] + 1);
    }
    if (at.size() > 5) list += ", ...";
    warnings.push_back("the sample name " + quote(samples[s]) + " is given to " +
                       std::to_string(at.size()) + " samples (" + list + ")");
  }
}

// Names as samples are named: most end in a number after a shared stem
// ("S1", "ctrl_2", "Patient 12"), so there are at most half as many stems
// as names.
bool sampleLikeNames(const std::vector<std::string>& names) {
  std::unordered_map<std::string_view, int> stems;
  std::size_t numbered = 0;
  for (const std::string& name : names) {
    std::string_view stem = name;
    while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') stem.remove_suffix(1);
    if (stem.size() == name.size()) continue;
    ++numbered;
    while (!stem.empty() &&
           (stem.back() == '_' || stem.back() == '-' || stem.back() == '.' || stem.back() == ' ')) {
      stem.remove_suffix(1);
    }
    ++stems[stem];
  }
  return 5 * numbered >= 4 * names.size() && 2 * stems.size() <= names.size();
}

// A table read as genes in rows that holds many more samples than genes,
// with sample names down its first column and others across the header, is
// most likely one line per sample.
void transposedWarning(const std::vector<std::string>& genes,
                       const std::vector<std::string>& samples,
                       std::vector<std::string>& warnings) {
  if (genes.size() < 2 || samples.size() < 2 * genes.size()) return;
  if (!sampleLikeNames(genes) || sampleLikeNames(samples)) return;
  warnings.push_back("the table has " + std::to_string(genes.size()) + " genes and " +
                     std::to_string(samples.size()) + " samples, and its first column names " +
                     quote(genes[0]) + ", " + quote(genes[1]) + (genes.size() > 2 ? ", ..." : "") +
                     " as samples are named: one line per sample? use --samples-in-rows");
}

}  // namespace

const char* separatorName(char separator) {
  switch (separator) {
    case ',':
      return "comma";
    case ';':
      return "semicolon";
    default:
      return "tab";
  }
}

bool parseDelimitedTable(std::string_view bytes, const DelimitedOptions& options,
                         DelimitedTable& out, TableError& error) {
  out = DelimitedTable{};
  error = TableError{};
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

  HeaderStart start;
  if (!findHeader(bytes, options.skip, start)) {
    error.message = "no header line: the file holds no table";
    return false;
  }
  const char separator = chooseSeparator(options.separator, start.text);
  out.separator = separator;

  RecordReader reader(bytes, start.pos, start.line, separator);
  Record header;
  const std::size_t trailing = readHeader(reader, header);
  if (unclosedQuote(reader, error)) return false;
  Body body;
  if (!readBody(reader, header, trailing, options, separator, body, error)) return false;
  std::vector<std::string> labels = columnLabels(header, body, options);
  GeneRows rows =
      geneRows(std::move(body), std::move(labels), header.line, options.samplesInRows, out.samples);
  if (!options.samplesInRows) transposedWarning(rows.names, out.samples, out.warnings);
  keepUsableRows(std::move(rows), options.positiveOnly, out);
  repeatedSampleWarnings(out.samples, out.warnings);
  return true;
}

}  // namespace normscan

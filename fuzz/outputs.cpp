// Every output of a study parses back, whatever bytes the gene names hold.
// A small study through the library call (a table from memory, every
// measure, k = 1 or 1..2), then:
//   - JSON: strict JSON (RFC 8259) and valid UTF-8, and every gene's,
//     sample's and group's name one of its strings, as the name reads with each byte that is no
//     UTF-8 replaced by U+FFFD;
//   - TSV and CSV of the results: one record per row, one field per column
//     in every record, the single genes' names as they are;
//   - a gene table written as TSV and as CSV by the same writer: the
//     project's reader gives back the same names (as it trims them) and rows;
//   - the terminal table and the report: UTF-8 and no control character
//     raw but the line ends (and tabs in the page).
//
// Input: flags (measure, sizes, every measure, --fast, two groups) and the
// gene count from the first two bytes, one value byte per gene and sample,
// then per gene a length byte and that many bytes of its name, and the same
// for each sample's name and the two groups' labels.
#include <cstdint>
#include <normscan/render.hpp>
#include <normscan/study.hpp>
#include <normscan/table.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "results/text_table.hpp"
#include "table/delimited.hpp"

namespace {

using normscan::fuzz::Input;

constexpr int kSamples = 4;

// Appends code point c as UTF-8.
void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of the UTF-8 sequence at text[at] and its length, by
// decoding and then refusing what UTF-8 forbids (the shortest form only, no
// surrogates, nothing past U+10FFFF); length 0 where there is none.
std::uint32_t decodeAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  length = 0;
  const unsigned lead = b(0);
  std::size_t n = lead < 0x80       ? 1
                  : lead >> 5 == 6  ? 2
                  : lead >> 4 == 14 ? 3
                  : lead >> 3 == 30 ? 4
                                    : 0;
  if (n == 0 || text.size() - at < n) return 0;
  std::uint32_t c = n == 1 ? lead : lead & (0x7Fu >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    c = c << 6 | (b(i) & 0x3Fu);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  length = n;
  return c;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
    decodeAt(text, i, n);
    if (n == 0) return false;
  }
  return true;
}

// The name as JSON must carry it: each byte that starts no UTF-8 sequence
// becomes U+FFFD.
std::string replaced(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t n = 0;
    decodeAt(name, i, n);
    if (n == 0) {
      appendUtf8(out, 0xFFFD);
      ++i;
    } else {
      out.append(name.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A strict JSON parser that keeps every string it reads (decoded, as UTF-8).
class Json {
 public:
  explicit Json(std::string_view text) : s_(text) {}

  bool document(std::set<std::string>& strings) {
    strings_ = &strings;
    space();
    if (!value(0)) return false;
    space();
    return at_ == s_.size();
  }

 private:
  bool value(int depth) {
    if (depth > 64 || at_ >= s_.size()) return false;
    switch (s_[at_]) {
      case '{': {
        ++at_;
        space();
        if (take('}')) return true;
        do {
          space();
          std::string key;
          if (!string(key)) return false;
          space();
          if (!take(':')) return false;
          space();
          if (!value(depth + 1)) return false;
          space();
        } while (take(','));
        return take('}');
      }
      case '[': {
        ++at_;
        space();
        if (take(']')) return true;
        do {
          space();
          if (!value(depth + 1)) return false;
          space();
        } while (take(','));
        return take(']');
      }
      case '"': {
        std::string text;
        if (!string(text)) return false;
        strings_->insert(text);
        return true;
      }
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool string(std::string& out) {
    if (!take('"')) return false;
    for (;;) {
      if (at_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        std::size_t n = 0;
        decodeAt(s_, at_, n);
        if (n == 0) return false;
        out.append(s_.substr(at_, n));
        at_ += n;
        continue;
      }
      ++at_;
      if (at_ >= s_.size()) return false;
      const char e = s_[at_++];
      const char* simple = "\"\\/bfnrt";
      const char* meant = "\"\\/\b\f\n\r\t";
      bool found = false;
      for (int i = 0; simple[i] != '\0'; ++i) {
        if (e == simple[i]) {
          out += meant[i];
          found = true;
        }
      }
      if (found) continue;
      if (e != 'u') return false;
      std::uint32_t c1 = 0;
      if (!hex4(c1)) return false;
      if (c1 >= 0xDC00 && c1 <= 0xDFFF) return false;
      if (c1 >= 0xD800 && c1 <= 0xDBFF) {
        std::uint32_t c2 = 0;
        if (!take('\\') || !take('u') || !hex4(c2) || c2 < 0xDC00 || c2 > 0xDFFF) return false;
        c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
      }
      appendUtf8(out, c1);
    }
  }

  bool hex4(std::uint32_t& out) {
    if (s_.size() - at_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[at_++];
      const int d = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      out = out << 4 | static_cast<std::uint32_t>(d);
    }
    return true;
  }

  bool number() {
    take('-');
    if (take('0')) {
    } else if (!digits()) {
      return false;
    }
    if (take('.') && !digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  bool digits() {
    const std::size_t from = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > from;
  }

  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  bool take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void space() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) {
      ++at_;
    }
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::set<std::string>* strings_ = nullptr;
};

// Records and fields of a delimited text as R reads a quoted file.
std::vector<std::vector<std::string>> records(const std::string& text, char separator) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> record(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        record.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        record.back() += c;
      }
    } else if (c == '"' && record.back().empty()) {
      quoted = true;
    } else if (c == separator) {
      record.emplace_back();
    } else if (c == '\n') {
      out.push_back(record);
      record.assign(1, std::string());
    } else {
      record.back() += c;
    }
  }
  FUZZ_CHECK(!quoted);
  FUZZ_CHECK(record.size() == 1 && record.front().empty());  // the text ends with a line feed
  return out;
}

// Control characters raw in a text, or bytes that are no UTF-8. On a
// terminal: the C0 set but the line feed, DEL and the C1 set; in the page:
// what XML forbids, the C0 set but tab and line breaks.
bool rawControl(std::string_view text, bool page) {
  for (std::size_t i = 0, n = 0; i < text.size(); i += n) {
    const std::uint32_t c = decodeAt(text, i, n);
    if (n == 0) return true;
    if (page) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    } else if (c != '\n' && (c < 0x20 || (c >= 0x7F && c < 0xA0))) {
      return true;
    }
  }
  return false;
}

std::string trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1));
}

// A gene table of the names and values written by the results' writer and
// read back by the table reader: the same names and rows.
void geneTableRoundTrip(const std::vector<std::string>& names, const std::vector<double>& values) {
  normscan::TextTable text;
  text.header = {"gene"};
  for (int s = 0; s < kSamples; ++s) text.header.push_back("S" + std::to_string(s + 1));
  std::vector<std::string> expected;
  for (std::size_t g = 0; g < names.size(); ++g) {
    std::vector<std::string> row = {names[g]};
    for (int s = 0; s < kSamples; ++s) {
      row.push_back(std::to_string(values[g * kSamples + static_cast<std::size_t>(s)]));
    }
    text.rows.push_back(row);
    expected.push_back(trimmed(names[g]));
  }
  for (const char separator : {'\t', ','}) {
    normscan::DelimitedOptions options;
    options.separator = separator == '\t' ? normscan::Separator::Tab : normscan::Separator::Comma;
    normscan::DelimitedTable back;
    normscan::TableError error;
    const std::string file = normscan::delimitedText(text, separator);
    FUZZ_CHECK(normscan::parseDelimitedTable(file, options, back, error));
    FUZZ_CHECK(back.genesRead == static_cast<int>(names.size()));
    FUZZ_CHECK(back.dropped.empty());
    FUZZ_CHECK(back.table.names == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const unsigned flags = in.byte();
  const int genes = 3 + static_cast<int>(in.byte() % 5);
  std::vector<double> values;
  for (int g = 0; g < genes; ++g) {
    // Distinct rows (a repeated row is dropped), none constant (a constant
    // one is too), a spread of a few Ct.
    for (int s = 0; s < kSamples; ++s) {
      values.push_back(18.0 + in.byte() / 32.0 + g * 0.001 + s * 0.0001 * (g + 1));
    }
  }
  std::vector<std::string> names;
  for (int g = 0; g < genes; ++g) {
    std::string name;
    for (unsigned n = in.byte() % 24; n > 0; --n) name += static_cast<char>(in.byte());
    // A name of blanks alone is no name to the reader, and a name given
    // twice is told apart by its line.
    if (trimmed(name).empty()) name += "g" + std::to_string(g);
    for (const std::string& other : names) {
      if (trimmed(other) == trimmed(name)) {
        name += "#" + std::to_string(g);
        break;
      }
    }
    names.push_back(name);
  }
  geneTableRoundTrip(names, values);

  // The sample names and, for two groups, their labels (the first two
  // samples in one, the others in the other) from what follows.
  const auto text = [&in](const std::string& otherwise) {
    std::string t;
    for (unsigned n = in.byte() % 16; n > 0; --n) t += static_cast<char>(in.byte());
    return t.empty() ? otherwise : t;
  };
  std::vector<std::string> samples;
  for (int s = 0; s < kSamples; ++s) samples.push_back(text("S" + std::to_string(s + 1)));
  const std::string first = text("a");
  const std::string second = text("b");
  normscan::Table table;
  normscan::TableError error;
  FUZZ_CHECK(
      normscan::tableFromMatrix(names, samples, values, {}, normscan::Scale::Ct, table, error));
  const normscan::SampleGroups groups =
      (flags & 32u) != 0 ? normscan::groupsFromLabels({first, first, second, second})
                         : normscan::oneGroup(kSamples);
  normscan::StudyRequest request;
  request.allMeasures = (flags & 4u) != 0;
  request.measure = static_cast<normscan::Measure>(1 + (flags & 3u));
  request.kMin = 1;
  request.kMax = request.allMeasures ? 1 : 1 + static_cast<int>((flags >> 3) & 1u);
  request.fast = (flags & 16u) != 0;
  request.top = 100;
  request.threads = 1;
  const normscan::StudyResult result = normscan::runStudy(table, groups, request);
  FUZZ_CHECK(result.status == normscan::StudyStatus::Done);
  const normscan::StudyView view{table, groups, request, result, "fuzz.csv", "normscan fuzz"};

  std::size_t rows = 0;
  for (const normscan::SizeResult& s : result.sizes) rows += s.rows.size();
  const std::vector<std::string>& kept = table.geneNames();

  const std::string json = normscan::resultsText(view, normscan::TextFormat::Json);
  FUZZ_CHECK(validUtf8(json));
  std::set<std::string> strings;
  FUZZ_CHECK(Json(json).document(strings));
  for (const std::string& name : kept) FUZZ_CHECK(strings.count(replaced(name)) == 1);
  for (const std::string& name : samples) FUZZ_CHECK(strings.count(replaced(name)) == 1);
  if (request.allMeasures || request.measure == normscan::Measure::NormFinder) {
    for (const std::string& name : groups.labels) FUZZ_CHECK(strings.count(replaced(name)) == 1);
  }

  const bool range = request.kMax != request.kMin;
  for (const auto& [format, separator] :
       {std::pair{normscan::TextFormat::Tsv, '\t'}, std::pair{normscan::TextFormat::Csv, ','}}) {
    const auto lines = records(normscan::resultsText(view, format), separator);
    FUZZ_CHECK(lines.size() == rows + 1);
    std::multiset<std::string> singles;
    for (std::size_t r = 1; r < lines.size(); ++r) {
      FUZZ_CHECK(lines[r].size() == lines.front().size());
      if (!range || lines[r].front() == "1") singles.insert(lines[r].at(range ? 2 : 1));
    }
    FUZZ_CHECK(singles == std::multiset<std::string>(kept.begin(), kept.end()));
  }

  FUZZ_CHECK(!rawControl(normscan::resultsText(view, normscan::TextFormat::Table), false));
  FUZZ_CHECK(!rawControl(normscan::reportHtml(view), true));
  return 0;
}

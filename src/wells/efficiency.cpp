// The sheets beside a run's file: amplification efficiencies (per target
// the fold E by which a cycle multiplies the product, 2 for a perfect
// doubling, as a number or a percentage) and the targets of a plate's
// positions, each a file of one target or position per line.
#include <cctype>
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

// A percent sign is dropped together with the blanks before it, so "95 %" gives 95; whether that
// is a fold or a percentage is left to efficiencyOf. False for empty text, for characters left
// over after the number, and for the inf and nan that from_chars accepts.
bool numberOf(std::string_view text, double& value) {
  if (!text.empty() && text.back() == '%') text = trimmed(text.substr(0, text.size() - 1));
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() &&
         std::isfinite(value);
}

// Calls each(number, key, value, line) for every line of a sheet of two
// columns (tab, comma or semicolon between them), after a byte-order mark,
// skipping blank lines and # comments; false as soon as each is.
template <typename Each>
bool eachSheetLine(std::string_view bytes, Each each) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  int number = 0;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view line = trimmed(bytes.substr(0, end));
    // The last line may lack its newline: find then gives npos, and emptying bytes ends the loop.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    // Counted before blank lines and comments are skipped, so the number matches the line an
    // editor shows.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    // The first separator splits the line, so a value keeps later ones: "A1,x;y" gives the key A1
    // and the value x;y. Without a separator the value is empty.
    const std::size_t split = line.find_first_of("\t,;");
    const std::string_view key = trimmed(line.substr(0, split));
    const std::string_view value =
        split == std::string_view::npos ? std::string_view() : trimmed(line.substr(split + 1));
    if (!each(number, key, value, line)) return false;
  }
  return true;
}

}  // namespace

// The size of the number decides its unit: above 1 and up to 3 it is the fold itself, from 10 to
// 200 a percentage, so 1.95 and 95 both give 1.95, and 200 gives 3. The gap between 3 and 10 keeps
// the two readings apart; a number there, or at 1 and below, is refused and e stays as it was.
bool efficiencyOf(double written, double& e) {
  if (written > 1.0 && written <= 3.0) {
    e = written;
  } else if (written >= 10.0 && written <= 200.0) {
    e = 1.0 + written / 100.0;
  } else {
    return false;
  }
  return true;
}

bool readEfficiencies(std::string_view bytes, std::vector<std::pair<std::string, double>>& out,
                      TableError& error) {
  out.clear();
  if (isZipArchive(bytes)) {
    error = TableError{};
    error.message = "a ZIP archive, not a text file of targets and their efficiencies";
    return false;
  }
  std::unordered_map<std::string, int> seen;
  bool first = true;
  const bool read = eachSheetLine(
      bytes, [&](int number, std::string_view target, std::string_view written, std::string_view) {
        double value = 0.0, e = 0.0;
        if (!numberOf(written, value)) {
          // Blank lines and comments do not reach this callback, so first means the first line
          // with content. After it, a text that is not a number is an error.
          if (first) {  // a header line
            first = false;
            return true;
          }
          error.line = number;
          error.text = std::string(written);
          error.message = "expected a target and its efficiency (E as 1.95, or 95 %)";
          return false;
        }
        first = false;
        if (target.empty() || !efficiencyOf(value, e)) {
          error.line = number;
          error.text = std::string(written);
          error.message = target.empty()
                              ? "the target is empty"
                              : "the efficiency of " + quote(target) + " is " + quote(written) +
                                    "; expected E (1 to 3, as 1.95) or a percentage "
                                    "(10 to 200)";
          return false;
        }
        // The map holds the line of a target's first mention, which the message for a repeat
        // quotes. Names are compared as written, case included.
        const auto [it, added] = seen.try_emplace(std::string(target), number);
        if (!added) {
          error.line = number;
          error.text = std::string(target);
          error.message = "target " + quote(target) + " is given twice: here and at line " +
                          std::to_string(it->second);
          return false;
        }
        out.emplace_back(target, e);
        return true;
      });
  if (!read) return false;
  error = TableError{};
  return true;
}

// Brings the spellings of one position to a common form: letters become upper case and leading
// zeros of the rest go, so a01 and A1 both give A1, and 007 gives 7. The last character stays even
// if it is 0, so A0 remains A0.
std::string positionKey(std::string_view position) {
  std::string key;
  std::size_t i = 0;
  for (; i < position.size() && std::isalpha(static_cast<unsigned char>(position[i])); ++i) {
    key += static_cast<char>(std::toupper(static_cast<unsigned char>(position[i])));
  }
  while (i + 1 < position.size() && position[i] == '0') ++i;
  key += position.substr(i);
  return key;
}

bool readTargetSheet(std::string_view bytes, std::vector<std::pair<std::string, std::string>>& out,
                     TableError& error) {
  out.clear();
  std::unordered_map<std::string, int> seen;
  bool first = true;
  const bool read = eachSheetLine(bytes, [&](int number, std::string_view position,
                                             std::string_view target, std::string_view line) {
    // Recognised by exact words, since a target is free text and, unlike an efficiency, cannot
    // tell a heading from data.
    const bool header = first && (position == "Pos" || position == "Position" ||
                                  position == "Well" || position == "No.");
    first = false;
    if (header) return true;
    if (position.empty() || target.empty()) {
      error.line = number;
      error.text = std::string(line);
      error.message = "expected a position (A1, or a tube number) and its target";
      return false;
    }
    const auto [it, added] = seen.try_emplace(positionKey(position), number);
    if (!added) {
      error.line = number;
      error.text = std::string(position);
      error.message = "position " + quote(position) + " is given twice: here and at line " +
                      std::to_string(it->second);
      return false;
    }
    // The position goes out as written; the normalized key serves the check for repeats.
    out.emplace_back(position, target);
    return true;
  });
  if (!read) return false;
  if (out.empty()) {
    error.message =
        "no position and target: one position (A1, or a tube number) and its target a line";
    return false;
  }
  error = TableError{};
  return true;
}

}  // namespace normscan

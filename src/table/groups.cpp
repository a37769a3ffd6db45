/*
 * Turns either form of group input into one label per sample, then numbers the labels in one
 * place, groupsFromLabels, so a string and a sheet that give the same labels yield the same
 * groups. The string path checks the length and splits the characters. The sheet path refuses a
 * table with repeated sample names, reads the sheet line by line, and finally checks that every
 * sample was named. Both write the groups only on success.
 */
#include "table/groups.hpp"

#include <algorithm>
#include <unordered_map>

#include "table/quote.hpp"

namespace normscan {

// The sorted labels without repeats are the numbering: a sample's group is the position of its
// label among them. Labels B, A, B give labels A, B, groups 1, 0, 1 and sizes 1, 2.
SampleGroups groupsFromLabels(const std::vector<std::string>& perSample) {
  SampleGroups out;
  out.labels = perSample;
  std::sort(out.labels.begin(), out.labels.end());
  out.labels.erase(std::unique(out.labels.begin(), out.labels.end()), out.labels.end());
  out.sizes.assign(out.labels.size(), 0);
  for (const std::string& label : perSample) {
    // The search always lands on the label itself, because the sorted list was built from these
    // same labels; g is therefore a valid index into sizes.
    const int g = static_cast<int>(std::lower_bound(out.labels.begin(), out.labels.end(), label) -
                                   out.labels.begin());
    out.group.push_back(g);
    ++out.sizes[static_cast<std::size_t>(g)];
  }
  return out;
}

bool groupsFromString(std::string_view text, std::size_t samples, SampleGroups& out,
                      std::string& message) {
  if (text.size() != samples) {
    message = "--groups: has " + std::to_string(text.size()) + " characters for " +
              std::to_string(samples) + " samples (one character per sample)";
    return false;
  }
  std::vector<std::string> labels;
  for (const char c : text) labels.emplace_back(1, c);
  out = groupsFromLabels(labels);
  return true;
}

namespace {

// The separator of a sheet, from its first line: a tab outside quotes
// where there is one, else a semicolon outside quotes, else a comma.
char sheetSeparator(std::string_view line) {
  bool quoted = false, semicolon = false;
  for (const char c : line) {
    // A doubled quote inside a quoted field flips the state twice and so leaves it as it was.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\t') return '\t';
    semicolon = semicolon || c == ';';
  }
  return semicolon ? ';' : ',';
}

// Splits a sheet line at its separator, with quotes as in tables; false
// when a quote is left open at the end of the line.
bool sheetFields(std::string_view line, char separator, std::vector<std::string>& fields) {
  fields.assign(1, std::string());
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      // Inside quotes a doubled quote stands for one quote character, and the second is skipped:
      // "a""b" is read as a"b.
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back().push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == separator && !quoted) {
      fields.emplace_back();
    } else if (c != '\r' || quoted) {
      fields.back().push_back(c);
    }
  }
  for (std::string& field : fields) {
    // Trimming comes after unquoting, so blanks at the ends of a quoted field go too, and a field
    // of blanks alone becomes empty.
    const std::size_t begin = field.find_first_not_of(" \t");
    const std::size_t end = field.find_last_not_of(" \t");
    field = begin == std::string::npos ? "" : field.substr(begin, end - begin + 1);
  }
  return !quoted;
}

// A sheet names samples, so the table's samples must have a name each:
// the message for the first name that more than one sample carries.
std::string repeatedSample(const std::vector<std::string>& samples) {
  std::unordered_map<std::string_view, std::size_t> first;
  for (std::size_t s = 0; s < samples.size(); ++s) {
    // emplace leaves an existing entry alone, so on a repeat at->second is still the index of the
    // first sample with that name.
    const auto [at, added] = first.emplace(samples[s], s);
    if (!added) {
      return "samples " + std::to_string(at->second + 1) + " and " + std::to_string(s + 1) +
             " of the table are both named " + quote(samples[s]) +
             ": a sheet cannot tell them apart (rename them, or give --groups)";
    }
  }
  return "";
}

}  // namespace

bool groupsFromSheet(std::string_view bytes, const std::vector<std::string>& samples,
                     SampleGroups& out, std::vector<std::string>& unknown, std::string& message) {
  // A byte order mark left in place would become part of the first field, which would then match
  // no sample name.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  message = repeatedSample(samples);
  if (!message.empty()) return false;
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t s = 0; s < samples.size(); ++s) index.emplace(samples[s], s);
  std::vector<std::string> labels(samples.size());
  std::vector<bool> named(samples.size(), false);
  char separator = 0;
  bool first = true;
  int lineNumber = 0;
  std::vector<std::string> fields;
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t end = bytes.find('\n', pos);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(pos, end - pos);
    // When the last line has no newline, pos ends one past the size, which also stops the loop.
    pos = end + 1;
    ++lineNumber;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos || line.front() == '#') continue;
    // Chosen once, from the first line that is neither blank nor a comment, and kept for the rest
    // of the sheet.
    if (separator == 0) separator = sheetSeparator(line);
    if (!sheetFields(line, separator, fields)) {
      message = "line " + std::to_string(lineNumber) +
                ": a quote opened on this line is not closed on it (a sheet's fields are one "
                "line each)";
      return false;
    }
    const auto found = index.find(fields[0]);
    if (found == index.end()) {
      // A first line that names no sample is the sheet's header.
      if (!first) unknown.push_back(fields[0]);
      first = false;
      continue;
    }
    first = false;
    if (fields.size() < 2 || fields[1].empty()) {
      message = "line " + std::to_string(lineNumber) + ": sample " + quote(fields[0]) +
                " has no group label";
      return false;
    }
    // A second line for a sample is refused even when it repeats the same label.
    if (named[found->second]) {
      message =
          "line " + std::to_string(lineNumber) + ": sample " + quote(fields[0]) + " is named twice";
      return false;
    }
    named[found->second] = true;
    labels[found->second] = fields[1];
  }
  // Needed before grouping: a sample left out would otherwise enter groupsFromLabels with an empty
  // label and form a group of its own.
  for (std::size_t s = 0; s < samples.size(); ++s) {
    if (!named[s]) {
      message = "sample " + quote(samples[s]) + " of the table is not in the sheet";
      return false;
    }
  }
  out = groupsFromLabels(labels);
  return true;
}

}  // namespace normscan

/*
 * Writes strings as JSON and reads one flat JSON object into a map of texts. parseFlatObject
 * drives a Reader, whose position moves forward through the text as each piece is accepted. The
 * first piece that does not fit stops the parse with a message.
 */
#include "serve/json.hpp"

#include <cctype>
#include <cstdio>

namespace normscan {

// Bytes from 0x80 up are copied unchanged, so UTF-8 text stays as it is.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

namespace {

// Refers to the caller's text without copying it, so that text must outlive the reader. After a
// failed string or value the position may be part way through, so parsing cannot resume there.
struct Reader {
  const std::string& text;
  std::size_t at = 0;

  void space() {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  }
  // Skips white space first; if the character differs, it stays unread for the next attempt.
  bool take(char c) {
    space();
    if (at < text.size() && text[at] == c) return ++at, true;
    return false;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at < text.size() && text[at] != '"') {
      char c = text[at++];
      if (c == '\\') {
        if (at >= text.size()) return false;
        c = text[at++];
        if (c == 'n')
          c = '\n';
        else if (c == 't')
          c = '\t';
        else if (c != '"' && c != '\\' && c != '/')
          return false;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      out += c;
    }
    // The loop also stops at the end of the text, where this fails for want of a closing quote.
    return take('"');
  }
  bool value(std::string& out) {
    space();
    if (at < text.size() && text[at] == '"') return string(out);
    const std::size_t start = at;
    while (at < text.size() && (std::isalnum(static_cast<unsigned char>(text[at])) != 0 ||
                                text[at] == '-' || text[at] == '+' || text[at] == '.')) {
      ++at;
    }
    out = text.substr(start, at - start);
    if (out == "true" || out == "false") return true;
    // Rejects null and other bare words, as well as arrays and nested objects, whose opening
    // bracket leaves out empty.
    if (out.empty() || !(std::isdigit(static_cast<unsigned char>(out[0])) != 0 || out[0] == '-')) {
      return false;
    }
    return true;
  }
};

}  // namespace

// Adds to values without clearing it, and a failure leaves the pairs read so far in it.
bool parseFlatObject(const std::string& text, std::map<std::string, std::string>& values,
                     std::string& message) {
  Reader r{text};
  if (!r.take('{')) return (message = "not a JSON object"), false;
  if (!r.take('}')) {
    // A comma demands another key, so {"a":1,} is refused.
    do {
      std::string key;
      std::string value;
      if (!r.string(key)) return (message = "a key is not a JSON string"), false;
      if (!r.take(':')) return (message = "no ':' after \"" + key + "\""), false;
      if (!r.value(value)) {
        return (message = "\"" + key + "\": a value must be a string, number, true or false"),
               false;
      }
      // A repeated key keeps its last value.
      values[key] = value;
    } while (r.take(','));
    if (!r.take('}')) return (message = "the object does not end with '}'"), false;
  }
  r.space();
  if (r.at != text.size()) return (message = "text after the object"), false;
  return true;
}

}  // namespace normscan

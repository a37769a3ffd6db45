/*
 * Builds JSON text by appending to one string in the order of the calls. Each value passes through
 * separate(), which looks at a stack of flags, one per open container, to decide whether a comma
 * is due. A caller must pair every end call with its begin call, because the end pops the flag
 * that the begin pushed.
 */
#include "results/json.hpp"

#include <cmath>
#include <cstdio>

#include "numeric/format.hpp"
#include "results/utf8.hpp"

namespace normscan {

void JsonWriter::separate() {
  // The value after a key takes no comma, and the object's flag stays as the key left it: in
  // {"a":1,"b":2} the one comma is written for the key "b".
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) text_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::beginObject() {
  // The comma belongs to the enclosing container, so it is settled before the new container's flag
  // covers the old one.
  separate();
  text_ += '{';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  text_ += '}';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  separate();
  text_ += '[';
  first_.push_back(true);
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  text_ += ']';
  first_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  // The key goes out as a string value, which brings its comma and escapes; setting afterKey_ any
  // earlier would make the key itself use it up.
  value(name);
  text_ += ':';
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view s) {
  separate();
  text_ += '"';
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    const std::size_t length = utf8SequenceAt(s, i);
    if (length == 0) {
      // JSON text is UTF-8: a byte that is none becomes U+FFFD.
      text_ += kReplacementCharacter;
      ++i;
      continue;
    }
    if (length > 1) {
      text_ += s.substr(i, length);
    } else if (c == '"' || c == '\\') {
      text_ += '\\';
      text_ += c;
    } else if (c == '\n') {
      text_ += "\\n";
    } else if (c == '\t') {
      text_ += "\\t";
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      text_ += escape;
    } else {
      text_ += c;
    }
    i += length;
  }
  text_ += '"';
  return *this;
}

JsonWriter& JsonWriter::number(double x) {
  // null() calls separate() itself, so this test comes first; otherwise an array would get two
  // commas.
  if (!std::isfinite(x)) return null();
  separate();
  text_ += shortestText(x);
  return *this;
}

JsonWriter& JsonWriter::number(float x) {
  if (!std::isfinite(x)) return null();
  separate();
  text_ += shortestText(x);
  return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t x) {
  separate();
  text_ += std::to_string(x);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool x) {
  separate();
  text_ += x ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  separate();
  text_ += "null";
  return *this;
}

JsonWriter& JsonWriter::strings(const std::vector<std::string>& texts) {
  beginArray();
  for (const std::string& s : texts) value(s);
  return endArray();
}

}  // namespace normscan

/*
 * Both functions share one pass that cuts the text first and escapes it after, so the length limit
 * counts bytes of the input and the escaped result can be longer.
 */
#include "table/quote.hpp"

namespace normscan {

namespace {

std::string escaped(std::string_view text, bool inQuotes) {
  bool cut = false;
  if (text.size() > kQuotedLength) {
    // text[end] is the first byte left out. With a two-byte character at bytes 39 and 40, text[40]
    // continues it, so end steps back to 39 and the whole character goes.
    std::size_t end = kQuotedLength;
    // Back to the start of a UTF-8 character (a byte 10xxxxxx continues one).
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    text = text.substr(0, end);
    cut = true;
  }
  std::string out = inQuotes ? "\"" : "";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += inQuotes ? "\\\"" : "\"";
        break;
      case '\\':
        out += inQuotes ? "\\\\" : "\\";
        break;
      default:
        // Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable; 0x1B becomes \x1B.
        if (byte < 0x20u || byte == 0x7Fu) {
          const char* digits = "0123456789ABCDEF";
          out += "\\x";
          out += digits[byte >> 4];
          out += digits[byte & 15u];
        } else {
          out += c;
        }
    }
  }
  if (cut) out += "...";
  if (inQuotes) out += '"';
  return out;
}

}  // namespace

std::string quote(std::string_view text) { return escaped(text, true); }

std::string oneLine(std::string_view text) { return escaped(text, false); }

}  // namespace normscan

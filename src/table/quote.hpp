// Text from a file as it appears in a message: in double quotes, on one
// line, and short. A cell or a name can hold line feeds, tabs and other
// control characters (inside quotes) and can be any length; a message is one
// line of a terminal.
#pragma once

#include <string>
#include <string_view>

namespace normscan {

// The longest text a message quotes whole; longer text is cut to its
// first kQuotedLength bytes (never inside a UTF-8 character) and "...".
constexpr std::size_t kQuotedLength = 40;

// text in double quotes: \n, \r and \t escaped so, other bytes below 0x20
// and 0x7F as \xNN, a double quote and a backslash as \" and \\.
std::string quote(std::string_view text);

// text as quote() writes it but without the quotes (and with quotes and
// backslashes as they are): for a name in running text.
std::string oneLine(std::string_view text);

}  // namespace normscan

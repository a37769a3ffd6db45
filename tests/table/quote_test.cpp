// Text from a file in a message: one line, short, quoted.
#include "table/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace normscan {
namespace {

TEST(Quote, ControlCharactersEscapedAndLongTextCut) {
  struct Case {
    std::string text;
    std::string quoted;
    std::string inText;
  };
  const std::string forty(40, 'a');
  const Case cases[] = {
      {"GAPDH", "\"GAPDH\"", "GAPDH"},
      {"", "\"\"", ""},
      {"a\nb\r\tc", "\"a\\nb\\r\\tc\"", "a\\nb\\r\\tc"},
      {std::string("\x01\x1F\x7F", 3) + std::string(1, '\0'), "\"\\x01\\x1F\\x7F\\x00\"",
       "\\x01\\x1F\\x7F\\x00"},
      {"miR \"a\" C:\\x", "\"miR \\\"a\\\" C:\\\\x\"", "miR \"a\" C:\\x"},
      {forty, "\"" + forty + "\"", forty},
      {forty + "b", "\"" + forty + "...\"", forty + "..."},
      // Never inside a UTF-8 character: the two bytes of "é" at 40 and 41.
      {std::string(39, 'a') + "\xC3\xA9z", "\"" + std::string(39, 'a') + "...\"",
       std::string(39, 'a') + "..."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quote(c.text), c.quoted);
    EXPECT_EQ(oneLine(c.text), c.inText);
  }
}

}  // namespace
}  // namespace normscan

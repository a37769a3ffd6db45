// What every message of a reader must be: one line of a terminal, short,
// whatever the cells and names it quotes hold.
#pragma once

#include <string_view>

#include "check.hpp"

namespace normscan::fuzz {

// Long enough for a message with two quoted cells of control characters,
// each escaped to four bytes a byte.
constexpr std::size_t kLongestMessage = 500;

inline bool isOneShortLine(std::string_view message) {
  if (message.size() > kLongestMessage) return false;
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20u || byte == 0x7Fu) return false;
  }
  return true;
}

}  // namespace normscan::fuzz

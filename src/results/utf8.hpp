// UTF-8 as the outputs need it: gene names come from files as bytes, and a
// name may hold bytes that are no UTF-8 (a sheet saved as Latin-1, a cut
// file). The writers of text for programs and people take the well-formed
// sequences as they are and replace or escape the rest.
#pragma once

#include <cstddef>
#include <string_view>

namespace normscan {

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), or 0
// where the byte there starts none: a stray continuation byte, an overlong
// form, a surrogate, a code point above U+10FFFF or a cut sequence.
inline std::size_t utf8SequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong three-byte forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong four-byte forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// U+FFFD REPLACEMENT CHARACTER, what a byte that is no UTF-8 becomes.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace normscan

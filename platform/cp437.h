// Code page 437 as the PC shows it, in UTF-8, including the symbols at
// 01h-1Fh and 7Fh.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::cp437 {

// The glyph of a code; 00h shows as a blank.
std::string_view ToUtf8(uint8_t code);
// The code of a Unicode character, or -1 when code page 437 has none.
int FromUnicode(char32_t character);

}  // namespace platform::cp437

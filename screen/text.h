// Text layout and the text utilities. Pure functions on counted strings of
// at most 255 characters; nothing is allocated.
#pragma once

#include <cstdint>

#include "formats/counted_string.h"

namespace screen {

uint8_t LowerChar(uint8_t character);
uint8_t UpperChar(uint8_t character);  // a..z to A..Z, nothing else
formats::Text RepeatChar(uint8_t character, uint8_t count);
formats::Text PadRight(formats::Text text, uint8_t width);
formats::Text CenterText(const formats::Text& text, uint8_t width);
void TrimLeft(formats::Text& text);
void TrimRight(formats::Text& text);
formats::Text CapitalizeWords(formats::Text text);

// The number in decimal digits, without leading zeros ("0" for 0).
formats::Text NumberText(uint32_t value);
// How both programs report a runtime fault: "Runtime error #", the fault
// number, " at " and the fault location, both in decimal.
formats::Text RuntimeErrorLine(uint16_t number, uint16_t location);

}  // namespace screen

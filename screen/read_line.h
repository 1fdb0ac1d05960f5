// One-line input editor over the console.
#pragma once

#include <cstdint>

#include "formats/counted_string.h"

namespace screen {

// value points at a counted string's length byte; capacity is its size.
void ReadLine(uint8_t column, uint8_t row, uint8_t* value, uint16_t capacity,
              uint8_t background, uint8_t foreground, uint8_t caseMode,
              uint8_t maximumLength, uint8_t echoCharacter,
              uint8_t fillCharacter);

template <int Capacity>
void ReadLine(uint8_t column, uint8_t row,
              formats::CountedString<Capacity>& value, uint8_t background,
              uint8_t foreground, uint8_t caseMode, uint8_t maximumLength,
              uint8_t echoCharacter, uint8_t fillCharacter) {
  ReadLine(column, row, &value.length, Capacity, background, foreground,
           caseMode, maximumLength, echoCharacter, fillCharacter);
}

}  // namespace screen

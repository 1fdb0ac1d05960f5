// The one-line input editor. It draws through the console, not into video
// memory, so the console's cursor marks where the next character goes.
#include "screen/read_line.h"

#include <string_view>

#include "platform/console.h"
#include "screen/text.h"

namespace screen {

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kExtended = 0;
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kFirstPrintable = 32;
constexpr uint8_t kLastPrintable = 126;

uint8_t Fold(uint8_t character, uint8_t caseMode) {
  switch (caseMode) {
    case 1:
      return UpperChar(character);
    case 2:
      return LowerChar(character);
    default:
      return character;
  }
}

void CursorLeft() {
  platform::console::PlaceCursor(
      static_cast<uint8_t>(platform::console::CursorColumn() - 1),
      platform::console::CursorRow());
}

}  // namespace

void ReadLine(uint8_t column, uint8_t row, uint8_t* value, uint16_t capacity,
              uint8_t background, uint8_t foreground, uint8_t caseMode,
              uint8_t maximumLength, uint8_t echoCharacter,
              uint8_t fillCharacter) {
  namespace console = platform::console;
  uint8_t& length = value[0];
  uint8_t* chars = value + 1;

  console::PlaceCursor(column, row);
  console::SetForeground(foreground);
  console::SetBackground(background);
  console::Write(View(RepeatChar(fillCharacter, maximumLength)));
  // A length byte beyond the capacity counts as the capacity from the
  // start: the field never shows, walks back over or stores what the string
  // cannot hold.
  if (length > capacity) length = static_cast<uint8_t>(capacity);
  console::PlaceCursor(column, row);
  // The whole value, also a part beyond the field's width.
  console::Write(
      std::string_view(reinterpret_cast<const char*>(chars), length));

  uint8_t counter = length;
  uint8_t key = 0;
  do {
    while (!console::KeyPressed()) {
    }
    key = console::ReadKey();
    if (key == kExtended) {
      // The scan code of a cursor or function key; the key does nothing.
      console::ReadKey();
      continue;
    }
    if (key == kBackspace) {
      if (counter > 0) {
        length = static_cast<uint8_t>(counter - 1);
        CursorLeft();
        console::WriteChar(fillCharacter);
        CursorLeft();
        --counter;
      }
    } else if (key >= kFirstPrintable && key <= kLastPrintable &&
               counter < maximumLength) {
      ++counter;
      const uint8_t folded = Fold(key, caseMode);
      // Appending never grows the value past its capacity.
      if (counter <= capacity) {
        chars[counter - 1] = folded;
        length = counter;
      }
      console::WriteChar(echoCharacter == kBlank ? folded : echoCharacter);
    }
  } while (key != kEnter);
}

}  // namespace screen

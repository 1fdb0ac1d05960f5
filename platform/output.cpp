// The standard output device. The cursor and the text attribute it writes
// with are the process's console record, which the console sets.
#include "platform/output.h"

#include <string>

#include "platform/backend.h"
#include "platform/cp437.h"
#include "platform/internal.h"

namespace platform::output {
namespace {

// Turns bytes into two-byte screen cells, character then attribute. Put interprets control
// characters and advances the cursor kept in the shared console record, while NextRow steps down
// or scrolls. WriteLine goes through Put on a terminal; otherwise it sends UTF-8 to the back end
// and leaves the cursor alone.
constexpr uint8_t kBlank = ' ';

internal::ConsoleState& State() { return internal::Process().console; }

void Scroll() {
  uint8_t* screen = internal::ConsoleBuffer();
  constexpr int kRowBytes = video::kColumns * 2;
  // Ascending order matters: the ranges overlap, and each byte must be read before it is
  // overwritten.
  for (int i = 0; i < video::kScreenBytes - kRowBytes; ++i) {
    screen[i] = screen[i + kRowBytes];
  }
  Fill(screen + video::kScreenBytes - kRowBytes, video::kColumns,
       State().attribute);
}

void NextRow() {
  internal::ConsoleState& state = State();
  if (state.row < video::kRows) {
    ++state.row;
  } else {
    Scroll();
  }
}

}  // namespace

void Fill(uint8_t* cells, int count, uint8_t attribute) {
  for (int i = 0; i < count; ++i) {
    cells[2 * i] = kBlank;
    cells[2 * i + 1] = attribute;
  }
}

void Put(uint8_t character) {
  internal::ConsoleState& state = State();
  switch (character) {
    case '\r':
      state.column = 1;
      return;
    case '\n':
      NextRow();
      return;
    case '\b':
      // Moves without erasing, and stops at column 1.
      if (state.column > 1) --state.column;
      return;
    case '\a':
      return;
    default:
      break;
  }
  // Positions count from 1, so row 2, column 1 lies kColumns * 2 bytes in.
  uint8_t* cell = internal::ConsoleBuffer() +
                  ((state.row - 1) * video::kColumns + state.column - 1) * 2;
  cell[0] = character;
  cell[1] = state.attribute;
  // Wrapping is immediate: filling the last cell of the bottom row scrolls at once.
  if (state.column < video::kColumns) {
    ++state.column;
  } else {
    state.column = 1;
    NextRow();
  }
}

void WriteLine(std::string_view text) {
  if (backend::StandardOutputIsTerminal()) {
    for (char c : text) Put(static_cast<uint8_t>(c));
    // Needed because '\n' keeps the column.
    Put('\r');
    Put('\n');
    backend::Flush(false);
    return;
  }
  std::string plain;
  plain.reserve(text.size() * 3 + 1);
  for (char c : text) plain += cp437::ToUtf8(static_cast<uint8_t>(c));
  plain += '\n';
  backend::WritePlain(plain);
}

}  // namespace platform::output

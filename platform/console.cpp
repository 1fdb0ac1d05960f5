// The console over video memory and the back end's keyboard, speaker and
// clock. Output goes into the current mode's buffer at the cursor; the back
// end shows that buffer, so every operation gives it a chance to do so.
#include "platform/console.h"

#include "platform/backend.h"
#include "platform/internal.h"
#include "platform/output.h"
#include "platform/runtime.h"

namespace platform::console {
namespace {

constexpr int16_t kBreakCode = 255;
constexpr int kCtrlC = 0x03;

internal::ConsoleState& State() { return internal::Process().console; }

// A break ends the program only until its termination chain has begun: the
// handlers that then run wait and read keys without being cut short, and
// the process ends as they say.
bool BreakActive() {
  return !runtime::Terminating() && backend::BreakPending();
}

[[noreturn]] void EndByBreak() { runtime::EndProgram(kBreakCode); }

}  // namespace

void Setup() {
  internal::ConsoleState& state = State();
  state = {};
  backend::StartConsole();
  state.startupAttribute = backend::StartupAttribute() & 0x7F;
  state.attribute = state.startupAttribute;
  output::Fill(internal::ConsoleBuffer(), video::kColumns * video::kRows, 0x07);
  state.column = 1;
  state.row = 1;
  // No frame yet: the program has not set its cursor, and a frame now would
  // show the terminal's own until the first frame after the hide is due.
}

uint8_t StartupAttribute() { return State().startupAttribute; }
uint8_t TextAttribute() { return State().attribute; }

void SetTextAttribute(uint8_t attribute) {
  internal::ConsoleState& state = State();
  state.attribute = attribute & 0x7F;
  backend::Flush(false);
}

void SetForeground(uint8_t colour) {
  SetTextAttribute(
      static_cast<uint8_t>((State().attribute & 0x70) | (colour & 0x0F)));
}

void SetBackground(uint8_t colour) {
  SetTextAttribute(static_cast<uint8_t>(((colour & 0x07) << 4) |
                                        (State().attribute & 0x0F)));
}

void NormalColours() { SetTextAttribute(State().startupAttribute); }

void ClearScreen() {
  internal::ConsoleState& state = State();
  output::Fill(internal::ConsoleBuffer(), video::kColumns * video::kRows,
               state.attribute);
  state.column = 1;
  state.row = 1;
  backend::ScreenCleared();
  backend::Flush(false);
}

void PlaceCursor(uint8_t column, uint8_t row) {
  internal::ConsoleState& state = State();
  // As on the PC, a place off the screen leaves the cursor where it is.
  if (column >= 1 && column <= video::kColumns && row >= 1 &&
      row <= video::kRows) {
    state.column = column;
    state.row = row;
  }
  backend::Flush(false);
}

uint8_t CursorColumn() { return State().column; }
uint8_t CursorRow() { return State().row; }

void WriteChar(uint8_t character) {
  output::Put(character);
  backend::Flush(false);
}

void Write(std::string_view text) {
  for (char c : text) output::Put(static_cast<uint8_t>(c));
  backend::Flush(false);
}

void WriteLine(std::string_view text) { output::WriteLine(text); }

bool StandardOutputIsTerminal() { return backend::StandardOutputIsTerminal(); }
void ShowNoScreen() { backend::ShowNoScreen(); }
void WriteUtf8(std::string_view text) { backend::WritePlain(text); }
bool KeyboardIsTerminal() { return backend::KeyboardIsTerminal(); }

bool KeyPressed() {
  internal::ConsoleState& state = State();
  backend::WantKeys();
  backend::Flush(true);
  if (backend::BreakPending() || state.pendingKey >= 0) return true;
  state.pendingKey = backend::NextKeyByte(true);
  return state.pendingKey >= 0 || backend::BreakPending();
}

uint8_t ReadKey() {
  internal::ConsoleState& state = State();
  backend::WantKeys();
  backend::Flush(true);
  if (BreakActive()) EndByBreak();
  int key = state.pendingKey;
  state.pendingKey = -1;
  while (key < 0) {
    key = backend::NextKeyByte(true);
    if (key >= 0 || !backend::BreakPending()) continue;
    if (!runtime::Terminating()) EndByBreak();
    // A handler must not wait for keys from a terminal that may be gone:
    // the break reads as the code Ctrl+C types.
    key = kCtrlC;
  }
  return static_cast<uint8_t>(key);
}

void Sound(uint16_t hertz) {
  backend::ToneOn(hertz);
  backend::Flush(false);
}

void NoSound() {
  backend::ToneOff();
  backend::Flush(false);
}

void Delay(uint16_t milliseconds) {
  backend::Flush(true);
  if (BreakActive()) EndByBreak();
  const uint64_t until = backend::NowMilliseconds() + milliseconds;
  backend::Sleep(milliseconds);
  if (BreakActive()) EndByBreak();
  // A back end cuts a wait short when a break comes, so that it is acted on
  // at once; a handler's wait is not to be acted on, so it runs its course.
  for (uint64_t now = backend::NowMilliseconds(); now < until;
       now = backend::NowMilliseconds()) {
    backend::Sleep(static_cast<uint16_t>(until - now));
  }
}

}  // namespace platform::console

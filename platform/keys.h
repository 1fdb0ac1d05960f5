// Turns the bytes a terminal sends into PC key codes: escape sequences of
// the terminal's terminfo entry and the common xterm, VT220, rxvt and Linux
// console forms, with their Shift, Ctrl and Alt forms as the PC's keyboard
// read gives them, UTF-8 into code page 437, a lone Esc after a quiet time.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::keys {

// A quiet time long enough that an arrow key split over two packets of a
// slow SSH link is not taken for Esc.
constexpr uint64_t kLoneEscapeMs = 250;

struct Decoder {
  uint8_t pending[64];
  int count;
  uint64_t lastByteMs;
  bool dropCharacter;  // the pending UTF-8 character came with Alt
};

struct Output {
  uint8_t bytes[8];  // PC key bytes: a character, or 0 and a scan code
  int count;
  bool breakKey;  // Ctrl+C
};

// Reads the key strings of the terminal named by TERM, once; without one
// only the built-in forms are known.
void LoadTerminalKeys();
// One key string of the terminal's own entry and the scan code of the
// extended key it stands for; such strings win over the built-in forms.
// LoadTerminalKeys forgets the earlier ones and adds the entry's this way.
void AddTerminalKey(std::string_view sequence, uint8_t scanCode);
void ForgetTerminalKeys();
void Reset(Decoder& decoder);
// One byte from the terminal; gives the key bytes it completes.
Output Feed(Decoder& decoder, uint8_t byte, uint64_t nowMs);
// No byte came: once the quiet time has passed a lone Esc comes out, and an
// unfinished sequence is dropped.
Output Idle(Decoder& decoder, uint64_t nowMs);
// When Idle next has something to do: the end of the quiet time behind an
// unfinished sequence, or kNothingDue. A reader that waits for bytes need
// not wake before then.
constexpr uint64_t kNothingDue = UINT64_MAX;
uint64_t IdleDueMs(const Decoder& decoder);

}  // namespace platform::keys

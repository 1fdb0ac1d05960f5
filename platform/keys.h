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

// The key strings of the terminal's own entry, each with the scan code of
// the extended key it stands for; they win over the built-in forms.
struct TerminalKey {
  uint8_t bytes[24];
  uint8_t length;
  uint8_t scanCode;
};
struct TerminalKeys {
  TerminalKey keys[48];
  int count;
};

// Where the decoder stands between two bytes.
enum class Mode : uint8_t {
  kGround,          // nothing pending
  kEscape,          // Esc, or Esc and Esc: Alt with whatever comes next
  kCsi,             // Esc [ and its parameters so far
  kSs3,             // Esc O and what follows it so far
  kUtf8,            // the first bytes of a UTF-8 character
  kTerminalString,  // Esc and bytes that begin one of the terminal's strings
};

struct Decoder {
  Mode mode;
  // The bytes of the unfinished sequence or character, from its Esc or its
  // lead byte on; an Esc in front of that Esc is alt.
  uint8_t pending[64];
  int count;
  bool alt;
  bool overlong;       // a sequence longer than pending: swallowed to its end
  bool dropCharacter;  // the pending UTF-8 character came with Alt
  uint64_t lastByteMs;
  TerminalKeys terminalKeys;
};

struct Output {
  uint8_t bytes[8];  // PC key bytes: a character, or 0 and a scan code
  int count;
  bool breakKey;  // Ctrl+C
};

// One key string of the terminal's own entry and the scan code of the
// extended key it stands for. Only strings of two bytes or more that begin
// with Esc are taken.
void AddTerminalKey(TerminalKeys& keys, std::string_view sequence,
                    uint8_t scanCode);
// A fresh decoder: nothing pending and only the built-in forms known.
void Reset(Decoder& decoder);
// Forgets what is pending, as after the terminal was away; the terminal's
// key strings stay known.
void ForgetPending(Decoder& decoder);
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

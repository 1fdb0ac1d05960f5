// The scan codes of the PC keyboard read: the byte that follows a 0 for an
// extended key, for the keys and the combinations with Shift, Ctrl and Alt
// that the programs and the key decoder know. One table for the decoder,
// the host's terminal key strings, the editor and the tests.
#pragma once

#include <cstdint>

namespace platform::scan {

// The function keys. With Shift, Ctrl or Alt, F1 to F10 come in blocks of
// ten from their F1 on; F11 and F12 each come as a pair.
constexpr uint8_t kF1 = 0x3B;
constexpr uint8_t kF2 = 0x3C;
constexpr uint8_t kF3 = 0x3D;
constexpr uint8_t kF4 = 0x3E;
constexpr uint8_t kF5 = 0x3F;
constexpr uint8_t kF6 = 0x40;
constexpr uint8_t kF7 = 0x41;
constexpr uint8_t kF8 = 0x42;
constexpr uint8_t kF9 = 0x43;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kF11 = 0x85;
constexpr uint8_t kF12 = 0x86;
constexpr uint8_t kShiftF1 = 0x54;
constexpr uint8_t kCtrlF1 = 0x5E;
constexpr uint8_t kAltF1 = 0x68;
constexpr uint8_t kShiftF11 = 0x87;
constexpr uint8_t kShiftF12 = 0x88;
constexpr uint8_t kCtrlF11 = 0x89;
constexpr uint8_t kCtrlF12 = 0x8A;
constexpr uint8_t kAltF11 = 0x8B;
constexpr uint8_t kAltF12 = 0x8C;

// The cursor keys and the editing keys above them.
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPageUp = 0x49;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPageDown = 0x51;
constexpr uint8_t kInsert = 0x52;
constexpr uint8_t kDelete = 0x53;
// Ctrl with them, where the read has a code.
constexpr uint8_t kCtrlLeft = 0x73;
constexpr uint8_t kCtrlRight = 0x74;
constexpr uint8_t kCtrlEnd = 0x75;
constexpr uint8_t kCtrlPageDown = 0x76;
constexpr uint8_t kCtrlHome = 0x77;
constexpr uint8_t kCtrlPageUp = 0x84;

constexpr uint8_t kShiftTab = 0x0F;
constexpr uint8_t kCtrl2 = 0x03;  // Ctrl+2, Ctrl+@: the NUL character

// Alt with the digit row: 1 to 9, then 0, minus and equals.
constexpr uint8_t kAlt1 = 0x78;
constexpr uint8_t kAlt0 = 0x81;
constexpr uint8_t kAltMinus = 0x82;
constexpr uint8_t kAltEquals = 0x83;

// Alt with the letters A to Z: the scan codes of their keys.
constexpr uint8_t kAltLetters[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
constexpr uint8_t AltLetter(char letter) {
  return kAltLetters[(letter | 0x20) - 'a'];
}

}  // namespace platform::scan

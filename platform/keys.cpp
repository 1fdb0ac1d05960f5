// The key decoder. A terminal sends most keys as one byte, but the cursor
// and function keys as escape sequences whose exact form depends on the
// terminal and its modes, a key with Shift, Ctrl or Alt as such a sequence
// with a modifier, Alt with a key as Esc in front of it, and characters
// beyond ASCII as UTF-8. The decoder keeps the bytes of an unfinished
// sequence and hands out PC key codes once a sequence is complete: what the
// PC's keyboard read gives for that key and those modifiers, or nothing
// where the PC has no code for the combination. The terminal's key strings
// are loaded by the host back end, which knows the terminal database; the
// decoder itself needs nothing but the bytes and the time they came.
#include "platform/keys.h"

#include <cstring>

#include "platform/cp437.h"
#include "platform/scan_codes.h"

namespace platform::keys {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kEnter = 0x0D;
constexpr uint8_t kDel = 0x7F;

// The keys that come as sequences.
enum Key : uint8_t {
  kNoKey,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kHome,
  kUp,
  kPageUp,
  kLeft,
  kRight,
  kEnd,
  kDown,
  kPageDown,
  kInsert,
  kDelete,
  kBackTab,  // Shift+Tab
  kKeyCount
};

// What the BIOS keyboard read gives for each key, alone and with Shift,
// Ctrl or Alt: the scan code that follows a 0, or 0 where that read has no
// code (Ctrl+Up, Alt+Home and the like come only from the extended read of
// later keyboards, which a DOS program's key read does not use). F11 and
// F12 come with their codes, as the PC gives them to programs that read
// them. Shift leaves the cursor keys as they are.
struct Codes {
  uint8_t plain, shift, ctrl, alt;
};
// F1 to F10 alone and with Shift, Ctrl or Alt: each a block of ten codes.
constexpr Codes FunctionKey(int n) {
  return {static_cast<uint8_t>(scan::kF1 + n),
          static_cast<uint8_t>(scan::kShiftF1 + n),
          static_cast<uint8_t>(scan::kCtrlF1 + n),
          static_cast<uint8_t>(scan::kAltF1 + n)};
}
constexpr Codes kCodes[kKeyCount] = {
    {0, 0, 0, 0},  // no key
    FunctionKey(0),
    FunctionKey(1),
    FunctionKey(2),
    FunctionKey(3),
    FunctionKey(4),
    FunctionKey(5),
    FunctionKey(6),
    FunctionKey(7),
    FunctionKey(8),
    FunctionKey(9),
    {scan::kF11, scan::kShiftF11, scan::kCtrlF11, scan::kAltF11},
    {scan::kF12, scan::kShiftF12, scan::kCtrlF12, scan::kAltF12},
    {scan::kHome, scan::kHome, scan::kCtrlHome, 0},
    {scan::kUp, scan::kUp, 0, 0},
    {scan::kPageUp, scan::kPageUp, scan::kCtrlPageUp, 0},
    {scan::kLeft, scan::kLeft, scan::kCtrlLeft, 0},
    {scan::kRight, scan::kRight, scan::kCtrlRight, 0},
    {scan::kEnd, scan::kEnd, scan::kCtrlEnd, 0},
    {scan::kDown, scan::kDown, 0, 0},
    {scan::kPageDown, scan::kPageDown, scan::kCtrlPageDown, 0},
    {scan::kInsert, scan::kInsert, 0, 0},
    {scan::kDelete, scan::kDelete, 0, 0},
    {scan::kShiftTab, scan::kShiftTab, 0, 0},
};

// Modifiers. A terminal's modifier parameter is 1 plus these bits, with
// Meta (8) counted as Alt. When several are held the PC's read takes Alt
// first, then Ctrl, then Shift.
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;

int ModifiersOf(int parameter) {
  if (parameter <= 1) return 0;
  const int bits = parameter - 1;
  int modifiers = bits & (kShift | kAlt | kCtrl);
  if (bits & 8) modifiers |= kAlt;
  return modifiers;
}

uint8_t CodeOf(Key key, int modifiers) {
  const Codes& codes = kCodes[key];
  if (modifiers & kAlt) return codes.alt;
  if (modifiers & kCtrl) return codes.ctrl;
  if (modifiers & kShift) return codes.shift;
  return codes.plain;
}

Key KeyOfScanCode(uint8_t scanCode) {
  for (int k = kF1; k < kKeyCount; ++k) {
    if (kCodes[k].plain == scanCode) return static_cast<Key>(k);
  }
  return kNoKey;
}

struct TerminalKey {
  uint8_t bytes[24];
  uint8_t length;
  uint8_t scanCode;
};

constexpr int kMaxTerminalKeys = 48;

struct State {
  TerminalKey keys[kMaxTerminalKeys];
  int count;
};
State state;

bool IsLetter(uint32_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

void Emit(Output& out, uint8_t byte) {
  if (out.count < static_cast<int>(sizeof out.bytes)) {
    out.bytes[out.count++] = byte;
  }
}

void EmitExtended(Output& out, uint8_t scanCode) {
  Emit(out, 0);
  Emit(out, scanCode);
}

void EmitKey(Output& out, Key key, int modifiers) {
  const uint8_t code = CodeOf(key, modifiers);
  if (code != 0) EmitExtended(out, code);
}

// Alt with a character key: the letters give their scan codes, the digit
// row, minus and equals the codes 78h-83h, Alt+Space a blank; the PC's read
// has no code for Alt with any other key, Enter, Tab and Backspace included.
void EmitAlt(Output& out, uint32_t c) {
  if (IsLetter(c)) {
    EmitExtended(out, scan::AltLetter(static_cast<char>(c)));
  } else if (c >= '1' && c <= '9') {
    EmitExtended(out, static_cast<uint8_t>(scan::kAlt1 + (c - '1')));
  } else if (c == '0') {
    EmitExtended(out, scan::kAlt0);
  } else if (c == '-') {
    EmitExtended(out, scan::kAltMinus);
  } else if (c == '=') {
    EmitExtended(out, scan::kAltEquals);
  } else if (c == ' ') {
    Emit(out, ' ');
  } else if (c == kCtrlC) {
    // Ctrl+C behind an Esc is still a break: it is never lost.
    out.breakKey = true;
  }
}

// Ctrl with a character key, as the PC gives it: the control codes of the
// letters and of [ \ ] 6 -, Ctrl+2 as the extended code 03h, Ctrl+Enter
// 0Ah, Ctrl+Backspace 7Fh; nothing for the rest.
void EmitCtrl(Output& out, uint32_t c) {
  if (IsLetter(c)) {
    const uint8_t code = static_cast<uint8_t>(c & 0x1F);
    if (code == kCtrlC) {
      out.breakKey = true;
    } else {
      Emit(out, code);
    }
    return;
  }
  switch (c) {
    case '[':
    case kEsc:
      Emit(out, 0x1B);
      return;
    case '\\':
      Emit(out, 0x1C);
      return;
    case ']':
      Emit(out, 0x1D);
      return;
    case '6':
    case '^':
      Emit(out, 0x1E);
      return;
    case '-':
    case '_':
      Emit(out, 0x1F);
      return;
    case '2':
    case '@':
      EmitExtended(out, scan::kCtrl2);
      return;
    case ' ':
      Emit(out, ' ');
      return;
    case kEnter:
      Emit(out, 0x0A);
      return;
    case kBackspace:
    case kDel:
      Emit(out, 0x7F);
      return;
    default:
      return;
  }
}

// One byte that stands for itself, outside any sequence.
void EmitSingle(Output& out, uint8_t b) {
  switch (b) {
    case kCtrlC:
      out.breakKey = true;
      return;
    case kDel:
    case kBackspace:
      Emit(out, kBackspace);
      return;
    case '\n':
    case '\r':
      Emit(out, kEnter);
      return;
    case 0x00:
      return;  // would read as the lead of an extended key
    default:
      Emit(out, b);
      return;
  }
}

// A character in code page 437. The symbols of 01h-1Fh and 7Fh are control
// keys on a PC keyboard; typed as characters they would act as Enter,
// Backspace or a break.
void EmitUnicode(Output& out, char32_t c) {
  const int code = cp437::FromUnicode(c);
  if (code >= 0x20 && code != 0x7F) Emit(out, static_cast<uint8_t>(code));
}

// A key of xterm's modifyOtherKeys forms, CSI 27;m;c~ and CSI c;m u: the
// character c with the modifiers.
void EmitOtherKey(Output& out, uint32_t c, int modifiers) {
  if (modifiers & kAlt) {
    EmitAlt(out, c);
  } else if (modifiers & kCtrl) {
    EmitCtrl(out, c);
  } else if (c == kTab && (modifiers & kShift)) {
    EmitKey(out, kBackTab, 0);
  } else if (c == kEsc) {
    Emit(out, kEsc);
  } else if (c < 0x80) {
    EmitSingle(out, static_cast<uint8_t>(c));
  } else {
    EmitUnicode(out, c);
  }
}

bool LookUpTerminal(const uint8_t* bytes, int length, int modifiers,
                    Output& out) {
  for (int i = 0; i < state.count; ++i) {
    const TerminalKey& key = state.keys[i];
    if (key.length == length && std::memcmp(key.bytes, bytes, length) == 0) {
      if (modifiers == 0) {
        EmitExtended(out, key.scanCode);
      } else {
        EmitKey(out, KeyOfScanCode(key.scanCode), modifiers);
      }
      return true;
    }
  }
  return false;
}

bool PrefixOfTerminalKey(const uint8_t* bytes, int length) {
  for (int i = 0; i < state.count; ++i) {
    const TerminalKey& key = state.keys[i];
    if (key.length > length && std::memcmp(key.bytes, bytes, length) == 0) {
      return true;
    }
  }
  return false;
}

// The keys of the CSI n~ form (VT220, xterm, rxvt, the Linux console). The
// codes 25 to 34 are what rxvt and the Linux console send for Shift with F3
// to F10 (their Shift+F1 and Shift+F2 send F11's and F12's codes).
struct TildeKey {
  uint8_t number;
  Key key;
  int modifiers;
};
constexpr TildeKey kTildeKeys[] = {
    {1, kHome, 0},     {2, kInsert, 0},   {3, kDelete, 0},   {4, kEnd, 0},
    {5, kPageUp, 0},   {6, kPageDown, 0}, {7, kHome, 0},     {8, kEnd, 0},
    {11, kF1, 0},      {12, kF2, 0},      {13, kF3, 0},      {14, kF4, 0},
    {15, kF5, 0},      {17, kF6, 0},      {18, kF7, 0},      {19, kF8, 0},
    {20, kF9, 0},      {21, kF10, 0},     {23, kF11, 0},     {24, kF12, 0},
    {25, kF3, kShift}, {26, kF4, kShift}, {28, kF5, kShift}, {29, kF6, kShift},
    {31, kF7, kShift}, {32, kF8, kShift}, {33, kF9, kShift}, {34, kF10, kShift},
};

// The keys of the CSI X and SS3 X forms, by their final byte.
Key LetterKey(uint8_t final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
      return kF1;
    case 'Q':
      return kF2;
    case 'R':
      return kF3;
    case 'S':
      return kF4;
    case 'Z':
      return kBackTab;
    default:
      return kNoKey;
  }
}

constexpr int kMaxParameters = 4;
constexpr int kParameterCap = 100000;

// A complete CSI or SS3 sequence, Esc included; alt says an Esc came in
// front of it. Emits the key it stands for, or nothing.
void DecodeSequence(const uint8_t* p, int n, int alt, Output& out) {
  const bool csi = p[1] == '[';
  const uint8_t final = p[n - 1];
  // The Linux console's F1-F5: CSI [ and a letter.
  if (csi && p[2] == '[') {
    if (n == 4 && final >= 'A' && final <= 'E') {
      EmitKey(out, static_cast<Key>(kF1 + (final - 'A')), alt);
    }
    return;
  }
  // Plain numbers only: private markers and intermediates make reports and
  // other replies, which are no keys. A part after a colon is a detail the
  // keys here do without.
  int parameters[kMaxParameters] = {};
  int count = 0;
  bool inDetail = false;
  for (int i = 2; i < n - 1; ++i) {
    const uint8_t b = p[i];
    if (b >= '0' && b <= '9') {
      if (count == 0) count = 1;
      if (!inDetail && count <= kMaxParameters) {
        int& value = parameters[count - 1];
        value = value >= kParameterCap ? value : value * 10 + (b - '0');
      }
    } else if (b == ';') {
      count = count == 0 ? 2 : count + 1;
      inDetail = false;
    } else if (b == ':') {
      if (count == 0) count = 1;
      inDetail = true;
    } else {
      return;
    }
  }
  auto parameter = [&](int i) {
    return i < count && i < kMaxParameters ? parameters[i] : 0;
  };

  switch (final) {
    case '~':
    case '$':
    case '^':
    case '@': {
      if (!csi || count == 0) return;
      const int number = parameter(0);
      if (final == '~' && number == 27 && count >= 3) {
        EmitOtherKey(out, static_cast<uint32_t>(parameter(2)),
                     ModifiersOf(parameter(1)) | alt);
        return;
      }
      int modifiers = alt;
      if (final == '~') modifiers |= ModifiersOf(parameter(1));
      if (final == '$') modifiers |= kShift;  // rxvt's Shift
      if (final == '^') modifiers |= kCtrl;   // rxvt's Ctrl
      if (final == '@') modifiers |= kCtrl | kShift;
      for (const TildeKey& k : kTildeKeys) {
        if (k.number == number) {
          EmitKey(out, k.key, modifiers | k.modifiers);
          return;
        }
      }
      return;
    }
    case 'u':
      if (csi && count >= 1) {
        EmitOtherKey(out, static_cast<uint32_t>(parameter(0)),
                     ModifiersOf(parameter(1)) | alt);
      }
      return;
    case 'M':
      // Enter on the keypad in application mode.
      if (!csi && count == 0 && alt == 0) Emit(out, kEnter);
      return;
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      // rxvt: Shift with an arrow as CSI a-d, Ctrl with one as SS3 a-d.
      if (count == 0) {
        constexpr Key kArrows[] = {kUp, kDown, kRight, kLeft};
        EmitKey(out, kArrows[final - 'a'], alt | (csi ? kShift : kCtrl));
      }
      return;
    default: {
      const Key key = LetterKey(final);
      if (key == kNoKey || (key == kBackTab && !csi)) return;
      // CSI 1;mX, and SS3 mX of older terminals.
      const int modifier = count >= 2 ? parameter(1) : parameter(0);
      EmitKey(out, key, ModifiersOf(modifier) | alt);
      return;
    }
  }
}

enum class Shape { kIncomplete, kComplete, kBroken };

// Classifies a CSI or SS3 sequence after its last byte came; kBroken means
// that byte cannot belong to it.
Shape Classify(const uint8_t* p, int n) {
  const uint8_t last = p[n - 1];
  const bool final = last >= 0x40 && last <= 0x7E;
  if (p[1] == 'O') {
    if (n == 2) return Shape::kIncomplete;
    if (final) return Shape::kComplete;
    return last >= 0x30 && last <= 0x3F ? Shape::kIncomplete : Shape::kBroken;
  }
  // CSI. The Linux console's F1-F5 are CSI [ and one letter.
  if (n == 2) return Shape::kIncomplete;
  if (p[2] == '[') {
    if (n == 3) return Shape::kIncomplete;
    return final ? Shape::kComplete : Shape::kBroken;
  }
  if (final) return Shape::kComplete;
  // rxvt ends Shift with a key of the CSI n~ form with $ in place of ~.
  if (last == '$' && n > 3 && p[n - 2] >= '0' && p[n - 2] <= '9') {
    return Shape::kComplete;
  }
  return last >= 0x20 && last <= 0x3F ? Shape::kIncomplete : Shape::kBroken;
}

int Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void Start(Decoder& d, uint8_t b, Output& out) {
  d.dropCharacter = false;
  if (b == kEsc) {
    d.pending[0] = b;
    d.count = 1;
  } else if (b < 0x80) {
    EmitSingle(out, b);
  } else if (Utf8Length(b) != 0) {
    d.pending[0] = b;
    d.count = 1;
  }
}

// Esc and one byte that starts nothing longer: Alt with that key. Alt with
// a character beyond ASCII has no code; its other bytes are dropped too.
void AltByte(Decoder& d, uint8_t b, Output& out) {
  d.count = 0;
  if (b >= 0x80) {
    if (Utf8Length(b) != 0) {
      d.pending[0] = b;
      d.count = 1;
      d.dropCharacter = true;
    }
    return;
  }
  EmitAlt(out, b);
}

// The pending bytes begin with Esc; the last one has just come.
void EscapeByte(Decoder& d, uint8_t b, Output& out) {
  for (;;) {
    // Esc in front of Esc: Alt with whatever key the second one begins.
    const int alt = d.count >= 2 && d.pending[1] == kEsc ? kAlt : 0;
    const uint8_t* body = d.pending + (alt ? 1 : 0);
    const int n = d.count - (alt ? 1 : 0);
    if (n == 1) return;
    if (LookUpTerminal(body, n, alt, out)) {
      d.count = 0;
      return;
    }
    if (PrefixOfTerminalKey(body, n)) return;
    if (body[1] != '[' && body[1] != 'O') {
      if (n > 2) {
        // Begun as one of the terminal's own strings, and it is not one
        // after all: Esc and a key were Alt with the key, the rest is
        // dropped and the last byte starts anew.
        if (n == 3 && !alt) EmitAlt(out, body[1]);
        d.count = 0;
        Start(d, b, out);
        return;
      }
      if (!alt) {
        AltByte(d, body[1], out);
        return;
      }
      // Esc, Esc and a key that begins no sequence: the first Esc was the
      // Esc key, the rest is Alt with that key.
      Emit(out, kEsc);
      d.pending[1] = body[1];
      d.count = 2;
      continue;
    }
    switch (Classify(body, n)) {
      case Shape::kIncomplete:
        return;
      case Shape::kComplete:
        DecodeSequence(body, n, alt, out);
        d.count = 0;
        return;
      case Shape::kBroken:
        // Esc O and a byte that no sequence has: Alt+O, then that byte.
        if (n == 3 && body[1] == 'O' && !alt) EmitAlt(out, 'O');
        d.count = 0;
        Start(d, b, out);
        return;
    }
  }
}

void Utf8Byte(Decoder& d, uint8_t b, Output& out) {
  if (b < 0x80 || b > 0xBF) {
    d.count = 0;
    Start(d, b, out);
    return;
  }
  d.pending[d.count++] = b;
  const int length = Utf8Length(d.pending[0]);
  if (d.count < length) return;
  d.count = 0;
  char32_t c = d.pending[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) c = (c << 6) | (d.pending[i] & 0x3F);
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool drop = d.dropCharacter;
  d.dropCharacter = false;
  if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return;  // an overlong or impossible encoding
  }
  if (!drop) EmitUnicode(out, c);
}

bool QuietSince(const Decoder& d, uint64_t nowMs) {
  return nowMs >= d.lastByteMs && nowMs - d.lastByteMs >= kLoneEscapeMs;
}

// What is pending after the quiet time: a lone Esc is the Esc key, two are
// two; Esc and one byte (ESC O, or the start of a string of the terminal's
// own) are Alt with that key; anything else unfinished is dropped.
void Settle(Decoder& d, Output& out) {
  if (d.count > 0 && d.pending[0] == kEsc) {
    int first = 0;
    if (d.count >= 2 && d.pending[1] == kEsc) {
      Emit(out, kEsc);
      first = 1;
    }
    const int n = d.count - first;
    if (n == 1) {
      Emit(out, kEsc);
    } else if (n == 2) {
      EmitAlt(out, d.pending[first + 1]);
    }
  }
  d.count = 0;
  d.dropCharacter = false;
}

}  // namespace

void AddTerminalKey(std::string_view sequence, uint8_t scanCode) {
  // Single bytes are the keys' own (a terminal whose Left sends ^H still
  // has a Backspace), and the decoder holds only sequences that start with
  // Esc.
  // Ctrl+C is always the break, never a part of a key.
  if (sequence.size() < 2 || static_cast<uint8_t>(sequence[0]) != kEsc ||
      sequence.size() > sizeof(TerminalKey::bytes) ||
      sequence.find(static_cast<char>(kCtrlC)) != std::string_view::npos ||
      state.count == kMaxTerminalKeys) {
    return;
  }
  for (int i = 0; i < state.count; ++i) {
    const TerminalKey& key = state.keys[i];
    if (key.length == sequence.size() &&
        std::memcmp(key.bytes, sequence.data(), key.length) == 0) {
      return;
    }
  }
  TerminalKey& key = state.keys[state.count++];
  std::memcpy(key.bytes, sequence.data(), sequence.size());
  key.length = static_cast<uint8_t>(sequence.size());
  key.scanCode = scanCode;
}

void ForgetTerminalKeys() { state = {}; }

void Reset(Decoder& decoder) { decoder = {}; }

Output Feed(Decoder& decoder, uint8_t byte, uint64_t nowMs) {
  Output out{};
  if (decoder.count > 0 && QuietSince(decoder, nowMs)) Settle(decoder, out);
  decoder.lastByteMs = nowMs;
  if (decoder.count == 0) {
    Start(decoder, byte, out);
  } else if (decoder.pending[0] == kEsc) {
    if (decoder.count == static_cast<int>(sizeof decoder.pending)) {
      // Far longer than any key: keep swallowing until its final byte,
      // under a private marker that no key string carries.
      decoder.pending[1] = '[';
      decoder.pending[2] = '?';
      decoder.count = 3;
    }
    decoder.pending[decoder.count++] = byte;
    EscapeByte(decoder, byte, out);
  } else {
    Utf8Byte(decoder, byte, out);
  }
  return out;
}

Output Idle(Decoder& decoder, uint64_t nowMs) {
  Output out{};
  if (decoder.count > 0 && QuietSince(decoder, nowMs)) Settle(decoder, out);
  return out;
}

uint64_t IdleDueMs(const Decoder& decoder) {
  return decoder.count > 0 ? decoder.lastByteMs + kLoneEscapeMs : kNothingDue;
}

}  // namespace platform::keys

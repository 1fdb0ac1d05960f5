// The key decoder. A terminal sends most keys as one byte, but the cursor
// and function keys as escape sequences whose exact form depends on the
// terminal and its modes, a key with Shift, Ctrl or Alt as such a sequence
// with a modifier, Alt with a key as Esc in front of it, and characters
// beyond ASCII as UTF-8. The decoder is a small machine: its mode says what
// the bytes pending so far begin (an Esc, a CSI or SS3 sequence, a UTF-8
// character, one of the terminal's own key strings), each byte moves it on,
// and a byte that cannot continue what is pending starts anew from ground.
// A finished sequence is parsed into its parameters and final byte and
// handed out as the PC key code it stands for: what the PC's keyboard read
// gives for that key and those modifiers, or nothing where the PC has no
// code for the combination. The terminal's key strings are the decoder's
// own table, filled by the host back end, which knows the terminal
// database; the decoder needs nothing else but the bytes and the time they
// came.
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

// A finished CSI or SS3 sequence, parsed: its introducer, its numeric
// parameters and its final byte.
struct Sequence {
  bool csi;           // Esc [, else Esc O
  bool linuxConsole;  // CSI [ and a letter: the Linux console's F1-F5
  // Nothing but digits, semicolons and colons between introducer and final
  // byte: private markers and intermediates make reports and other
  // replies, which are no keys.
  bool plain;
  int length;  // in bytes, Esc included
  int parameters[kMaxParameters];
  int count;  // parameters present, also those beyond kMaxParameters
  uint8_t final;

  int Parameter(int i) const {
    return i < count && i < kMaxParameters ? parameters[i] : 0;
  }
};

// A part after a colon is a detail the keys here do without.
Sequence Parse(const uint8_t* p, int n) {
  Sequence s{};
  s.csi = p[1] == '[';
  s.final = p[n - 1];
  s.length = n;
  if (s.csi && p[2] == '[') {
    s.linuxConsole = true;
    return s;
  }
  bool inDetail = false;
  for (int i = 2; i < n - 1; ++i) {
    const uint8_t b = p[i];
    if (b >= '0' && b <= '9') {
      if (s.count == 0) s.count = 1;
      if (!inDetail && s.count <= kMaxParameters) {
        int& value = s.parameters[s.count - 1];
        value = value >= kParameterCap ? value : value * 10 + (b - '0');
      }
    } else if (b == ';') {
      s.count = s.count == 0 ? 2 : s.count + 1;
      inDetail = false;
    } else if (b == ':') {
      if (s.count == 0) s.count = 1;
      inDetail = true;
    } else {
      return s;
    }
  }
  s.plain = true;
  return s;
}

// Emits the key a finished sequence stands for, or nothing; alt says an
// Esc came in front of it.
void Decode(const Sequence& s, int alt, Output& out) {
  if (s.linuxConsole) {
    if (s.length == 4 && s.final >= 'A' && s.final <= 'E') {
      EmitKey(out, static_cast<Key>(kF1 + (s.final - 'A')), alt);
    }
    return;
  }
  if (!s.plain) return;
  switch (s.final) {
    case '~':
    case '$':
    case '^':
    case '@': {
      if (!s.csi || s.count == 0) return;
      const int number = s.Parameter(0);
      if (s.final == '~' && number == 27 && s.count >= 3) {
        EmitOtherKey(out, static_cast<uint32_t>(s.Parameter(2)),
                     ModifiersOf(s.Parameter(1)) | alt);
        return;
      }
      int modifiers = alt;
      if (s.final == '~') modifiers |= ModifiersOf(s.Parameter(1));
      if (s.final == '$') modifiers |= kShift;  // rxvt's Shift
      if (s.final == '^') modifiers |= kCtrl;   // rxvt's Ctrl
      if (s.final == '@') modifiers |= kCtrl | kShift;
      for (const TildeKey& k : kTildeKeys) {
        if (k.number == number) {
          EmitKey(out, k.key, modifiers | k.modifiers);
          return;
        }
      }
      return;
    }
    case 'u':
      if (s.csi && s.count >= 1) {
        EmitOtherKey(out, static_cast<uint32_t>(s.Parameter(0)),
                     ModifiersOf(s.Parameter(1)) | alt);
      }
      return;
    case 'M':
      // Enter on the keypad in application mode.
      if (!s.csi && s.count == 0 && alt == 0) Emit(out, kEnter);
      return;
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      // rxvt: Shift with an arrow as CSI a-d, Ctrl with one as SS3 a-d.
      if (s.count == 0) {
        constexpr Key kArrows[] = {kUp, kDown, kRight, kLeft};
        EmitKey(out, kArrows[s.final - 'a'], alt | (s.csi ? kShift : kCtrl));
      }
      return;
    default: {
      const Key key = LetterKey(s.final);
      if (key == kNoKey || (key == kBackTab && !s.csi)) return;
      // CSI 1;mX, and SS3 mX of older terminals.
      const int modifier = s.count >= 2 ? s.Parameter(1) : s.Parameter(0);
      EmitKey(out, key, ModifiersOf(modifier) | alt);
      return;
    }
  }
}

bool IsFinal(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

enum class Shape { kIncomplete, kComplete, kBroken };

// A CSI sequence after its last byte came; kBroken means that byte cannot
// belong to it.
Shape CsiShape(const uint8_t* p, int n) {
  const uint8_t last = p[n - 1];
  if (n == 2) return Shape::kIncomplete;
  // The Linux console's F1-F5 are CSI [ and one letter.
  if (p[2] == '[') {
    if (n == 3) return Shape::kIncomplete;
    return IsFinal(last) ? Shape::kComplete : Shape::kBroken;
  }
  if (IsFinal(last)) return Shape::kComplete;
  // rxvt ends Shift with a key of the CSI n~ form with $ in place of ~.
  if (last == '$' && n > 3 && p[n - 2] >= '0' && p[n - 2] <= '9') {
    return Shape::kComplete;
  }
  return last >= 0x20 && last <= 0x3F ? Shape::kIncomplete : Shape::kBroken;
}

Shape Ss3Shape(const uint8_t* p, int n) {
  const uint8_t last = p[n - 1];
  if (n == 2) return Shape::kIncomplete;
  if (IsFinal(last)) return Shape::kComplete;
  return last >= 0x30 && last <= 0x3F ? Shape::kIncomplete : Shape::kBroken;
}

int Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

void Begin(Decoder& d, Mode mode, uint8_t b) {
  d.mode = mode;
  d.pending[0] = b;
  d.count = 1;
}

// Back to ground: nothing pending.
void Finish(Decoder& d) {
  d.mode = Mode::kGround;
  d.count = 0;
  d.alt = false;
  d.overlong = false;
  d.dropCharacter = false;
}

// Keeps a byte of the pending sequence; one far longer than any key is no
// longer kept, only swallowed to its end.
void Append(Decoder& d, uint8_t b) {
  if (d.count < static_cast<int>(sizeof d.pending)) {
    d.pending[d.count++] = b;
  } else {
    d.overlong = true;
  }
}

int AltOf(const Decoder& d) { return d.alt ? kAlt : 0; }

// The pending bytes against the terminal's own key strings: one of them
// whole is its key, with Alt when an Esc came in front.
enum class Match { kNone, kKey, kPrefix };
Match MatchTerminal(Decoder& d, Output& out) {
  const TerminalKeys& table = d.terminalKeys;
  bool prefix = false;
  for (int i = 0; i < table.count; ++i) {
    const TerminalKey& key = table.keys[i];
    if (key.length < d.count ||
        std::memcmp(key.bytes, d.pending, d.count) != 0) {
      continue;
    }
    if (key.length > d.count) {
      prefix = true;
      continue;
    }
    if (d.alt) {
      EmitKey(out, KeyOfScanCode(key.scanCode), kAlt);
    } else {
      EmitExtended(out, key.scanCode);
    }
    Finish(d);
    return Match::kKey;
  }
  return prefix ? Match::kPrefix : Match::kNone;
}

// Esc and one byte that starts nothing longer: Alt with that key. Alt with
// a character beyond ASCII has no code; its other bytes are dropped too.
void AltByte(Decoder& d, uint8_t b, Output& out) {
  Finish(d);
  if (b < 0x80) {
    EmitAlt(out, b);
  } else if (Utf8Length(b) != 0) {
    Begin(d, Mode::kUtf8, b);
    d.dropCharacter = true;
  }
}

// Each mode takes the next byte, or gives it back (false) when the byte
// cannot continue what is pending; it then starts anew from ground.

void GroundByte(Decoder& d, uint8_t b, Output& out) {
  if (b == kEsc) {
    Begin(d, Mode::kEscape, b);
  } else if (b < 0x80) {
    EmitSingle(out, b);
  } else if (Utf8Length(b) != 0) {
    Begin(d, Mode::kUtf8, b);
  }
}

bool EscapeByte(Decoder& d, uint8_t b, Output& out) {
  if (b == kEsc && !d.alt) {
    d.alt = true;  // Esc in front of Esc: Alt with what the second begins
    return true;
  }
  Append(d, b);
  const Match match = MatchTerminal(d, out);
  if (match == Match::kKey) return true;
  if (b == '[') {
    d.mode = Mode::kCsi;
  } else if (b == 'O') {
    d.mode = Mode::kSs3;
  } else if (match == Match::kPrefix) {
    d.mode = Mode::kTerminalString;
  } else if (!d.alt) {
    AltByte(d, b, out);
  } else {
    // Esc, Esc and a key that begins no sequence: the first Esc was the
    // Esc key, the rest is Alt with that key.
    Emit(out, kEsc);
    if (b == kEsc) {
      d.count = 1;
    } else {
      AltByte(d, b, out);
    }
  }
  return true;
}

bool SequenceByte(Decoder& d, uint8_t b, Output& out) {
  const bool csi = d.mode == Mode::kCsi;
  Append(d, b);
  if (d.overlong) {
    // Swallowed whole, up to its final byte.
    if (IsFinal(b)) {
      Finish(d);
      return true;
    }
    if (b >= (csi ? 0x20 : 0x30) && b <= 0x3F) return true;
    Finish(d);
    return false;
  }
  switch (MatchTerminal(d, out)) {
    case Match::kKey:
    case Match::kPrefix:
      return true;
    case Match::kNone:
      break;
  }
  switch (csi ? CsiShape(d.pending, d.count) : Ss3Shape(d.pending, d.count)) {
    case Shape::kIncomplete:
      return true;
    case Shape::kComplete:
      Decode(Parse(d.pending, d.count), AltOf(d), out);
      Finish(d);
      return true;
    case Shape::kBroken:
      // Esc O and a byte that no sequence has: Alt+O, then that byte.
      if (!csi && d.count == 3 && !d.alt) EmitAlt(out, 'O');
      Finish(d);
      return false;
  }
  return true;
}

bool TerminalStringByte(Decoder& d, uint8_t b, Output& out) {
  Append(d, b);
  if (MatchTerminal(d, out) != Match::kNone) return true;
  // Begun as one of the terminal's own strings, and it is not one after
  // all: Esc and a key were Alt with the key, the rest is dropped.
  if (d.count == 3 && !d.alt) EmitAlt(out, d.pending[1]);
  Finish(d);
  return false;
}

bool Utf8Byte(Decoder& d, uint8_t b, Output& out) {
  if (b < 0x80 || b > 0xBF) {
    Finish(d);
    return false;
  }
  Append(d, b);
  const int length = Utf8Length(d.pending[0]);
  if (d.count < length) return true;
  char32_t c = d.pending[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) c = (c << 6) | (d.pending[i] & 0x3F);
  const bool drop = d.dropCharacter;
  Finish(d);
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return true;  // an overlong or impossible encoding
  }
  if (!drop) EmitUnicode(out, c);
  return true;
}

bool QuietSince(const Decoder& d, uint64_t nowMs) {
  return nowMs >= d.lastByteMs && nowMs - d.lastByteMs >= kLoneEscapeMs;
}

// What is pending after the quiet time: a lone Esc is the Esc key, two are
// two; Esc and one byte (ESC O, or the start of a string of the terminal's
// own) are Alt with that key; anything else unfinished is dropped.
void Settle(Decoder& d, Output& out) {
  if (d.mode != Mode::kUtf8 && d.mode != Mode::kGround) {
    if (d.alt) Emit(out, kEsc);
    if (d.count == 1) {
      Emit(out, kEsc);
    } else if (d.count == 2 && !d.overlong) {
      EmitAlt(out, d.pending[1]);
    }
  }
  Finish(d);
}

}  // namespace

void AddTerminalKey(TerminalKeys& table, std::string_view sequence,
                    uint8_t scanCode) {
  // Single bytes are the keys' own (a terminal whose Left sends ^H still
  // has a Backspace), and the decoder holds only sequences that start with
  // Esc.
  // Ctrl+C is always the break, never a part of a key.
  constexpr int kMaxTerminalKeys = sizeof table.keys / sizeof table.keys[0];
  if (sequence.size() < 2 || static_cast<uint8_t>(sequence[0]) != kEsc ||
      sequence.size() > sizeof(TerminalKey::bytes) ||
      sequence.find(static_cast<char>(kCtrlC)) != std::string_view::npos ||
      table.count == kMaxTerminalKeys) {
    return;
  }
  for (int i = 0; i < table.count; ++i) {
    const TerminalKey& key = table.keys[i];
    if (key.length == sequence.size() &&
        std::memcmp(key.bytes, sequence.data(), key.length) == 0) {
      return;
    }
  }
  TerminalKey& key = table.keys[table.count++];
  std::memcpy(key.bytes, sequence.data(), sequence.size());
  key.length = static_cast<uint8_t>(sequence.size());
  key.scanCode = scanCode;
}

void Reset(Decoder& decoder) { decoder = {}; }

void ForgetPending(Decoder& decoder) {
  Finish(decoder);
  decoder.lastByteMs = 0;
}

Output Feed(Decoder& decoder, uint8_t byte, uint64_t nowMs) {
  Output out{};
  if (decoder.mode != Mode::kGround && QuietSince(decoder, nowMs)) {
    Settle(decoder, out);
  }
  decoder.lastByteMs = nowMs;
  bool taken = false;
  switch (decoder.mode) {
    case Mode::kGround:
      break;
    case Mode::kEscape:
      taken = EscapeByte(decoder, byte, out);
      break;
    case Mode::kCsi:
    case Mode::kSs3:
      taken = SequenceByte(decoder, byte, out);
      break;
    case Mode::kUtf8:
      taken = Utf8Byte(decoder, byte, out);
      break;
    case Mode::kTerminalString:
      taken = TerminalStringByte(decoder, byte, out);
      break;
  }
  if (!taken) GroundByte(decoder, byte, out);
  return out;
}

Output Idle(Decoder& decoder, uint64_t nowMs) {
  Output out{};
  if (decoder.mode != Mode::kGround && QuietSince(decoder, nowMs)) {
    Settle(decoder, out);
  }
  return out;
}

uint64_t IdleDueMs(const Decoder& decoder) {
  return decoder.mode != Mode::kGround ? decoder.lastByteMs + kLoneEscapeMs
                                       : kNothingDue;
}

}  // namespace platform::keys

// The key decoder. A terminal sends most keys as one byte, but the cursor
// and function keys as escape sequences whose exact form depends on the
// terminal and its modes, and characters beyond ASCII as UTF-8. The decoder
// keeps the bytes of an unfinished sequence and hands out PC key codes once
// a sequence is complete. The terminal's key strings are loaded by the host
// back end, which knows the terminal database; the decoder itself needs
// nothing but the bytes and the time they came.
#include "platform/keys.h"

#include <cstring>

#include "platform/cp437.h"

namespace platform::keys {
namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kEnter = 0x0D;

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

// The forms of xterm (normal and application cursor modes), VT220, rxvt and
// the Linux console. Modifier forms such as CSI 1;5A are brought back to
// these before the look-up.
struct BuiltIn {
  const char* sequence;
  uint8_t scanCode;  // 0: the key is the character below
  uint8_t character;
};
constexpr BuiltIn kBuiltIn[] = {
    {"\x1b[A", 0x48, 0},
    {"\x1b[B", 0x50, 0},
    {"\x1b[C", 0x4D, 0},
    {"\x1b[D", 0x4B, 0},
    {"\x1b[H", 0x47, 0},
    {"\x1b[F", 0x4F, 0},
    {"\x1bOA", 0x48, 0},
    {"\x1bOB", 0x50, 0},
    {"\x1bOC", 0x4D, 0},
    {"\x1bOD", 0x4B, 0},
    {"\x1bOH", 0x47, 0},
    {"\x1bOF", 0x4F, 0},
    {"\x1bOM", 0, kEnter},  // Enter on the keypad in application mode
    {"\x1b[1~", 0x47, 0},
    {"\x1b[2~", 0x52, 0},
    {"\x1b[3~", 0x53, 0},
    {"\x1b[4~", 0x4F, 0},
    {"\x1b[5~", 0x49, 0},
    {"\x1b[6~", 0x51, 0},
    {"\x1b[7~", 0x47, 0},
    {"\x1b[8~", 0x4F, 0},
    {"\x1b[11~", 0x3B, 0},
    {"\x1b[12~", 0x3C, 0},
    {"\x1b[13~", 0x3D, 0},
    {"\x1b[14~", 0x3E, 0},
    {"\x1b[15~", 0x3F, 0},
    {"\x1b[17~", 0x40, 0},
    {"\x1b[18~", 0x41, 0},
    {"\x1b[19~", 0x42, 0},
    {"\x1b[20~", 0x43, 0},
    {"\x1b[21~", 0x44, 0},
    {"\x1b[23~", 0x85, 0},
    {"\x1b[24~", 0x86, 0},
    {"\x1bOP", 0x3B, 0},
    {"\x1bOQ", 0x3C, 0},
    {"\x1bOR", 0x3D, 0},
    {"\x1bOS", 0x3E, 0},
    // F1-F4 with a modifier come as CSI 1;2P and so on.
    {"\x1b[P", 0x3B, 0},
    {"\x1b[Q", 0x3C, 0},
    {"\x1b[R", 0x3D, 0},
    {"\x1b[S", 0x3E, 0},
    {"\x1b[[A", 0x3B, 0},
    {"\x1b[[B", 0x3C, 0},
    {"\x1b[[C", 0x3D, 0},
    {"\x1b[[D", 0x3E, 0},
    {"\x1b[[E", 0x3F, 0},
};

// The scan codes of the letter keys, A to Z, as Alt gives them.
constexpr uint8_t kLetterScanCodes[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

bool IsLetter(uint8_t b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

uint8_t LetterScanCode(uint8_t b) { return kLetterScanCodes[(b | 0x20) - 'a']; }

void Emit(Output& out, uint8_t byte) {
  if (out.count < static_cast<int>(sizeof out.bytes)) {
    out.bytes[out.count++] = byte;
  }
}

void EmitExtended(Output& out, uint8_t scanCode) {
  Emit(out, 0);
  Emit(out, scanCode);
}

bool Equal(const uint8_t* a, int length, const char* b) {
  return static_cast<int>(std::strlen(b)) == length &&
         std::memcmp(a, b, length) == 0;
}

// The built-in look-up: the scan code, or the character, or nothing.
bool LookUpBuiltIn(const uint8_t* bytes, int length, Output& out) {
  for (const BuiltIn& key : kBuiltIn) {
    if (!Equal(bytes, length, key.sequence)) continue;
    if (key.scanCode != 0) {
      EmitExtended(out, key.scanCode);
    } else {
      Emit(out, key.character);
    }
    return true;
  }
  return false;
}

bool LookUpTerminal(const uint8_t* bytes, int length, Output& out) {
  for (int i = 0; i < state.count; ++i) {
    const TerminalKey& key = state.keys[i];
    if (key.length == length && std::memcmp(key.bytes, bytes, length) == 0) {
      EmitExtended(out, key.scanCode);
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

// CSI n;m~ becomes CSI n~ and CSI 1;mX (or SS3 mX) becomes CSI X: the
// modifiers are dropped, the key stays. Gives false when the parameters are
// not plain numbers, as in the private forms, which are no keys.
bool StripModifiers(const uint8_t* bytes, int length, uint8_t* plain,
                    int& plainLength) {
  const uint8_t final = bytes[length - 1];
  int firstEnd = 2;
  bool more = false;
  for (int i = 2; i < length - 1; ++i) {
    const uint8_t b = bytes[i];
    if (b == ';') {
      more = true;
    } else if (b < '0' || b > '9') {
      return false;
    } else if (!more) {
      firstEnd = i + 1;
    }
  }
  plain[0] = bytes[0];
  plain[1] = bytes[1];
  plainLength = 2;
  if (final == '~') {
    for (int i = 2; i < firstEnd; ++i) plain[plainLength++] = bytes[i];
  }
  plain[plainLength++] = final;
  return true;
}

void LookUpComplete(const uint8_t* bytes, int length, Output& out) {
  if (LookUpTerminal(bytes, length, out)) return;
  if (LookUpBuiltIn(bytes, length, out)) return;
  uint8_t plain[sizeof(Decoder::pending)];
  int plainLength = 0;
  if (!StripModifiers(bytes, length, plain, plainLength)) return;
  if (LookUpTerminal(plain, plainLength, out)) return;
  LookUpBuiltIn(plain, plainLength, out);
  // Nothing known: the sequence is swallowed.
}

enum class Shape { kIncomplete, kComplete, kBroken };

// Classifies an escape sequence after its last byte came; kBroken means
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
  return last >= 0x20 && last <= 0x3F ? Shape::kIncomplete : Shape::kBroken;
}

void Start(Decoder& d, uint8_t b, Output& out);

void EscapeByte(Decoder& d, uint8_t b, Output& out) {
  if (d.count == 1 && b != '[' && b != 'O') {
    d.pending[1] = b;
    if (LookUpTerminal(d.pending, 2, out)) {
      d.count = 0;
    } else if (PrefixOfTerminalKey(d.pending, 2)) {
      d.count = 2;  // a key string of the terminal's own form
    } else if (IsLetter(b)) {
      d.count = 0;
      EmitExtended(out, LetterScanCode(b));
    } else if (b == kEsc) {
      Emit(out, kEsc);  // the new Esc stays pending
    } else {
      d.count = 0;
      Emit(out, kEsc);
      Start(d, b, out);
    }
    return;
  }
  if (d.count >= 2 && d.pending[1] != '[' && d.pending[1] != 'O') {
    // Begun as one of the terminal's own strings, and it is not one after
    // all: Esc and a letter were Alt with the letter, the rest is dropped.
    d.pending[d.count] = b;
    if (LookUpTerminal(d.pending, d.count + 1, out)) {
      d.count = 0;
      return;
    }
    if (PrefixOfTerminalKey(d.pending, d.count + 1)) {
      ++d.count;
      return;
    }
    if (d.count == 2 && IsLetter(d.pending[1])) {
      EmitExtended(out, LetterScanCode(d.pending[1]));
    }
    d.count = 0;
    Start(d, b, out);
    return;
  }
  if (d.count == static_cast<int>(sizeof d.pending)) {
    // Far longer than any key: keep swallowing until its final byte, under a
    // private marker that no key string carries.
    d.pending[1] = '[';
    d.pending[2] = '?';
    d.count = 3;
  }
  d.pending[d.count++] = b;
  if (LookUpTerminal(d.pending, d.count, out)) {
    d.count = 0;
    return;
  }
  if (PrefixOfTerminalKey(d.pending, d.count)) return;
  switch (Classify(d.pending, d.count)) {
    case Shape::kIncomplete:
      return;
    case Shape::kComplete:
      LookUpComplete(d.pending, d.count, out);
      d.count = 0;
      return;
    case Shape::kBroken:
      d.count = 0;
      Start(d, b, out);
      return;
  }
}

int Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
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
  if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return;  // an overlong or impossible encoding
  }
  // The symbols of 01h-1Fh and 7Fh are control keys on a PC keyboard; typed
  // as characters they would act as Enter, Backspace or a break.
  const int code = cp437::FromUnicode(c);
  if (code >= 0x20 && code != 0x7F) Emit(out, static_cast<uint8_t>(code));
}

void Start(Decoder& d, uint8_t b, Output& out) {
  switch (b) {
    case kEsc:
      d.pending[0] = b;
      d.count = 1;
      return;
    case kCtrlC:
      out.breakKey = true;
      return;
    case 0x7F:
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
      break;
  }
  if (b < 0x80) {
    Emit(out, b);
  } else if (Utf8Length(b) != 0) {
    d.pending[0] = b;
    d.count = 1;
  }
}

bool QuietSince(const Decoder& d, uint64_t nowMs) {
  return nowMs >= d.lastByteMs && nowMs - d.lastByteMs >= kLoneEscapeMs;
}

// What is pending after the quiet time: a lone Esc is the Esc key, Esc and a
// letter (ESC O, or the start of a string of the terminal's own) are Alt with
// the letter; anything else unfinished is dropped.
void Settle(Decoder& d, Output& out) {
  if (d.count > 0 && d.pending[0] == kEsc) {
    if (d.count == 1) {
      Emit(out, kEsc);
    } else if (d.count == 2 && IsLetter(d.pending[1])) {
      EmitExtended(out, LetterScanCode(d.pending[1]));
    }
  }
  d.count = 0;
}

}  // namespace

void AddTerminalKey(std::string_view sequence, uint8_t scanCode) {
  // Single bytes are the keys' own (a terminal whose Left sends ^H still
  // has a Backspace), and the decoder holds only sequences that start with
  // Esc.
  if (sequence.size() < 2 || static_cast<uint8_t>(sequence[0]) != kEsc ||
      sequence.size() > sizeof(TerminalKey::bytes) ||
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

// Code page 437 as the PC's character generator draws it: the control codes
// 01h-1Fh and 7Fh show as symbols, 00h as a blank and FFh as a no-break space.
#include "platform/cp437.h"

#include <iconv.h>

#include <array>
#include <cstring>
#include <string>

namespace platform::cp437 {
namespace {

constexpr char16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct Encoded {
  char bytes[4];
  uint8_t length;
};

// Every glyph lies in the Basic Multilingual Plane: at most three bytes.
constexpr Encoded Encode(char16_t c) {
  Encoded e{};
  if (c < 0x80) {
    e.bytes[0] = static_cast<char>(c);
    e.length = 1;
  } else if (c < 0x800) {
    e.bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    e.bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    e.length = 2;
  } else {
    e.bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    e.bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    e.bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    e.length = 3;
  }
  return e;
}

constexpr std::array<Encoded, 256> MakeUtf8Table() {
  std::array<Encoded, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = Encode(kGlyphs[i]);
  return table;
}

constexpr std::array<Encoded, 256> kUtf8 = MakeUtf8Table();

// Stand-ins for the codes outside ASCII's printable range, by the look of
// the glyph: letters without their accents, frames of + - | =, shades of
// . : #, arrows of < > ^ v.
constexpr char kAsciiLow[] =  // 00h-1Fh
    " oo*****#o#**dd*"
    "><|!PS-|^v><L-^v";
constexpr char kAsciiDelete = '^';  // 7Fh, the house
constexpr char kAsciiHigh[] =       // 80h-FFh
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--//!<>"
    ".:#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#_||\""
    "asGpSsutFOOd8fen"
    "=+><||/~o..vn2# ";
static_assert(sizeof kAsciiLow == 33 && sizeof kAsciiHigh == 129);

struct Drawn {
  uint8_t code;
  char vt100;
};

// The glyphs the VT100 line-drawing set has: frames, shades, the block,
// and a few symbols. Its one shade is the checkerboard, so the light shade,
// which backgrounds are made of, is its dot: a shadow of the medium shade
// stays visible on such a background.
constexpr Drawn kLineDrawing[] = {
    {0xB3, 'x'}, {0xB4, 'u'}, {0xB5, 'u'}, {0xB6, 'u'}, {0xB7, 'k'},
    {0xB8, 'k'}, {0xB9, 'u'}, {0xBA, 'x'}, {0xBB, 'k'}, {0xBC, 'j'},
    {0xBD, 'j'}, {0xBE, 'j'}, {0xBF, 'k'}, {0xC0, 'm'}, {0xC1, 'v'},
    {0xC2, 'w'}, {0xC3, 't'}, {0xC4, 'q'}, {0xC5, 'n'}, {0xC6, 't'},
    {0xC7, 't'}, {0xC8, 'm'}, {0xC9, 'l'}, {0xCA, 'v'}, {0xCB, 'w'},
    {0xCC, 't'}, {0xCD, 'q'}, {0xCE, 'n'}, {0xCF, 'v'}, {0xD0, 'v'},
    {0xD1, 'w'}, {0xD2, 'w'}, {0xD3, 'm'}, {0xD4, 'm'}, {0xD5, 'l'},
    {0xD6, 'l'}, {0xD7, 'n'}, {0xD8, 'n'}, {0xD9, 'j'}, {0xDA, 'l'},
    {0xB0, '~'}, {0xB1, 'a'}, {0xB2, 'a'}, {0xDB, '0'}, {0x04, '`'},
    {0x07, '~'}, {0xF9, '~'}, {0xFA, '~'}, {0xF8, 'f'}, {0xF1, 'g'},
    {0xF3, 'y'}, {0xF2, 'z'}, {0xE3, '{'}, {0x9C, '}'}, {0x18, '-'},
    {0x19, '.'}, {0x1A, '+'}, {0x1B, ','},
};

// Frames, shades and blocks: drawn from the line-drawing set even where the
// character set has a glyph of its own, so that they join up.
bool FrameShadeOrBlock(uint8_t code) { return code >= 0xB0 && code <= 0xDF; }

bool IsUtf8(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return name == "utf8";
}

// A byte that a terminal shows as a character in any single-byte set:
// printable ASCII or 0A0h-0FFh, never a control.
bool Printable(uint8_t byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0;
}

// The terminal's own character for a VT100 line-drawing one, or 0.
uint8_t AlternateOf(std::string_view acsc, char vt100) {
  for (size_t i = 0; i + 1 < acsc.size(); i += 2) {
    if (acsc[i] != vt100) continue;
    const auto own = static_cast<uint8_t>(acsc[i + 1]);
    return Printable(own) ? own : 0;
  }
  return 0;
}

// The glyph as one byte of the character set, or 0 when the set has it only
// in more bytes, in a control's place, or not at all.
uint8_t SingleByteOf(iconv_t toSet, uint8_t code) {
  if (toSet == reinterpret_cast<iconv_t>(-1)) return 0;
  const std::string_view glyph = ToUtf8(code);
  char in[4];
  std::memcpy(in, glyph.data(), glyph.size());
  char out[8];
  char* inAt = in;
  char* outAt = out;
  size_t inLeft = glyph.size();
  size_t outLeft = sizeof out;
  iconv(toSet, nullptr, nullptr, nullptr, nullptr);
  if (iconv(toSet, &inAt, &inLeft, &outAt, &outLeft) != 0 ||
      iconv(toSet, nullptr, nullptr, &outAt, &outLeft) != 0) {
    return 0;
  }
  const auto byte = static_cast<uint8_t>(out[0]);
  return sizeof out - outLeft == 1 && byte >= 0xA0 ? byte : 0;
}

}  // namespace

std::string_view ToUtf8(uint8_t code) {
  return std::string_view(kUtf8[code].bytes, kUtf8[code].length);
}

int FromUnicode(char32_t character) {
  // From 01h on, so that a blank is 20h and never the 00h of the table.
  for (int code = 1; code < 256; ++code) {
    if (kGlyphs[code] == character) return code;
  }
  return -1;
}

char ToAscii(uint8_t code) {
  if (code < 0x20) return kAsciiLow[code];
  if (code < 0x7F) return static_cast<char>(code);
  if (code == 0x7F) return kAsciiDelete;
  return kAsciiHigh[code - 0x80];
}

char LineDrawing(uint8_t code) {
  for (const Drawn& d : kLineDrawing) {
    if (d.code == code) return d.vt100;
  }
  return 0;
}

void TerminalGlyphs(std::string_view codeset, std::string_view acsc,
                    TerminalGlyph (&glyphs)[256]) {
  if (IsUtf8(codeset)) {
    for (int code = 0; code < 256; ++code) {
      const std::string_view glyph = ToUtf8(static_cast<uint8_t>(code));
      glyphs[code] = {};
      std::memcpy(glyphs[code].bytes, glyph.data(), glyph.size());
      glyphs[code].length = static_cast<uint8_t>(glyph.size());
    }
    return;
  }
  const iconv_t toSet = iconv_open(std::string(codeset).c_str(), "UTF-8");
  for (int i = 0; i < 256; ++i) {
    const auto code = static_cast<uint8_t>(i);
    const char vt100 = LineDrawing(code);
    const uint8_t alternate = vt100 != 0 ? AlternateOf(acsc, vt100) : 0;
    TerminalGlyph& glyph = glyphs[i];
    glyph = {{' '}, 1, false};
    auto put = [&glyph](uint8_t byte, bool inAlternate) {
      glyph.bytes[0] = static_cast<char>(byte);
      glyph.alternate = inAlternate;
    };
    if (code >= 0x20 && code < 0x7F) {
      put(code, false);
    } else if (alternate != 0 && FrameShadeOrBlock(code)) {
      put(alternate, true);
    } else if (const uint8_t own = SingleByteOf(toSet, code); own != 0) {
      put(own, false);
    } else if (alternate != 0) {
      put(alternate, true);
    } else {
      put(static_cast<uint8_t>(ToAscii(code)), false);
    }
  }
  if (toSet != reinterpret_cast<iconv_t>(-1)) iconv_close(toSet);
}

}  // namespace platform::cp437

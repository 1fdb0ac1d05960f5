// The code page table against the system's own IBM437 converter, and the
// way back from Unicode.
#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace {

namespace cp437 = platform::cp437;

// The one code point of a UTF-8 glyph, or -1 when it is not exactly one.
int32_t DecodeOne(std::string_view utf8) {
  if (utf8.empty()) return -1;
  const auto lead = static_cast<uint8_t>(utf8[0]);
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (utf8.size() != length) return -1;
  int32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<uint8_t>(utf8[i]);
    if ((b & 0xC0) != 0x80) return -1;
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

TEST(Cp437, AgreesWithTheSystemConverterOnThePrintableCodes) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 here";
  for (int code = 0x20; code <= 0xFF; ++code) {
    if (code == 0x7F) continue;  // a control there, the house symbol here
    char in = static_cast<char>(code);
    char out[8] = {};
    char* inp = &in;
    char* outp = out;
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft),
              static_cast<size_t>(-1))
        << "code " << code;
    EXPECT_EQ(cp437::ToUtf8(static_cast<uint8_t>(code)),
              std::string(out, sizeof out - outLeft))
        << "code " << code;
  }
  iconv_close(cd);
}

// Every code has one glyph of its own, the control codes and 7Fh symbols
// rather than controls, so the way back gives the code again; 00h shows as
// a blank, whose code is 20h.
TEST(Cp437, EveryGlyphIsOneCharacterAndLeadsBackToItsCode) {
  EXPECT_EQ(cp437::ToUtf8(0x00), " ");
  for (int code = 0x01; code <= 0xFF; ++code) {
    const int32_t c = DecodeOne(cp437::ToUtf8(static_cast<uint8_t>(code)));
    ASSERT_GE(c, 0) << "code " << code;
    if (code < 0x20 || code == 0x7F) {
      EXPECT_GT(c, 0x7F) << "code " << code << " shows as a control";
    }
    EXPECT_EQ(cp437::FromUnicode(static_cast<char32_t>(c)), code)
        << "code " << code;
  }
  EXPECT_EQ(cp437::FromUnicode(U' '), 0x20);
  EXPECT_EQ(cp437::FromUnicode(U'\u263A'), 0x01);  // ☺
  EXPECT_EQ(cp437::FromUnicode(U'\u2302'), 0x7F);  // ⌂
  EXPECT_EQ(cp437::FromUnicode(U'\u00E9'), 0x82);  // é
  for (char32_t none : {U'\u20AC', U'\u00C0', U'\U0001F600', U'\0'}) {
    EXPECT_EQ(cp437::FromUnicode(none), -1) << static_cast<uint32_t>(none);
  }
}

// What each code becomes on a terminal whose character set is not UTF-8.
TEST(Cp437, TerminalGlyphsOutsideUtf8NeverSendAControlByte) {
  constexpr std::string_view kXterm =
      "``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~";
  struct Expect {
    uint8_t code;
    char byte;
    bool alternate;
  };
  struct Case {
    const char* what;
    const char* codeset;
    std::string_view acsc;
    std::vector<Expect> expect;
  };
  const Case cases[] = {
      {"ASCII with line drawing",
       "ANSI_X3.4-1968",
       kXterm,
       {{0xDA, 'l', true},
        {0xC9, 'l', true},
        {0xCD, 'q', true},
        {0xB0, '~', true},
        {0xB1, 'a', true},
        {0xF8, 'f', true},
        {0x82, 'e', false},
        {0x01, 'o', false},
        {0xDB, '#', false},
        {0x00, ' ', false},
        {'A', 'A', false}}},
      {"ASCII without line drawing",
       "ANSI_X3.4-1968",
       "",
       {{0xDA, '+', false},
        {0xCD, '=', false},
        {0xB1, ':', false},
        {0xF8, 'o', false}}},
      // Latin-1 has the degree sign and the accented letters, not frames.
      {"Latin-1",
       "ISO-8859-1",
       kXterm,
       {{0x82, '\xE9', false},
        {0xF8, '\xB0', false},
        {0xFF, '\xA0', false},
        {0xB0, '~', true},
        {0xC4, 'q', true},
        {0x01, 'o', false}}},
      // KOI8-R has its frames at 80h-9Fh, where they would be controls.
      {"KOI8-R", "KOI8-R", "", {{0xC4, '-', false}, {0xDA, '+', false}}},
      // The terminal's own characters for the VT100 ones; controls refused.
      {"own line drawing",
       "ANSI_X3.4-1968",
       "lXqY0E+\x10",
       {{0xDA, 'X', true},
        {0xC4, 'Y', true},
        {0xDB, 'E', true},
        {0x1A, '>', false}}},
      {"a set iconv does not know",
       "NO-SUCH-SET",
       kXterm,
       {{0x82, 'e', false}, {0xDA, 'l', true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cp437::TerminalGlyph glyphs[256];
    cp437::TerminalGlyphs(c.codeset, c.acsc, glyphs);
    for (int code = 0; code < 256; ++code) {
      const cp437::TerminalGlyph& g = glyphs[code];
      ASSERT_EQ(g.length, 1) << "code " << code;
      const auto byte = static_cast<uint8_t>(g.bytes[0]);
      EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0)
          << "code " << code << " sends " << int(byte);
    }
    for (const Expect& e : c.expect) {
      EXPECT_EQ(glyphs[e.code].bytes[0], e.byte) << "code " << int(e.code);
      EXPECT_EQ(glyphs[e.code].alternate, e.alternate)
          << "code " << int(e.code);
    }
  }
}

TEST(Cp437, TerminalGlyphsInUtf8AreThePcsAndStandInsArePlainAscii) {
  for (const char* codeset : {"UTF-8", "utf8"}) {
    cp437::TerminalGlyph glyphs[256];
    cp437::TerminalGlyphs(codeset, "lq", glyphs);
    for (int code = 0; code < 256; ++code) {
      const auto c = static_cast<uint8_t>(code);
      EXPECT_EQ(std::string_view(glyphs[code].bytes, glyphs[code].length),
                cp437::ToUtf8(c))
          << codeset << " code " << code;
      EXPECT_FALSE(glyphs[code].alternate);
    }
  }
  for (int code = 0; code < 256; ++code) {
    const char ascii = cp437::ToAscii(static_cast<uint8_t>(code));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "code " << code;
  }
}

}  // namespace

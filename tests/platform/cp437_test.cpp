// The code page table against the system's own IBM437 converter, and the
// way back from Unicode.
#include "platform/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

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

}  // namespace

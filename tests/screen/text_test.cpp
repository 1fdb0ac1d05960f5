// Text layout and the text utilities.
#include "screen/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using formats::MakeText;
using formats::View;

// The parentheses choose the count-and-character constructor; braces would ask for an initializer
// list of characters instead.
std::string Blanks(int n) { return std::string(n, ' '); }

// The bytes next to both letter ranges are in the table, 40h and 5Bh around A to Z, 60h and 7Bh
// around a to z, so a range check that is off by one shows up here.
TEST(TextTest, LowerAndUpperTouchOnlyAsciiLetters) {
  struct Case {
    uint8_t in, lower, upper;
  };
  const Case cases[] = {
      {'A', 'a', 'A'},    {'Z', 'z', 'Z'},    {'a', 'a', 'A'},
      {'z', 'z', 'Z'},    {0x40, 0x40, 0x40}, {0x5B, 0x5B, 0x5B},
      {0x60, 0x60, 0x60}, {0x7B, 0x7B, 0x7B}, {142, 142, 142},
      {0x84, 0x84, 0x84}, {0xC1, 0xC1, 0xC1}, {0xE1, 0xE1, 0xE1},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    // Widened to int because a uint8_t would be printed in the trace as a character.
    SCOPED_TRACE(int{c.in});
    EXPECT_EQ(screen::LowerChar(c.in), c.lower);
    EXPECT_EQ(screen::UpperChar(c.in), c.upper);
  }
}

TEST(TextTest, RepeatChar) {
  EXPECT_EQ(View(screen::RepeatChar(176, 0)), "");
  // 176 is B0h, so the byte that goes in is the byte repeated.
  EXPECT_EQ(View(screen::RepeatChar(176, 35)), std::string(35, '\xB0'));
  EXPECT_EQ(View(screen::RepeatChar('-', 255)), std::string(255, '-'));
}

// Blanks are added until the text is one longer than the width: 14 characters at width 36 get 23
// blanks, which makes 37. A text of just the width still gets its one blank, and one of 40
// characters at width 36 comes back as it was.
TEST(TextTest, PadRightGivesWidthPlusOne) {
  struct Case {
    std::string text;
    uint8_t width;
    std::string result;
  };
  const std::string fourteen = "Fix username :";
  const std::string forty(40, 'x');
  const Case cases[] = {
      {fourteen, 36, fourteen + Blanks(23)},
      {forty, 36, forty},
      {std::string(36, 'y'), 36, std::string(36, 'y') + " "},
      {"", 0, " "},
      {"ab", 1, "ab"},
      // Width 255 cannot be reached; the result stops at 255 characters.
      {"ab", 255, "ab" + Blanks(253)},
      {std::string(255, 'z'), 255, std::string(255, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(View(screen::PadRight(MakeText(c.text), c.width)), c.result);
  }
}

// The blanks left over are halved and the half goes on both sides, so an odd remainder gives a
// shorter result: 39 - 12 = 27 gives 13 on each side and 38 characters in all.
TEST(TextTest, CenterText) {
  struct Case {
    std::string text;
    uint8_t width;
    std::string result;
  };
  const std::string text34(34, 'c');
  const Case cases[] = {
      {"Initializing", 39, Blanks(13) + "Initializing" + Blanks(13)},
      {text34, 80, Blanks(23) + text34 + Blanks(23)},
      {"", 80, Blanks(80)},
      {"ab", 5, " ab "},  // the odd column is dropped
      {"abc", 3, "abc"},
      {"", 0, ""},
      // Wider than the screen: the text first, blanks up to the width.
      {"abc", 90, "abc" + Blanks(87)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + "/" + std::to_string(c.width));
    EXPECT_EQ(View(screen::CenterText(MakeText(c.text), c.width)), c.result);
  }
}

TEST(TextTest, TrimLeftAndTrimRight) {
  struct Case {
    std::string text, left, right;
  };
  const Case cases[] = {
      {"  a b  ", "a b  ", "  a b"},
      {"   ", "", ""},
      {"", "", ""},
      {"x", "x", "x"},
      {"\t x ", "\t x ", "\t x"},  // only blanks are trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    formats::Text left = MakeText(c.text);
    screen::TrimLeft(left);
    EXPECT_EQ(View(left), c.left);
    // The trims work in place, so the right-hand case starts from the text again and not from what
    // TrimLeft left over.
    formats::Text right = MakeText(c.text);
    screen::TrimRight(right);
    EXPECT_EQ(View(right), c.right);
  }
}

// In these cases a word starts at the beginning, after a blank and after a period, but not after
// an apostrophe, a hyphen or a tab. Blanks at both ends go, while a run of blanks between words
// stays as long as it was.
TEST(TextTest, CapitalizeWords) {
  struct Case {
    std::string text, result;
  };
  const Case cases[] = {
      {"o'brien", "O'brien"},
      {"MCDONALD", "Mcdonald"},
      {"j.r.r. tolkien", "J.R.R. Tolkien"},
      {"mary-ann SMITH", "Mary-ann Smith"},
      {"12 main st.", "12 Main St."},
      {".net", ".Net"},
      {"  ann   LEE  ", "Ann   Lee"},
      {"   ", ""},
      {"", ""},
      {"q", "Q"},
      {"\x82LAN", "\x82lan"},      // an accented letter is never recased
      {"M\x9ALLER", "M\x9Aller"},  // MULLER with U umlaut
      {"a\tb", "A\tb"},            // a tab does not start a word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(View(screen::CapitalizeWords(MakeText(c.text))), c.result);
  }
}

// 4294967295 is the largest uint32_t, ten digits long.
TEST(TextTest, NumbersAndTheRuntimeErrorLineInDecimal) {
  const std::pair<uint32_t, std::string> numbers[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {65535, "65535"},
      {4294967295u, "4294967295"}};
  for (const auto& [value, text] : numbers) {
    EXPECT_EQ(View(screen::NumberText(value)), text);
  }
  EXPECT_EQ(View(screen::RuntimeErrorLine(203, 0)), "Runtime error #203 at 0");
  EXPECT_EQ(View(screen::RuntimeErrorLine(65535, 1208)),
            "Runtime error #65535 at 1208");
}

}  // namespace

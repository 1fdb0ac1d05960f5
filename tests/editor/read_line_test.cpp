// The one-line input editor on its own, as the form's path field uses it.
#include "screen/read_line.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/counted_string.h"
#include "platform/console.h"
#include "platform/testing/backend.h"
#include "tests/support/pc_keys.h"

namespace {

namespace pt = platform::testing;
using namespace std::string_literals;
using test_support::Extended;
namespace scan = platform::scan;

// The arguments of ReadLine that vary from case to case. Case mode 1 stores typed letters in upper
// case, 2 in lower case, and the other values tried leave them as typed. An echo of ' ' shows the
// characters themselves, while another one is shown in their place. The fill stands in the unused
// cells up to the maximum length.
struct Call {
  uint8_t caseMode;
  uint8_t maximumLength;
  uint8_t echo;
  uint8_t fill;
};

// RunProgram is given Entry, which has no parameters, so the value and the call's settings travel
// through this global. The test fills it before the run and reads the edited value from it
// afterwards.
struct Program {
  formats::CountedString<45> value;
  Call call;
} program;

constexpr uint8_t kColumn = 20;
constexpr uint8_t kRow = 7;

void Entry() {
  platform::console::Setup();
  // The 3 and 14 are background and text colour, which together make the attribute 0x3E the test
  // expects: 3 * 16 + 14.
  screen::ReadLine(kColumn, kRow, program.value, 3, 14, program.call.caseMode,
                   program.call.maximumLength, program.call.echo,
                   program.call.fill);
}

TEST(ReadLineTest, EditsAtTheEndOnlyAndShowsWhatItStores) {
  struct Case {
    std::string name;
    std::string before;
    Call call;
    std::string keys;
    std::string stored;
    std::string shown;  // from the field's first cell
    int cursorOffset;   // from the field's first cell
  };
  const Call plain{0, 10, ' ', '.'};
  // The maximum limits typing, not what is already there. Twelve old characters in a field of 10
  // stay and are all shown, and x is refused. After two Backspaces there are 10, so x is still
  // refused. One more leaves 9, and y fits. The two cells given up beyond the maximum then show
  // the fill character.
  const Case cases[] = {
      {"Enter first", "AbC", plain, "\r", "AbC", "AbC.......", 3},
      {"backspace on empty", "", plain, "\b\r", "", "..........", 0},
      {"backspace after two", "", plain, "xy\b\r", "x", "x.........", 1},
      {"backspace over the old value", "AB", plain, "\b\b\b\r", "",
       "..........", 0},
      {"case mode 1 upper",
       "",
       {1, 10, ' ', '.'},
       "abc-12\r",
       "ABC-12",
       "ABC-12....",
       6},
      {"case mode 1 keeps the old letters",
       "ab",
       {1, 10, ' ', '.'},
       "cd\r",
       "abCD",
       "abCD......",
       4},
      {"case mode 2 lower",
       "",
       {2, 10, ' ', '.'},
       "ABC\r",
       "abc",
       "abc.......",
       3},
      {"case mode 0 as typed", "", plain, "aBc\r", "aBc", "aBc.......", 3},
      {"other case mode as typed",
       "",
       {9, 10, ' ', '.'},
       "aBc\r",
       "aBc",
       "aBc.......",
       3},
      {"echo character",
       "",
       {0, 10, '*', '.'},
       "pwx\b\r",
       "pw",
       "**........",
       2},
      {"fill character",
       "",
       {0, 5, ' ', 0xB0},
       "ab\b\r",
       "a",
       "a\xB0\xB0\xB0\xB0",
       1},
      {"stops at the maximum", "", {0, 3, ' ', '.'}, "abcd\r", "abc", "abc", 3},
      {"longer than the field", "ABCDEFGHIJKL", plain, "x\r", "ABCDEFGHIJKL",
       "ABCDEFGHIJKL", 12},
      {"longer: nothing until below the maximum", "ABCDEFGHIJKL", plain,
       "\b\bx\by\r", "ABCDEFGHIy", "ABCDEFGHIy..", 10},
      {"ignored keys", "ab", plain,
       "\x1b\t\x7f\x80\xFF\x01"s + Extended(scan::kHome) +
           Extended(scan::kLeft) + Extended(scan::kDelete) +
           Extended(scan::kF1) + Extended(scan::kRight) + "\r",
       "ab", "ab........", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::Reset();
    // The value is cleared as a whole, so no characters of the previous case remain behind a
    // shorter one.
    program = {};
    formats::Assign(program.value, c.before);
    program.call = c.call;
    pt::TypeKeys(c.keys);
    const pt::ProgramEnd end = pt::RunProgram(Entry);
    EXPECT_EQ(end.exitStatus, 0);
    // No key may be left over: the closing Enter has to be read, and no ignored key, such as Esc,
    // may end the input before it.
    EXPECT_EQ(pt::KeysLeft(), 0u);
    EXPECT_EQ(formats::View(program.value), c.stored);
    EXPECT_EQ(pt::TextAt(0xB800, kColumn, kRow, c.shown.size()), c.shown);
    EXPECT_EQ(pt::AttributeAt(0xB800, kColumn, kRow), 0x3E);
    // The cursor ends just behind the last stored character, even where that lies outside the
    // field: 12 characters put it at column 32.
    EXPECT_EQ(platform::console::CursorColumn(), kColumn + c.cursorOffset);
    EXPECT_EQ(platform::console::CursorRow(), kRow);
    // The colours stay those of the field.
    EXPECT_EQ(platform::console::TextAttribute(), 0x3E);
    EXPECT_TRUE(pt::Tones().empty());
  }
}

// A length byte above the capacity, as a damaged file gives it: the field
// takes the capacity's worth from the start, Backspace stops at its first
// cell and nothing left of it is touched.
TEST(ReadLineTest, LengthByteAboveTheCapacityCountsAsTheCapacity) {
  struct Case {
    std::string name;
    std::string keys;
    size_t stored;      // characters kept
    std::string shown;  // from the field's first cell
  };
  const std::string full(45, 'Q');
  // The maximum is 35, yet all 45 characters count as old text and stay until deleted. In the last
  // case 60 Backspaces empty the field and stop there, so that "ab" lands in its first two cells
  // and the 43 others show the fill.
  const Case cases[] = {
      {"Enter first", "\r", 45, full},
      {"one backspace", "\b\r", 44, std::string(44, 'Q') + "."},
      {"more backspaces than the capacity", std::string(60, '\b') + "ab\r", 2,
       "ab" + std::string(43, '.')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::Reset();
    program = {};
    formats::Assign(program.value, full);
    // Assign has set the length to 45, and the byte alone is then overwritten, so that it claims
    // 155 characters more than there are.
    program.value.length = 200;
    program.call = {0, 35, ' ', '.'};
    pt::TypeKeys(c.keys);
    const pt::ProgramEnd end = pt::RunProgram(Entry);
    EXPECT_EQ(end.exitStatus, 0);
    // The length byte itself must be corrected, even when Enter is the only key: 200 becomes 45.
    EXPECT_EQ(program.value.length, c.stored);
    EXPECT_EQ(pt::TextAt(0xB800, kColumn, kRow, c.shown.size()), c.shown);
    EXPECT_EQ(platform::console::CursorColumn(), kColumn + c.stored);
    // The cells before the field keep the blank of the cleared screen.
    EXPECT_EQ(pt::TextAt(0xB800, 1, kRow, kColumn - 1),
              std::string(kColumn - 1, ' '));
  }
}

}  // namespace

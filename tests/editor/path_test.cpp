// The userfile path: its input field, the backslash and the row rewritten.
#include <string>

#include "editor_fixture.h"

namespace editor_test {
namespace {

class PathTest : public EditorTest {};

std::string Chars(char c, int n) { return std::string(n, c); }

TEST_F(PathTest, EditStoresWhatTheFieldAndTheBackslashMake) {
  struct Case {
    std::string name;
    std::string before;
    std::string typed;  // between the Enter that opens the field and the one
                        // that ends it
    std::string after;
  };
  // The lengths are what matters: 3 + 31 + 1 = 35 is the most that can be typed, 36 is one above
  // that, and 45 is all the record can hold.
  const std::string p35 = "C:\\" + Chars('A', 31) + "\\";
  const std::string p36 = "C:\\" + Chars('B', 33);
  const std::string p45 = "C:\\" + Chars('C', 42);
  // The limit of 35 applies to typing, and the backslash is added after it. 33 characters take
  // only E and F, and the backslash makes 36. With 36 from the file, x is refused, a Backspace
  // leaves 35 and y is refused too, and only after the next one, at 34, does z go in. At 45 there
  // is no room for a backslash, but after one Backspace there is.
  const Case cases[] = {
      {"unchanged with backslash", "C:\\QZ\\MSGBASE\\", "",
       "C:\\QZ\\MSGBASE\\"},
      {"backslash added", "C:\\QZ\\MSGBASE", "", "C:\\QZ\\MSGBASE\\"},
      {"typed letters upper-cased, old ones kept", "c:\\bbs\\", "data-1",
       "c:\\bbs\\DATA-1\\"},
      {"a final slash counts as the separator", "", "/srv/bbs/", "/SRV/BBS/"},
      {"whole path deleted", "C:\\QZ\\", Repeat(kBackspace, 6), "\\"},
      {"backspace on an empty value", "", Repeat(kBackspace, 3) + "x", "X\\"},
      {"more backspaces than characters", "AB", Repeat(kBackspace, 5) + "cd",
       "CD\\"},
      {"typing stops at 35", "C:\\" + Chars('D', 30), "efghijk",
       "C:\\" + Chars('D', 30) + "EF\\"},
      {"a full field takes nothing", p35, "xyz", p35},
      {"36 from the file: nothing until below 35", p36,
       "x" + kBackspace + "y" + kBackspace + "z",
       "C:\\" + Chars('B', 31) + "Z\\"},
      {"45 without backslash stays without", p45, "", p45},
      {"45 after one backspace", p45, kBackspace,
       "C:\\" + Chars('C', 41) + "\\"},
      {"keys the field ignores", "C:\\X\\",
       kEsc + "\t" + kF1 + kF2 + kHome + kDel + kLeft + kUp +
           "\x7f\x80\xE9\x01",
       "C:\\X\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes start = ConfigBytes(
        formats::kSettingOn, formats::kSettingOn, formats::kSettingOn,
        formats::kLocationPartial, formats::kSettingOn, formats::kSettingOff,
        formats::kSortingOff, c.before);
    WriteConfig(start);
    ResetMachine();
    // Up from row 6 wraps to the path on row 18, and Enter opens the field. The field ignores Esc,
    // so the Enter behind the typed keys has to close it before the final Esc can save.
    const std::string keys = kUp + kEnter + c.typed + kEnter;
    const pt::ProgramEnd end = Run(keys + kEsc);
    EXPECT_EQ(end.exitStatus, 0);
    const Bytes saved = *ReadConfig();
    ASSERT_EQ(saved.size(), 53u);
    // Byte 7 is the length of the path and its characters start at byte 8, which with 45 of them
    // makes the 53 bytes checked above.
    EXPECT_EQ(std::string(saved.begin() + 8, saved.begin() + 8 + saved[7]),
              c.after);
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 7),
              Bytes({0, 0, 0, 0, 0, 1, 2}));

    // The row shows the path padded to 37 cells in the value colours.
    WriteConfig(start);
    // The run before ended with Esc and saved its edit, so the record had to be put back first.
    // Otherwise the same keys would edit the path a second time.
    ResetMachine();
    ShowFormAfter(keys);
    std::string shown = c.after;
    if (shown.size() < 37) shown.resize(37, ' ');
    EXPECT_EQ(Text(30, 18, shown.size()), shown);
    EXPECT_EQ(Attr(30, 18), 0x17);
    // Column 66 is the last of the 37 cells from column 30, so the padding must carry the value
    // colours as well.
    EXPECT_EQ(Attr(66, 18), 0x17);
  }
}

TEST_F(PathTest, CursorShowsOnlyDuringTheEditAndEnterClicks) {
  WriteConfig(DefaultRecord());
  Run(kUp + kEnter + kEnter + kEsc);
  const auto types = pt::CursorTypes();
  ASSERT_GE(types.size(), 4u);
  // Counting from the end keeps the test independent of cursor changes recorded before the form's
  // own.
  const size_t n = types.size();
  EXPECT_EQ(types[n - 4].start, kHiddenStart);  // start-up
  EXPECT_EQ(types[n - 3].start, 4);             // the edit: 4 lines
  EXPECT_EQ(types[n - 3].end, 7);
  EXPECT_EQ(types[n - 2].start, kHiddenStart);  // hidden again
  EXPECT_EQ(types[n - 1].start, 6);             // the handler: normal cursor
  // Two Enters but one tone: the one that opens the field clicks, the one that ends the input is
  // silent.
  EXPECT_EQ(pt::Tones().size(), 1u);
}

TEST_F(PathTest, ShortenedPathLeavesNoTraceOfTheLongerOne) {
  // The slack behind a shorter path keeps the old bytes: the record is
  // written whole, as the copy holds it.
  WriteConfig(ConfigBytes(formats::kSettingOn, formats::kSettingOn,
                          formats::kSettingOn, formats::kLocationPartial,
                          formats::kSettingOn, formats::kSettingOff,
                          formats::kSortingOff, "C:\\LONGER\\PATH\\"));
  // The path has 15 characters, so 12 Backspaces leave "C:\", which already ends in a backslash
  // and gets no other.
  ShowFormAfter(kUp + kEnter + Repeat(kBackspace, 12) + kEnter);
  EXPECT_EQ(Text(30, 18, 37), "C:\\" + std::string(34, ' '));
  ResetMachine();
  Run(kUp + kEnter + Repeat(kBackspace, 12) + kEnter + kEsc);
  Bytes expected = ConfigBytes(formats::kSettingOn, formats::kSettingOn,
                               formats::kSettingOn, formats::kLocationPartial,
                               formats::kSettingOn, formats::kSettingOff,
                               formats::kSortingOff, "C:\\LONGER\\PATH\\");
  // Only the length byte changes, from 15 to 3.
  expected[7] = 3;
  EXPECT_EQ(ReadConfig(), expected);
}

// A length byte above 45 from the file: the form shows the first 45
// characters, the field edits those, and what Esc saves is what was shown.
TEST_F(PathTest, LengthByteAbove45IsTakenAs45) {
  const std::string p45 = "C:\\" + Chars('E', 42);
  Bytes damaged =
      ConfigBytes(formats::kSettingOn, formats::kSettingOn, formats::kSettingOn,
                  formats::kLocationPartial, formats::kSettingOn,
                  formats::kSettingOff, formats::kSortingOff, p45);
  damaged[7] = 200;
  struct Case {
    std::string name;
    std::string keys;
    std::string after;
  };
  // 60 Backspaces are more than the 45 characters counted but fewer than the 200 the length byte
  // claims. A field that trusted the byte would still hold text when x is typed.
  const Case cases[] = {
      {"Esc at once", "", p45},
      {"edited", kUp + kEnter + Repeat(kBackspace, 60) + "x" + kEnter, "X\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfig(damaged);
    ResetMachine();
    ShowFormAfter(c.keys);
    std::string shown = c.after;
    if (shown.size() < 37) shown.resize(37, ' ');
    EXPECT_EQ(Text(30, 18, shown.size()), shown);
    // The label, the marker column and the frame are untouched.
    EXPECT_EQ(Text(10, 18, 1), "\xB3");
    // These 17 cells are columns 13 to 29, up to the field's first cell at 30. Backspaces running
    // past the start of the field would blank them from the right.
    EXPECT_EQ(Text(13, 18, 17), "\xDBUserfile path :\xDB");
    WriteConfig(damaged);
    ResetMachine();
    Run(c.keys + kEsc);
    const Bytes saved = *ReadConfig();
    EXPECT_EQ(saved[7], c.after.size());
    EXPECT_EQ(std::string(saved.begin() + 8, saved.begin() + 8 + saved[7]),
              c.after);
  }
}

}  // namespace
}  // namespace editor_test

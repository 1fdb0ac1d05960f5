// The form, its values and the keys that move the marker and change them.
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "screen/screen.h"

namespace editor_test {
namespace {

// Screen rows of the seven fields, two apart from top to bottom. The index of a row is also the
// index of its label and value in the first test, so the order must stay the same in all three
// arrays.
constexpr int kRows[] = {6, 8, 10, 12, 14, 16, 18};

class FormTest : public EditorTest {};

TEST_F(FormTest, FirstStartDrawsTheFormAndCreatesTheDefaults) {
  ShowFormAfter("");
  EXPECT_EQ(ReadConfig(), DefaultRecord());

  // Title row: the centred title in yellow on blue, the version at 72.
  EXPECT_EQ(Text(1, 1, 80), std::string(27, ' ') +
                                "Marnox Configuration 1.00\xE0" +
                                std::string(18, ' ') + "DOS 6.22 ");
  EXPECT_EQ(Attr(1, 1), 0x1E);
  // 27 blanks, the 26 characters of the title and 18 more blanks fill columns 1 to 71. The version
  // therefore starts at 72, and its nine cells end at column 80.
  EXPECT_EQ(Attr(72, 1), 0x17);
  // Shaded background, key help and credit line in black on light grey.
  EXPECT_EQ(Text(1, 2, 80), std::string(80, '\xB0'));
  EXPECT_EQ(Attr(40, 2), 0x70);
  EXPECT_EQ(Text(6, 23, 69), std::string(editor::kKeyHelp));
  EXPECT_EQ(Attr(6, 23), 0x70);
  // find() counts from 0, so position 10 puts the start of the credit line at column 11.
  EXPECT_EQ(Text(1, 25, 80).find(std::string(editor::kCreditLine)), 10u);
  // Window: white-on-blue frame, blue interior, shadow right and below.
  EXPECT_EQ(Char(10, 5), 0xDA);
  // The corners give the window's size: columns 10 to 71 and rows 5 to 19.
  EXPECT_EQ(Char(71, 19), 0xD9);
  EXPECT_EQ(Attr(10, 5), 0x1F);
  EXPECT_EQ(Char(50, 7), 0xDB);
  EXPECT_EQ(Attr(50, 7), 0x01);
  // The shadow is two cells wide to the right, in columns 72 and 73, and one row deep below. Its
  // 62 cells on row 20 are as many as the window is wide, but they start two columns further
  // right, at 12, so column 11 must still show the background.
  EXPECT_EQ(Text(72, 6, 2), "\xB1\xB1");
  EXPECT_EQ(Text(12, 20, 62), std::string(62, '\xB1'));
  EXPECT_EQ(Char(11, 20), 0xB0);

  const std::string labels[] = {
      "Fix username  :", "Fix handle    :", "Fix address   :",
      "Fix location  :", "Packing       :", "Sorting       :",
      "Userfile path :"};
  const std::string values[] = {
      "On ", "On ", "On ", "Partial", "Off", "Off      ", "C:\\QZ\\MSGBASE\\"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(kRows[i]);
    EXPECT_EQ(Text(14, kRows[i], 15), labels[i]);
    EXPECT_EQ(Attr(14, kRows[i]), 0x1B);
    // Each value is compared over its own length only. The path's 14 characters fill columns 30 to
    // 43, which makes column 44 the first cell behind it.
    EXPECT_EQ(Text(30, kRows[i], values[i].size()), values[i]);
    EXPECT_EQ(Attr(30, kRows[i]), 0x17);
  }
  // The path is shown as stored, without blanks behind it.
  EXPECT_EQ(Char(44, 18), 0xDB);
  EXPECT_EQ(Char(12, 6), '>');
  EXPECT_EQ(Attr(12, 6), 0x1E);
  EXPECT_EQ(LastCursorType().start, kHiddenStart);
}

// Bytes 5 and 9 stand for no value the form has a text for. Such a field must leave the 0xDB of
// the window's interior in its cells, while the fields around it are still drawn as usual.
TEST_F(FormTest, ValuesWithoutTextDrawNothing) {
  WriteConfig(ConfigBytes(5, formats::kSettingOff, formats::kSettingOn, 9,
                          formats::kSettingOn, formats::kSettingOn, 9, "X"));
  ShowFormAfter("");
  EXPECT_EQ(Char(30, 6), 0xDB);  // 5 in FixUsername
  EXPECT_EQ(Text(30, 8, 3), "Off");
  EXPECT_EQ(Text(30, 10, 3), "On ");
  EXPECT_EQ(Text(30, 12, 7), std::string(7, '\xDB'));
  EXPECT_EQ(Text(30, 14, 3), "On ");
  EXPECT_EQ(Text(30, 16, 9), std::string(9, '\xDB'));
  EXPECT_EQ(Text(30, 18, 2), "X\xDB");
}

TEST_F(FormTest, MarkerMovesAndWrapsWithEveryAlias) {
  struct Case {
    std::string keys;
    int row;
  };
  // P, M, H and K are the scan codes of Down, Right, Up and Left read as characters, so the plain
  // capitals move the marker too. With seven rows, seven steps down return to row 6, and three
  // steps back from row 6 pass 18 and 16 to end on 14. The last case strings together keys that
  // must do nothing.
  const Case cases[] = {
      {kDown, 8},
      {kRight, 8},
      {"M", 8},
      {"P", 8},
      {kUp, 18},
      {kLeft, 18},
      {"H", 18},
      {"K", 18},
      {Repeat(kDown, 6), 18},
      {Repeat(kDown, 7), 6},
      {kDown + kUp, 6},
      {Repeat("K", 3), 14},
      {"a" + kF3 + kHome + "\t" + kDel + "\x7f\xE9", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    WriteConfig(DefaultRecord());
    ResetMachine();
    ShowFormAfter(c.keys);
    for (int row : kRows) {
      if (row == c.row) {
        EXPECT_EQ(Char(12, row), '>');
        EXPECT_EQ(Attr(12, row), 0x1E);
      } else {
        EXPECT_NE(Char(12, row), '>') << "row " << row;
      }
    }
    // The marker starts on row 6, so ending elsewhere means it was erased there. The erased cell
    // holds a blank and not the interior's 0xDB. The other rows are only checked for having no
    // marker.
    if (c.row != 6) {
      EXPECT_EQ(Char(12, 6), ' ');  // erased in black on blue
      EXPECT_EQ(Attr(12, 6), 0x10);
    }
    // Moving never sounds and never changes a value.
    EXPECT_TRUE(pt::Tones().empty());
    EXPECT_EQ(ReadConfig(), DefaultRecord());
  }
}

// Enter, Space and Alt+D change the selected field after a click.
TEST_F(FormTest, TogglesAndCyclesStoreAndShowTheNewValue) {
  struct Case {
    int field;  // byte offset in the record
    uint8_t before;
    std::string keys;  // from the marker on row 6
    int row;
    std::string shown;
    uint8_t after;
  };
  // A setting of 0 is On and becomes 1. Anything else, such as 7, becomes 0. Location and sorting
  // go 0, 1, 2 and back to 0, and a stray 9 also becomes 0. Offset 4 has no case because that byte
  // has no row on the form, so offset 5 belongs to row 14. The blanks in the shown texts count:
  // "Full" is padded to seven cells to cover "Partial".
  const Case cases[] = {
      {0, 0, kEnter, 6, "Off", 1},
      {0, 1, kEnter, 6, "On ", 0},
      {0, 7, kEnter, 6, "On ", 0},
      {1, 0, kDown + " ", 8, "Off", 1},
      {2, 1, kDown + kDown + kAltD, 10, "On ", 0},
      {5, 0, Repeat(kDown, 4) + kEnter, 14, "Off", 1},
      {5, 7, Repeat(kDown, 4) + kEnter, 14, "On ", 0},
      {3, 0, Repeat(kDown, 3) + kEnter, 12, "Full   ", 1},
      {3, 1, Repeat(kDown, 3) + kEnter, 12, "Off    ", 2},
      {3, 2, Repeat(kDown, 3) + kEnter, 12, "Partial", 0},
      {3, 9, Repeat(kDown, 3) + kEnter, 12, "Partial", 0},
      {3, 0, Repeat(kDown, 3) + Repeat(kEnter, 3), 12, "Partial", 0},
      {6, 0, Repeat(kUp, 2) + kEnter, 16, "Lastname ", 1},
      {6, 1, Repeat(kUp, 2) + kEnter, 16, "Off      ", 2},
      {6, 2, Repeat(kUp, 2) + " ", 16, "Firstname", 0},
      {6, 9, Repeat(kUp, 2) + kEnter, 16, "Firstname", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.keys) + " on byte " +
                 std::to_string(c.field) + " = " + std::to_string(c.before));
    Bytes start = ConfigBytes(formats::kSettingOff, formats::kSettingOff,
                              formats::kSettingOff, formats::kLocationOff,
                              formats::kSettingOn, formats::kSettingOff,
                              formats::kSortingOff, "C:\\BBS\\");
    start[c.field] = c.before;
    WriteConfig(start);
    ResetMachine();
    // The first run is for reading the screen, the second for what Esc saves. The record is not
    // written again in between, so the first run must leave the file alone: had it saved, a 0
    // would become 1 and then 0 again, and the comparison below would fail.
    ShowFormAfter(c.keys);
    EXPECT_EQ(Text(30, c.row, c.shown.size()), c.shown);
    EXPECT_EQ(Attr(30, c.row), 0x17);

    ResetMachine();
    EXPECT_EQ(Run(c.keys + kEsc).terminationCode, 0);
    // Comparing the whole record also catches a key that changes a neighbouring byte.
    Bytes expected = start;
    expected[c.field] = c.after;
    EXPECT_EQ(ReadConfig(), expected);
    const auto tones = pt::Tones();
    ASSERT_FALSE(tones.empty());
    EXPECT_EQ(tones[0].hertz, 200);
    EXPECT_EQ(tones[0].lengthMs, 5u);
  }
}

TEST_F(FormTest, ScanCodesActAsTheirCharacters) {
  // ';' is F1 and '<' is F2, whatever key delivered the byte.
  WriteConfig(DefaultRecord());
  // Enter toggles the first setting in memory, and ';' must then drop that change, so the file
  // still equals the defaults.
  Run(kEnter + ";");
  EXPECT_EQ(ReadConfig(), DefaultRecord());
  EXPECT_EQ(Text(1, 1, 36), std::string(editor::kExitMessage));

  ResetMachine();
  // After '<' has saved and run the processor the form starts again, so a further key, here F1, is
  // needed to end the program. Byte 0 went from 0 to 1 before the save, and F1 does not take that
  // back.
  Run(kEnter + "<" + kF1);
  EXPECT_EQ(pt::Executions().size(), 1u);
  EXPECT_EQ((*ReadConfig())[0], 1);
}

TEST_F(FormTest, TitleRowNamesTheEnvironment) {
  struct Case {
    uint8_t major, minor;
    std::string text;
  };
  // The minor number is written without a leading zero or padding: 7 and 5 give "7.5", not "7.05".
  for (const Case& c :
       {Case{6, 22, "6.22"}, Case{5, 0, "5.0"}, Case{3, 30, "3.30"},
        Case{7, 5, "7.5"}, Case{10, 255, "10.255"}}) {
    ResetMachine();
    pt::SetDosVersion(c.major, c.minor);
    EXPECT_EQ(formats::View(editor::DosVersionText()), c.text);
  }

  dosVersion_[0] = 5;
  dosVersion_[1] = 0;
  ResetMachine();
  ShowFormAfter("");
  EXPECT_EQ(screen::VideoSegment, kScreen);
  // The seven characters of "DOS 5.0" are followed by two blanks, which fill the row up to column
  // 80 as the longer "DOS 6.22 " does.
  EXPECT_EQ(Text(72, 1, 9), "DOS 5.0  ");
}

TEST_F(FormTest, UnderDesqviewTheFormGoesToTheWindowBuffer) {
  desqviewSegment_ = 0x9A00;
  ResetMachine();
  ShowFormAfter("");
  EXPECT_TRUE(screen::DesqviewPresent);
  EXPECT_EQ(screen::VideoSegment, desqviewSegment_);
  EXPECT_EQ(Text(72, 1, 8, desqviewSegment_), "DESQview");
  EXPECT_EQ(Attr(72, 1, desqviewSegment_), 0x17);
  EXPECT_EQ(Text(14, 6, 15, desqviewSegment_), "Fix username  :");
  // The ordinary screen is checked as well, since a form drawn to both segments would pass the
  // checks above.
  EXPECT_NE(Text(14, 6, 15, kScreen), "Fix username  :");
}

}  // namespace
}  // namespace editor_test

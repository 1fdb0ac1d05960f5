// The console as the programs see it: text into the current mode's video
// buffer at the cursor, lines to standard output, keys and breaks.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime.h"
#include "platform/testing/backend.h"
#include "platform/video.h"
#include "tests/support/pc_keys.h"

namespace {

namespace console = platform::console;
namespace runtime = platform::runtime;
namespace testing = platform::testing;
using platform::video::kColourSegment;
using platform::video::kMonoSegment;
using test_support::Extended;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::Reset(); }
};

std::string Row(int row, uint16_t segment = kColourSegment) {
  return testing::TextAt(segment, 1, row, 80);
}

TEST_F(ConsoleTest, SetupBlanksTheScreenAndTakesStartupColoursWithoutBlink) {
  testing::SetStartupAttribute(0x9E);
  console::Setup();
  EXPECT_EQ(console::StartupAttribute(), 0x1E);
  EXPECT_EQ(console::TextAttribute(), 0x1E);
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 1);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(testing::CharAt(kColourSegment, column, row), ' ');
      ASSERT_EQ(testing::AttributeAt(kColourSegment, column, row), 0x07);
    }
  }
}

TEST_F(ConsoleTest, MonochromeModeWritesIntoB000h) {
  testing::SetVideoMode(7);
  console::Setup();
  console::Write("mono");
  EXPECT_EQ(platform::video::BiosVideoMode(), 7);
  EXPECT_EQ(testing::TextAt(kMonoSegment, 1, 1, 5), "mono ");
  EXPECT_EQ(testing::CharAt(kColourSegment, 1, 1), 0);  // untouched since reset
}

TEST_F(ConsoleTest, WritingWrapsAtColumn80AndScrollsAtRow25) {
  console::Setup();
  console::Write("top");
  console::PlaceCursor(1, 2);
  console::Write("second");
  console::SetTextAttribute(0x1F);
  console::PlaceCursor(79, 25);
  console::Write("abc");
  // "a" and "b" filled row 25; the wrap scrolled everything up by one row.
  EXPECT_EQ(Row(1).substr(0, 7), "second ");
  EXPECT_EQ(testing::TextAt(kColourSegment, 79, 24, 2), "ab");
  EXPECT_EQ(testing::AttributeAt(kColourSegment, 80, 24), 0x1F);
  EXPECT_EQ(Row(25), "c" + std::string(79, ' '));
  // The new bottom row is blank in the current attribute.
  EXPECT_EQ(testing::AttributeAt(kColourSegment, 40, 25), 0x1F);
  EXPECT_EQ(testing::AttributeAt(kColourSegment, 40, 24), 0x07);
  EXPECT_EQ(console::CursorColumn(), 2);
  EXPECT_EQ(console::CursorRow(), 25);
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursorWithoutWriting) {
  console::Setup();
  console::Write("abc\bX\rY\nZ\a");
  EXPECT_EQ(testing::TextAt(kColourSegment, 1, 1, 4), "YbX ");
  EXPECT_EQ(testing::TextAt(kColourSegment, 1, 2, 4), " Z  ");
  EXPECT_EQ(console::CursorColumn(), 3);
  console::Write("\r\b\b");  // not past column 1
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 2);
}

TEST_F(ConsoleTest, ColoursAndClearScreen) {
  testing::SetStartupAttribute(0x30);
  console::Setup();
  console::SetForeground(14);
  EXPECT_EQ(console::TextAttribute(), 0x3E);
  console::SetBackground(1);
  EXPECT_EQ(console::TextAttribute(), 0x1E);
  console::SetForeground(0x1F);  // only the colour's low nibble counts
  EXPECT_EQ(console::TextAttribute(), 0x1F);
  console::PlaceCursor(10, 10);
  console::Write("x");
  console::ClearScreen();
  EXPECT_EQ(testing::CharAt(kColourSegment, 10, 10), ' ');
  EXPECT_EQ(testing::AttributeAt(kColourSegment, 80, 25), 0x1F);
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 1);
  console::NormalColours();
  EXPECT_EQ(console::TextAttribute(), 0x30);
  console::PlaceCursor(81, 3);  // off the screen: the cursor stays
  console::PlaceCursor(5, 0);
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 1);
}

TEST_F(ConsoleTest, WriteLineOnTheTerminalIsTextAndANewLine) {
  console::Setup();
  console::PlaceCursor(5, 3);
  console::WriteLine("line");
  console::WriteLine("");
  EXPECT_EQ(testing::TextAt(kColourSegment, 5, 3, 4), "line");
  EXPECT_EQ(console::CursorColumn(), 1);
  EXPECT_EQ(console::CursorRow(), 5);
  EXPECT_EQ(testing::PlainOutput(), "");
}

TEST_F(ConsoleTest, WriteLineElsewhereIsPlainUtf8AndLeavesTheScreen) {
  testing::SetStandardOutputIsTerminal(false);
  console::Setup();
  console::WriteLine("Caf\x82 \xE0\xB0");
  console::WriteLine("");
  EXPECT_EQ(testing::PlainOutput(), "Café α░\n\n");
  EXPECT_EQ(Row(1), std::string(80, ' '));
  EXPECT_EQ(console::CursorRow(), 1);
}

TEST_F(ConsoleTest, KeysComeInOrderAndKeyPressedDoesNotTakeThem) {
  testing::TypeKeys("a" + Extended(platform::scan::kF1));
  testing::KeysRunningOutIsTheTerminalGone();
  static std::string read;
  read.clear();
  const testing::ProgramEnd end = testing::RunProgram([] {
    console::Setup();
    EXPECT_TRUE(console::KeyPressed());
    EXPECT_TRUE(console::KeyPressed());
    for (int i = 0; i < 3; ++i) read += static_cast<char>(console::ReadKey());
    EXPECT_FALSE(console::KeyPressed());
    // The script is used up: a program that keeps waiting for keys ends as
    // when its terminal goes away.
    console::ReadKey();
    read += "not reached";
  });
  EXPECT_EQ(read, "a" + Extended(platform::scan::kF1));
  EXPECT_EQ(end.exitStatus, 255);
  EXPECT_EQ(testing::KeysLeft(), 0u);
}

std::string seen;

// A break stands out as a waiting key and ends the program with 255 at the
// next key read or wait. The handler that then runs may wait in its turn.
TEST_F(ConsoleTest, BreakEndsTheProgramWith255AtAKeyReadOrAWait) {
  enum class At { kReadKey, kDelay };
  for (At at : {At::kReadKey, At::kDelay}) {
    testing::Reset();
    seen.clear();
    static At where;
    where = at;
    testing::TypeKeys("k");
    testing::TypeBreak();
    const testing::ProgramEnd end = testing::RunProgram([] {
      console::Setup();
      runtime::InstallTerminationHandler([] {
        seen += "handler " + std::to_string(runtime::TerminationCode()) + ";";
        console::Delay(1500);
        seen += "waited;";
      });
      seen += static_cast<char>(console::ReadKey());
      seen += console::KeyPressed() ? "pressed;" : "none;";
      if (where == At::kReadKey) {
        console::ReadKey();
      } else {
        console::Delay(750);
      }
      seen += "not reached";
    });
    EXPECT_EQ(seen, "kpressed;handler 255;waited;");
    EXPECT_EQ(end.exitStatus, 255);
    EXPECT_EQ(testing::Waits(), std::vector<uint16_t>{1500});
  }
}

}  // namespace

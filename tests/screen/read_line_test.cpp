// The line input editor through the console, with scripted keys.
#include "screen/read_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/testing/backend.h"
#include "tests/support/pc_keys.h"

namespace {

namespace pt = platform::testing;
using namespace std::string_literals;
using test_support::Extended;
namespace scan = platform::scan;

constexpr uint16_t kScreen = 0xB800;

// The path field of the settings form: black on light grey, upper case,
// 35 typed characters at most, empty cells shown as shade 176.
struct PathRun {
  formats::CountedString<45> value;
} pathRun;

void PathEntry() {
  platform::console::Setup();
  screen::ReadLine(30, 18, pathRun.value, 7, 0, 1, 35, ' ', 176);
}

TEST(ReadLineTest, PathFieldOfTheForm) {
  struct Case {
    const char* name;
    std::string before;
    std::string keys;
    std::string stored;
    std::string shown;  // columns 30..79 of row 18
    int cursorColumn;
  };
  const std::string full(45, 'P');
  const std::string shade(35, '\xB0');
  const std::string untouched(15, ' ');  // columns 65..79, as set up
  const Case cases[] = {
      {"typed in upper case", "C:\\", "qz\\msg\r", "C:\\QZ\\MSG",
       "C:\\QZ\\MSG" + shade.substr(9) + untouched, 39},
      {"backspace shows the fill", "C:\\QZ", "\b\bx\r", "C:\\X",
       "C:\\X" + shade.substr(4) + untouched, 34},
      {"a full path is shown whole and takes no key until shortened", full,
       "ab"s + std::string(11, '\b') + "cd\r", std::string(34, 'P') + "C",
       std::string(34, 'P') + "C" + shade.substr(25) + untouched.substr(10),
       65},
      {"extended keys neither edit nor move", "AB",
       Extended(scan::kLeft) + Extended(scan::kHome) + Extended(scan::kDelete) +
           Extended(0x0D) + "c\r",
       "ABC", "ABC" + shade.substr(3) + untouched, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::Reset();
    pathRun = {};
    formats::Assign(pathRun.value, c.before);
    pt::TypeKeys(c.keys);
    const pt::ProgramEnd end = pt::RunProgram(PathEntry);
    EXPECT_EQ(end.terminationCode, 0);
    EXPECT_EQ(pt::KeysLeft(), 0u);
    EXPECT_EQ(formats::View(pathRun.value), c.stored);
    EXPECT_EQ(pt::TextAt(kScreen, 30, 18, 50), c.shown);
    EXPECT_EQ(pt::AttributeAt(kScreen, 30, 18), 0x70);
    EXPECT_EQ(pt::AttributeAt(kScreen, 64, 18), 0x70);
    EXPECT_EQ(platform::console::CursorColumn(), c.cursorColumn);
    EXPECT_EQ(platform::console::CursorRow(), 18);
  }
}

// A field wider than the value's capacity: typing goes on showing, but the
// value never grows past its capacity, nor writes behind it.
struct SmallRun {
  formats::CountedString<3> value;
  uint8_t guard[4];
} smallRun;

void SmallEntry() {
  platform::console::Setup();
  screen::ReadLine(1, 1, smallRun.value, 0, 7, 0, 6, ' ', '.');
}

TEST(ReadLineTest, NeverWritesPastTheCapacity) {
  pt::Reset();
  smallRun = {};
  std::memset(smallRun.guard, 0xAA, sizeof smallRun.guard);
  pt::TypeKeys("abcdef\r");
  pt::RunProgram(SmallEntry);
  EXPECT_EQ(formats::View(smallRun.value), "abc");
  EXPECT_EQ(smallRun.value.length, 3);
  for (uint8_t b : smallRun.guard) EXPECT_EQ(b, 0xAA);
  EXPECT_EQ(pt::TextAt(kScreen, 1, 1, 6), "abcdef");
}

}  // namespace

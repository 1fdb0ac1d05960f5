// Drawing into video memory, read back from the test machine's buffers.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/backend.h"
#include "platform/video.h"

namespace {

namespace pt = platform::testing;

// Each test draws through the screen functions and then reads characters and attributes back from
// the test machine's memory, so it checks the stored bytes rather than which calls were made. The
// tests share two pieces of state: that memory, which pt::Reset returns to zeros, and
// screen::VideoSegment, which selects the buffer being drawn into. Cell positions count from 1,
// and the drawing tests also look at cells around the shape, so a stray write shows up as well as
// a missing one.
constexpr uint16_t kColour = 0xB800;
constexpr uint16_t kMono = 0xB000;

// The start-up test leaves VideoSegment on whatever buffer its last case chose, so it is set again
// before each test. The pt::Reset calls inside the tests do not repeat this and rely on the value
// set here.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::Reset();
    screen::VideoSegment = kColour;
  }
};

// Scans the whole segment, attribute bytes included, so even a zero character written with a
// colour makes it false. It means "nothing was drawn" only after a pt::Reset.
bool AllZero(uint16_t segment) {
  const uint8_t* memory = pt::ScreenMemory(segment);
  for (uint32_t i = 0; i < platform::video::kSegmentBytes; ++i) {
    if (memory[i] != 0) return false;
  }
  return true;
}

// A block of the screen as text, with the line-drawing characters shown as
// r - 7 | L J, the full block as #, shade 177 as %, and untouched cells as .
std::vector<std::string> Picture(int left, int top, int width, int height) {
  // One string per row, top first, so Picture(9, 4, 7, 5) gives five strings of seven characters.
  // Attributes are left out and need their own check.
  std::vector<std::string> rows;
  for (int y = top; y < top + height; ++y) {
    std::string row;
    for (int x = left; x < left + width; ++x) {
      const uint8_t c = pt::CharAt(kColour, x, y);
      switch (c) {
        case 0:
          row += '.';
          break;
        case 218:
          row += 'r';
          break;
        case 196:
          row += '-';
          break;
        case 191:
          row += '7';
          break;
        case 179:
          row += '|';
          break;
        case 192:
          row += 'L';
          break;
        case 217:
          row += 'J';
          break;
        case 219:
          row += '#';
          break;
        case 177:
          row += '%';
          break;
        default:
          row += static_cast<char>(c);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

TEST_F(ScreenTest, PutCellStoresOneWordAtTheCellOffset) {
  struct Case {
    uint8_t column, row, character, background, foreground;
    uint32_t offset;
    uint8_t attribute;
  };
  // The offset is 2 * ((row - 1) * 80 + column - 1), character first and attribute after it:
  // column 80 of row 25 gives 2 * (24 * 80 + 79) = 3998. The attribute is background * 16 +
  // foreground, so 1 and 14 give 1Eh.
  const Case cases[] = {
      {1, 1, 'A', 1, 14, 0, 0x1E},
      {1, 2, 'B', 0, 7, 160, 0x07},
      {80, 25, 'C', 7, 0, 3998, 0x70},
      // The attribute is taken in 8 bits: 17 * 16 + 3 = 275 keeps 13h.
      {5, 3, 'D', 17, 3, 2 * (2 * 80 + 4), 0x13},
      // A 16-bit offset past the buffer wraps into it.
      {255, 255, 'E', 1, 2, (2 * (254 * 80 + 254)) % 32768, 0x12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    pt::Reset();
    screen::PutCell(c.column, c.row, c.character, c.background, c.foreground);
    const uint8_t* memory = pt::ScreenMemory(kColour);
    EXPECT_EQ(memory[c.offset], c.character);
    EXPECT_EQ(memory[c.offset + 1], c.attribute);
    // With the two expected bytes cleared in a copy, the rest must be zero, which shows that no
    // other cell was touched. For the wrapped case, 41148 - 32768 = 8380 is the only place
    // written.
    std::vector<uint8_t> rest(memory, memory + platform::video::kSegmentBytes);
    rest[c.offset] = rest[c.offset + 1] = 0;
    EXPECT_EQ(std::vector<uint8_t>(rest.size(), 0), rest);
  }
}

TEST_F(ScreenTest, PutTextRunsOnWithoutClippingAndWrapsTheColumnAt256) {
  // Column 81 of row 3 has the same offset as column 1 of row 4, 480, so the third character lands
  // there.
  screen::PutText(79, 3, formats::MakeText("XYZ"), 1, 15);
  EXPECT_EQ(pt::TextAt(kColour, 79, 3, 2), "XY");
  EXPECT_EQ(pt::CharAt(kColour, 1, 4), 'Z');
  EXPECT_EQ(pt::AttributeAt(kColour, 1, 4), 0x1F);

  pt::Reset();
  // Column 255 + 1 is column 0, one cell before column 1 of the same row.
  screen::PutText(255, 2, formats::MakeText("AB"), 0, 7);
  const uint8_t* memory = pt::ScreenMemory(kColour);
  EXPECT_EQ(memory[2 * (80 + 254)], 'A');
  EXPECT_EQ(pt::CharAt(kColour, 80, 1), 'B');
  // This is where the second character would land if the column went on to 256 instead of wrapping
  // to 0.
  EXPECT_EQ(memory[2 * (80 + 255)], 0);
}

TEST_F(ScreenTest, PutTextOfNothingChangesNothing) {
  screen::PutText(10, 10, formats::Text{}, 1, 14);
  EXPECT_TRUE(AllZero(kColour));
}

TEST_F(ScreenTest, DrawFrameForms) {
  struct Case {
    const char* name;
    uint8_t left, top, right, bottom;
    std::vector<std::string> picture;  // columns 9..15, rows 4..8
  };
  // The frames start at least one cell inside the pictured block, so a line drawn too far replaces
  // a dot. The degenerate sizes pin the drawing order: on a single row the bottom corners
  // overwrite the top ones, and on a single cell the bottom right corner is what remains.
  const Case cases[] = {
      {"box",
       10,
       5,
       14,
       7,
       {".......", ".r---7.", ".|...|.", ".L---J.", "......."}},
      {"two columns wide: no horizontal edge",
       10,
       5,
       11,
       7,
       {".......", ".r7....", ".||....", ".LJ....", "......."}},
      {"two by two: corners only",
       10,
       5,
       11,
       6,
       {".......", ".r7....", ".LJ....", ".......", "......."}},
      {"one row: the bottom corners win",
       10,
       5,
       14,
       5,
       {".......", ".L---J.", ".......", ".......", "......."}},
      {"one cell",
       12,
       6,
       12,
       6,
       {".......", ".......", "...J...", ".......", "......."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::Reset();
    screen::DrawFrame(c.left, c.top, c.right, c.bottom, 1, 11);
    EXPECT_EQ(Picture(9, 4, 7, 5), c.picture);
    for (int y = 4; y <= 8; ++y) {
      for (int x = 9; x <= 15; ++x) {
        // Untouched cells have no colour to compare; the picture has already shown that they are
        // the right ones.
        if (pt::CharAt(kColour, x, y) != 0) {
          EXPECT_EQ(pt::AttributeAt(kColour, x, y), 0x1B) << x << "," << y;
        }
      }
    }
  }
}

TEST_F(ScreenTest, FillAreaCoversTheEdgesAndSkipsEmptyRectangles) {
  screen::FillArea(3, 2, 5, 3, 4, 14, 'x');
  // The block is one cell larger than the filled area on each side, so both edges are seen to be
  // included and nothing beyond them filled.
  EXPECT_EQ(Picture(2, 1, 5, 4),
            (std::vector<std::string>{".....", ".xxx.", ".xxx.", "....."}));
  EXPECT_EQ(pt::AttributeAt(kColour, 5, 3), 0x4E);

  pt::Reset();
  screen::FillArea(3, 5, 6, 4, 1, 1, 'x');  // top below bottom
  // The width is right - left + 1, here 6 - 7 + 1 = 0, the nearest empty case to a one-column
  // area.
  screen::FillArea(7, 1, 6, 3, 1, 1, 'x');  // right = left - 1: zero wide
  EXPECT_TRUE(AllZero(kColour));
}

TEST_F(ScreenTest, DrawWindowFrameInteriorAndShadow) {
  screen::DrawWindow(20, 10, 60, 14, 1, 15, 0, 8, 177);
  // The loops reach two cells past the window and its shadow on each side.
  for (int y = 8; y <= 17; ++y) {
    for (int x = 18; x <= 64; ++x) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      const uint8_t c = pt::CharAt(kColour, x, y);
      const uint8_t a = pt::AttributeAt(kColour, x, y);
      const bool frame = x >= 20 && x <= 60 && y >= 10 && y <= 14 &&
                         (x == 20 || x == 60 || y == 10 || y == 14);
      const bool interior = x >= 21 && x <= 59 && y >= 11 && y <= 13;
      // The shadow is two columns wide at the right and one row high below. It starts one row
      // under the top edge and two columns in from the left edge: columns 61 and 62 on rows 11 to
      // 14, then columns 22 to 62 on row 15.
      const bool shadow = (x >= 61 && x <= 62 && y >= 11 && y <= 14) ||
                          (y == 15 && x >= 22 && x <= 62);
      if (frame) {
        EXPECT_NE(c, 0);
        EXPECT_EQ(a, 0x1F);
      } else if (interior) {
        EXPECT_EQ(c, 219);
        EXPECT_EQ(a, 0x01);  // the frame's background as a block on black
      } else if (shadow) {
        EXPECT_EQ(c, 177);
        EXPECT_EQ(a, 0x08);
      } else {
        EXPECT_EQ(c, 0);
        EXPECT_EQ(a, 0);
      }
    }
  }
  // The loop accepts any nonzero frame character, so two opposite corners are checked by value
  // here.
  EXPECT_EQ(pt::CharAt(kColour, 20, 10), 218);
  EXPECT_EQ(pt::CharAt(kColour, 60, 14), 217);
}

TEST_F(ScreenTest, ShadowReplacesWhatWasThere) {
  screen::FillArea(1, 1, 80, 25, 7, 0, 176);
  screen::DrawWindow(5, 5, 10, 8, 1, 15, 0, 8, 177);
  EXPECT_EQ(pt::CharAt(kColour, 11, 6), 177);
  EXPECT_EQ(pt::AttributeAt(kColour, 11, 6), 0x08);
  EXPECT_EQ(pt::CharAt(kColour, 12, 9), 177);
  EXPECT_EQ(pt::CharAt(kColour, 6, 9), 176);   // left of the bottom shadow
  EXPECT_EQ(pt::CharAt(kColour, 11, 5), 176);  // beside the top edge
}

TEST_F(ScreenTest, SetCursorShapeLines) {
  struct Case {
    uint8_t lines, start, end;
  };
  // From 2 lines up the start is 8 - lines and the end stays at 7, so 4 lines run from 4 to 7.
  // Zero lines is a case of its own: the start is 20h, not 8.
  const Case cases[] = {{0, 0x20, 7}, {2, 6, 7}, {4, 4, 7}, {8, 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.lines});
    screen::SetCursorShape(c.lines);
    ASSERT_FALSE(pt::CursorTypes().empty());
    EXPECT_EQ(pt::CursorTypes().back().start, c.start);
    EXPECT_EQ(pt::CursorTypes().back().end, c.end);
  }
}

TEST_F(ScreenTest, StartupChoosesTheBuffer) {
  struct Case {
    const char* name;
    uint8_t mode;
    bool desqview;
    uint16_t processorSegment, editorSegment;
  };
  // Cases with DESQview come first, so a later case without it shows that
  // the start-up sets the state afresh.
  const Case cases[] = {
      {"colour under DESQview", 3, true, kColour, 0x2345},
      {"mono under DESQview", 7, true, kMono, 0x2345},
      {"colour", 3, false, kColour, kColour},
      {"mono", 7, false, kMono, kMono},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::Reset();
    pt::SetVideoMode(c.mode);
    pt::SetDesqview(c.desqview, 0x2345);

    // StartupProcessor is given the flag already detected, while StartupEditor has to find it out
    // itself. Even with DESQview present, the processor keeps the segment that follows from the
    // video mode.
    screen::DesqviewPresent = screen::DetectDesqview();
    EXPECT_EQ(screen::DesqviewPresent, c.desqview);
    screen::StartupProcessor();
    EXPECT_EQ(screen::VideoSegment, c.processorSegment);

    // The flag is set to the wrong value first, so the check after StartupEditor passes only if
    // the call detects again.
    screen::DesqviewPresent = !c.desqview;
    screen::StartupEditor();
    EXPECT_EQ(screen::DesqviewPresent, c.desqview);
    EXPECT_EQ(screen::VideoSegment, c.editorSegment);
    EXPECT_EQ(screen::DesqviewVideoBuffer(), c.editorSegment);
    EXPECT_EQ(screen::BiosVideoSegment(), c.processorSegment);

    // The editor's cells land in the buffer it chose.
    screen::PutCell(1, 1, 'Q', 1, 14);
    EXPECT_EQ(pt::CharAt(c.editorSegment, 1, 1), 'Q');
    // Without DESQview both segments are the same buffer, which then rightly holds the character,
    // so only the DESQview cases can show that the other one stayed empty.
    if (c.desqview) {
      EXPECT_EQ(pt::CharAt(c.processorSegment, 1, 1), 0);
    }
  }
}

}  // namespace

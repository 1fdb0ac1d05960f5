// The host's screen writer on a screen in memory, with the ANSI forms of a
// terminal without a terminfo entry: the bytes it sends for what changed,
// in colour and monochrome, in a UTF-8 locale and in one that is not.
#include "platform/host/screen_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

namespace host = platform::host;
using platform::video::kScreenBytes;

constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kAscii = "ANSI_X3.4-1968";

struct Writer {
  host::Capabilities caps;
  host::Frame frame{};
  host::Sink sink{-1, {}, 0};  // kept, not written anywhere
  uint8_t cells[kScreenBytes];
  host::Screen screen{};

  Writer(int colours, const char* codeset, bool mono = false)
      : caps(host::AnsiCapabilities(colours, codeset)) {
    for (int i = 0; i < kScreenBytes; i += 2) {
      cells[i] = ' ';
      cells[i + 1] = 0x07;
    }
    screen.cells = cells;
    screen.mono = mono;
    screen.cursorStart = 0x20;  // hidden: no cursor bytes in the frames
    screen.startupAttribute = 0x07;
    host::StartFrame(frame, 25, 80);
  }

  void Set(int row, int column, uint8_t character, uint8_t attribute) {
    cells[(row * 80 + column) * 2] = character;
    cells[(row * 80 + column) * 2 + 1] = attribute;
  }

  // The bytes of the next frame.
  std::string Draw() {
    sink.length = 0;
    host::Draw(frame, caps, screen, sink);
    return std::string(sink.bytes, sink.length);
  }
};

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == 0x1B) {
      out += "\\e";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(ScreenWriterTest, OnlyChangedCellsTravelWithOneMoveEach) {
  Writer w(16, kUtf8);
  const std::string first = w.Draw();
  EXPECT_GT(first.size(), 2000u);  // the whole screen, once
  EXPECT_EQ(w.Draw(), "");         // nothing changed: nothing sent

  w.Set(4, 9, 'x', 0x07);
  EXPECT_EQ(Printable(w.Draw()), Printable("\x1b[5;10Hx"));
  // The terminal's cursor stands after the x: the cells that follow it need
  // no move, a cell elsewhere does.
  w.Set(4, 10, 'y', 0x07);
  w.Set(4, 11, 'z', 0x07);
  w.Set(20, 0, 'w', 0x07);
  EXPECT_EQ(Printable(w.Draw()), Printable("yz\x1b[21;1Hw"));
}

// A cell in each attribute, with the attribute in effect unknown: the
// colours as the terminal numbers them (PC blue 1 is its 4, PC red 4 its
// 1), and a bright foreground as bold where the terminal has 8 colours.
TEST(ScreenWriterTest, ColoursAndBrightForegroundsOnEightAndSixteenColours) {
  struct Case {
    const char* name;
    int colours;
    uint8_t attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {"red on black", 8, 0x04, "\x1b[0m\x1b[31m\x1b[40m"},
      {"blue on cyan", 16, 0x31, "\x1b[0m\x1b[34m\x1b[46m"},
      {"yellow on blue, 8 colours", 8, 0x1E, "\x1b[0m\x1b[1m\x1b[33m\x1b[44m"},
      {"yellow on blue, 16 colours", 16, 0x1E, "\x1b[0m\x1b[93m\x1b[44m"},
      {"light blue, 8 colours", 8, 0x09, "\x1b[0m\x1b[1m\x1b[34m\x1b[40m"},
      {"light blue, 16 colours", 16, 0x09, "\x1b[0m\x1b[94m\x1b[40m"},
      {"white on red", 16, 0x4F, "\x1b[0m\x1b[97m\x1b[41m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w(c.colours, kUtf8);
    w.Draw();
    w.frame.sgr = -1;
    w.Set(0, 0, 'x', c.attribute);
    EXPECT_EQ(Printable(w.Draw()),
              Printable(std::string("\x1b[1;1H") + c.sgr + "x"));
  }
}

// The monochrome adapter's looks: normal, intense, underline (foreground
// 1), reverse (black on a light background), invisible (black on black).
TEST(ScreenWriterTest, MonochromeLooks) {
  struct Case {
    uint8_t attribute;
    const char* shown;  // after the move
  };
  const Case cases[] = {
      {0x07, "\x1b[0mx"},
      {0x02, "\x1b[0mx"},  // any other foreground looks normal
      {0x0F, "\x1b[0m\x1b[1mx"},
      {0x01, "\x1b[0m\x1b[4mx"},
      {0x09, "\x1b[0m\x1b[1m\x1b[4mx"},
      {0x70, "\x1b[0m\x1b[7mx"},
      {0x78, "\x1b[0m\x1b[1m\x1b[7mx"},
      {0x00, "\x1b[0m "},  // invisible: a blank
      {0x0C, "\x1b[0m\x1b[1mx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    Writer w(8, kUtf8, true);
    w.Draw();
    w.frame.sgr = -1;
    w.Set(0, 0, 'x', c.attribute);
    EXPECT_EQ(Printable(w.Draw()),
              Printable(std::string("\x1b[1;1H") + c.shown));
  }
  // Attributes that look alike need no change between them.
  Writer w(8, kUtf8, true);
  w.Draw();
  w.Set(2, 0, 'a', 0x0F);
  w.Set(2, 1, 'b', 0x0B);
  EXPECT_EQ(Printable(w.Draw()), Printable("\x1b[3;1H\x1b[0m\x1b[1mab"));
}

// Glyphs in UTF-8 as the PC shows them; in any other character set frames
// in the terminal's line-drawing set and no byte of 80h or above, whatever
// the screen holds.
TEST(ScreenWriterTest, GlyphsFollowTheLocalesCharacterSet) {
  Writer utf8(16, kUtf8);
  utf8.Draw();
  utf8.Set(0, 0, 0xC4, 0x07);  // a line of a single frame
  utf8.Set(0, 1, 0x01, 0x07);  // the face of 01h
  utf8.Set(0, 2, 0xB0, 0x07);  // light shade
  EXPECT_EQ(Printable(utf8.Draw()),
            Printable("\x1b[1;1H\xE2\x94\x80\xE2\x98\xBA\xE2\x96\x91"));

  Writer ascii(16, kAscii);
  ascii.Draw();
  ascii.Set(0, 0, 0xC4, 0x07);
  ascii.Set(0, 1, 'x', 0x07);
  EXPECT_EQ(Printable(ascii.Draw()), Printable("\x1b[1;1H\x1b(0q\x1b(Bx"));

  Writer every(16, kAscii);
  for (int c = 0; c < 256; ++c) every.Set(c / 80, c % 80, c, 0x07);
  const std::string frame = every.Draw();
  for (unsigned char b : frame) ASSERT_LT(b, 0x80) << Printable(frame);
}

// A full block is a blank on its foreground's colour where the terminal has
// that colour as a background; a bright one on 8 colours stays the glyph.
TEST(ScreenWriterTest, FullBlocksAsBlanksWhereTheColourAllows) {
  struct Case {
    const char* name;
    int colours;
    bool mono;
    uint8_t attribute;
    const char* shown;
  };
  const Case cases[] = {
      {"bright, 16 colours", 16, false, 0x0C, "\x1b[0m\x1b[91m\x1b[101m "},
      {"dim, 8 colours", 8, false, 0x14, "\x1b[0m\x1b[31m\x1b[41m "},
      {"bright, 8 colours", 8, false, 0x0C,
       "\x1b[0m\x1b[1m\x1b[31m\x1b[40m\xE2\x96\x88"},
      {"monochrome, light", 8, true, 0x07, "\x1b[0m\x1b[7m "},
      {"monochrome, black on light", 8, true, 0x70, "\x1b[0m "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Writer w(c.colours, kUtf8, c.mono);
    w.Draw();
    w.frame.sgr = -1;
    w.Set(0, 0, 0xDB, c.attribute);
    EXPECT_EQ(Printable(w.Draw()),
              Printable(std::string("\x1b[1;1H") + c.shown));
  }
}

// At the end what stands in the start-up colours is left in the terminal's
// own: a screen mostly in them is cleared in the terminal's colours (a
// reset and nothing more) and only the rest drawn again.
TEST(ScreenWriterTest, TheEndLeavesStartUpColoursInTheTerminalsOwn) {
  Writer w(16, kUtf8);
  w.Set(0, 0, 'x', 0x1F);
  w.Draw();
  host::BeginEnding(w.frame, w.screen);
  EXPECT_EQ(Printable(w.Draw()),
            Printable("\x1b[0m\x1b[H\x1b[2J\x1b[0m\x1b[97m\x1b[44mx"));
}

}  // namespace

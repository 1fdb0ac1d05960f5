// The terminal harness on plain shell programs, then the layer's host back
// end end to end through layer_demo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/e2e/harness.h"

namespace {

class HarnessTest : public ::testing::Test {
 protected:
  void TearDown() override { e2e::Finish(t); }

  void StartShell(const std::string& script,
                  std::vector<std::string> environment = {},
                  std::string term = "xterm-256color") {
    e2e::Launch launch;
    launch.program = "/bin/sh";
    launch.arguments = {"-c", script};
    launch.environment = std::move(environment);
    launch.term = std::move(term);
    ASSERT_TRUE(e2e::Start(t, launch));
  }

  e2e::Terminal t;
};

TEST_F(HarnessTest, ColoursComeBackInPcOrder) {
  // ANSI 1 is red and 4 is blue; the PC numbers them 4 and 1.
  StartShell(
      "printf '\\033[31mR\\033[34mB\\033[91mr\\033[0m\\033[44m "
      "\\033[0m\\033[1;33my\\033[0m\\033[38;5;13mm\\033[0mx'; exit 0");
  ASSERT_TRUE(e2e::WaitForExit(t));
  struct Expect {
    int column, foreground, background;
    bool defaultForeground, bold;
    int shown;
  };
  const Expect cases[] = {
      {1, 4, 0, false, false, 4},   {2, 1, 0, false, false, 1},
      {3, 12, 0, false, false, 12}, {4, 7, 1, true, false, 7},
      {5, 6, 0, false, true, 14},   {6, 13, 0, false, false, 13},
      {7, 7, 0, true, false, 7},
  };
  for (const Expect& e : cases) {
    const e2e::Cell c = e2e::CellAt(t, e.column, 1);
    EXPECT_EQ(c.foreground, e.foreground) << "column " << e.column;
    EXPECT_EQ(c.background, e.background) << "column " << e.column;
    EXPECT_EQ(c.defaultForeground, e.defaultForeground)
        << "column " << e.column;
    EXPECT_EQ(c.bold, e.bold) << "column " << e.column;
    EXPECT_EQ(c.shownForeground, e.shown) << "column " << e.column;
  }
  EXPECT_EQ(e2e::TextAt(t, 1, 1, 7), "RBr ymx");
}

TEST_F(HarnessTest, CursorPositionVisibilityAndShape) {
  StartShell(
      "printf '\\303\\251\\033[5;10H\\033[?25l\\033[4 q\\033[7m \\033[0m'; "
      "exit 0");
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_EQ(e2e::CellAt(t, 1, 1).character, U'\u00e9');
  EXPECT_EQ(e2e::CursorColumn(t), 11);
  EXPECT_EQ(e2e::CursorRow(t), 5);
  EXPECT_FALSE(t.cursorVisible);
  EXPECT_EQ(t.cursorShape, 2);  // underline
  EXPECT_TRUE(e2e::CellAt(t, 10, 5).reverse);
}

TEST_F(HarnessTest, TypedLineReachesTheProgramAndItsExitStatusComesBack) {
  StartShell("stty size; read line; echo \"got:$line\"; exit 3");
  ASSERT_TRUE(e2e::WaitForText(t, "25 80")) << e2e::ScreenDump(t);
  e2e::Send(t, "hello\r");
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_EQ(t.exitCode, 3);
  EXPECT_EQ(t.termSignal, 0);
  EXPECT_EQ(e2e::RowText(t, 2).substr(0, 5), "hello");  // the echo
  EXPECT_TRUE(e2e::ScreenContains(t, "got:hello")) << e2e::ScreenDump(t);
  EXPECT_TRUE(e2e::CookedMode(t));
  EXPECT_TRUE(e2e::ModesAsFound(t));
}

// Output written right before the end is not lost: the whole transcript
// arrives, as a count of the bytes a program sends needs.
TEST_F(HarnessTest, EverythingWrittenBeforeTheEndArrives) {
  StartShell("head -c 300000 /dev/zero | tr '\\0' x; exit 0");
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_EQ(std::count(t.transcript.begin(), t.transcript.end(), 'x'), 300000);
  EXPECT_EQ(e2e::TextAt(t, 1, 25, 3), "xxx");
}

// The program starts with the three standard descriptors only, whatever the
// test process holds open, so descriptor counts mean the program's own.
TEST_F(HarnessTest, ProgramStartsWithOnlyTheStandardDescriptors) {
  const int inherited = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(inherited, 0);
  StartShell("echo ready; read x");
  close(inherited);
  ASSERT_TRUE(e2e::WaitForText(t, "ready"));
  const e2e::ProcessFacts facts = e2e::FactsOf(t);
  EXPECT_EQ(facts.openDescriptors, 3);
  EXPECT_GE(facts.cpuMilliseconds, 0);
  EXPECT_GT(facts.residentKiB, 0);
}

TEST_F(HarnessTest, ModesLeftRawAreSeenAfterTheEnd) {
  StartShell("stty raw -echo; exit 0");
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_EQ(t.exitCode, 0);
  EXPECT_FALSE(e2e::CookedMode(t));
  EXPECT_FALSE(e2e::ModesAsFound(t));
}

TEST_F(HarnessTest, ResizeReachesTheProgram) {
  StartShell("read x; stty size; exit 0");
  e2e::Resize(t, 30, 100);
  e2e::Send(t, "\r");
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_TRUE(e2e::ScreenContains(t, "30 100")) << e2e::ScreenDump(t);
  EXPECT_EQ(e2e::Rows(t), 30);
  EXPECT_EQ(e2e::Columns(t), 100);
}

TEST_F(HarnessTest, ClosedTerminalHangsUpTheProgram) {
  StartShell("echo ready; read x; exit 0");
  ASSERT_TRUE(e2e::WaitForText(t, "ready"));
  e2e::CloseMaster(t);
  ASSERT_TRUE(e2e::WaitForExit(t, 5000));
  EXPECT_EQ(t.termSignal, SIGHUP);
}

TEST_F(HarnessTest, EnvironmentAndTermAreAsLaunched) {
  StartShell("echo \"T=${TERM-unset} X=$X H=${HOME-unset}\"; exit 0",
             {"X=1", "HOME"}, "");
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_TRUE(e2e::ScreenContains(t, "T=unset X=1 H=unset"))
      << e2e::ScreenDump(t);
}

TEST(Harness, StandardOutputToAFileLeavesErrorsOnTheTerminal) {
  const std::string dir = e2e::MakeTempDirectory();
  ASSERT_FALSE(dir.empty());
  e2e::Terminal t;
  e2e::Launch launch;
  launch.program = "/bin/sh";
  launch.arguments = {"-c",
                      "echo out; echo err >&2; test -t 1 || echo notty >&2"};
  launch.standardOutputFile = dir + "/out.txt";
  ASSERT_TRUE(e2e::Start(t, launch));
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_TRUE(e2e::ScreenContains(t, "err"));
  EXPECT_TRUE(e2e::ScreenContains(t, "notty"));
  EXPECT_FALSE(e2e::ScreenContains(t, "out"));
  EXPECT_EQ(e2e::ReadFile(launch.standardOutputFile), "out\n");
  e2e::Finish(t);
  e2e::RemoveTree(dir);
}

TEST(Harness, RunWithoutTerminalHasNoControllingTerminal) {
  e2e::Launch launch;
  launch.program = "/bin/sh";
  launch.arguments = {"-c",
                      "tty; (exec 3</dev/tty) 2>/dev/null || echo notty >&2; "
                      "exit 4"};
  const e2e::PlainRun run = e2e::RunWithoutTerminal(launch);
  EXPECT_TRUE(run.exited);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 4);
  EXPECT_EQ(run.output, "not a tty\n");
  EXPECT_EQ(run.errors, "notty\n");
}

TEST(Harness, RunWithoutTerminalKillsAHangingProgram) {
  e2e::Launch launch;
  launch.program = "/bin/sh";
  launch.arguments = {"-c", "exec sleep 60"};
  const e2e::PlainRun run = e2e::RunWithoutTerminal(launch, 300);
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.termSignal, SIGKILL);
}

// --- The layer's host back end, through layer_demo ---

constexpr int kKeyRow = 23;

struct Shown {
  char32_t character;
  int foreground;
  int background;
};

// What layer_demo's window, DrawWindow(2, 2, 20, 7, 1, 15, 0, 7, 177),
// puts in a cell; character 0 for a cell outside it, which stays blank.
Shown WindowCell(int column, int row) {
  const bool frameRow = row == 2 || row == 7;
  const bool frameColumn = column == 2 || column == 20;
  if (column >= 2 && column <= 20 && row >= 2 && row <= 7) {
    char32_t c;
    if (frameRow && frameColumn) {
      c = row == 2 ? (column == 2 ? U'┌' : U'┐') : (column == 2 ? U'└' : U'┘');
    } else if (frameRow) {
      c = U'─';
    } else if (frameColumn) {
      c = U'│';
    } else {
      // The interior: blocks in the frame's background, shown as blanks on
      // that colour.
      return {U' ', 1, 1};
    }
    return {c, 15, 1};
  }
  const bool rightShadow =
      (column == 21 || column == 22) && row >= 3 && row <= 7;
  const bool bottomShadow = row == 8 && column >= 4 && column <= 22;
  if (rightShadow || bottomShadow) return {U'▒', 7, 0};
  return {0, 0, 0};
}

class LayerTest : public ::testing::Test {
 protected:
  void TearDown() override { e2e::Finish(t); }

  // Starts the demo and waits until it has drawn and reads keys.
  void StartDemo(std::string term = "xterm-256color", int rows = 25,
                 int columns = 80, bool utf8 = true) {
    e2e::Launch launch;
    launch.program = MARNOX_LAYER_DEMO;
    launch.term = std::move(term);
    launch.rows = rows;
    launch.columns = columns;
    launch.utf8 = utf8;
    ASSERT_TRUE(e2e::Start(t, launch));
    ASSERT_TRUE(e2e::WaitForTextAt(t, 1, kKeyRow, "Key 0: --"))
        << e2e::ScreenDump(t);
  }

  // Types a key and gives the hex bytes the demo shows for it.
  std::string KeyCodes(std::string_view bytes) {
    ++keys;
    const std::string prefix = "Key " + std::to_string(keys) + ":";
    e2e::Send(t, bytes);
    e2e::WaitUntil(t, [&](const e2e::Terminal& s) {
      return e2e::RowText(s, kKeyRow).rfind(prefix, 0) == 0;
    });
    std::string row = e2e::RowText(t, kKeyRow);
    if (row.rfind(prefix, 0) != 0) return "no key shown: " + row;
    row = row.substr(prefix.size());
    while (!row.empty() && row.back() == ' ') row.pop_back();
    while (!row.empty() && row.front() == ' ') row.erase(0, 1);
    return row;
  }

  // The demo's screen is as drawn: window, glyphs, colours.
  void ExpectDemoScreen() {
    ASSERT_EQ(e2e::CellAt(t, 2, 2).character, U'┌') << e2e::ScreenDump(t);
    ASSERT_EQ(e2e::CellAt(t, 30 + 1, 2 + 4).character, U'A')
        << e2e::ScreenDump(t);
  }

  e2e::Terminal t;
  int keys = 0;
};

TEST_F(LayerTest, WindowFrameInteriorAndShadow) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  for (int row = 1; row <= 9; ++row) {
    for (int column = 1; column <= 24; ++column) {
      const Shown want = WindowCell(column, row);
      const e2e::Cell got = e2e::CellAt(t, column, row);
      SCOPED_TRACE(::testing::Message()
                   << "column " << column << " row " << row);
      if (want.character == 0) {
        EXPECT_EQ(got.character, U' ');
        continue;
      }
      EXPECT_EQ(got.character, want.character);
      EXPECT_EQ(got.foreground, want.foreground);
      EXPECT_EQ(got.background, want.background);
    }
  }
}

// Our table of the glyphs agrees with the system's IBM437 converter where
// that one has printable characters.
TEST(Cp437Table, AgreesWithIconvFrom20To7EAnd80ToFE) {
  iconv_t cd = iconv_open("UTF-32LE", "IBM437");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  for (int code = 0x20; code <= 0xFE; ++code) {
    if (code == 0x7F) continue;  // a control there, the house symbol here
    char in = static_cast<char>(code);
    char32_t out = 0;
    char* inp = &in;
    char* outp = reinterpret_cast<char*>(&out);
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft),
              static_cast<size_t>(-1));
    EXPECT_EQ(e2e::Cp437Glyph(static_cast<uint8_t>(code)), out)
        << "code " << code;
  }
  iconv_close(cd);
}

TEST_F(LayerTest, All256GlyphsShowAsTheirUnicodeCharacters) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  for (int code = 0; code < 256; ++code) {
    const e2e::Cell c = e2e::CellAt(t, 30 + code % 16, 2 + code / 16);
    const e2e::Shown want = e2e::ShownCell(static_cast<uint8_t>(code), 0x07);
    EXPECT_EQ(c.character, want.character) << "code " << code << "\n"
                                           << e2e::ScreenDump(t);
    EXPECT_EQ(c.width, 1) << "code " << code;
    EXPECT_EQ(c.foreground, want.foreground) << "code " << code;
    EXPECT_EQ(c.background, want.background) << "code " << code;
  }
}

// In a locale that is not UTF-8 the terminal is in its 8-bit mode, where
// bytes 80h-9Fh are controls: frames, shades and blocks come from its
// line-drawing set (terminfo's, or the VT100's without an entry), the other
// glyphs outside ASCII are stand-ins, and no byte has the high bit set.
// After the end the terminal is back in its ASCII set.
TEST_F(LayerTest, LocaleWithoutUtf8GetsLineDrawingAndAscii) {
  struct Case {
    uint8_t code;
    char32_t shown;
  };
  const Case cases[] = {
      {0xDA, U'┌'}, {0xC9, U'┌'}, {0xBC, U'┘'}, {0xC4, U'─'}, {0xBA, U'│'},
      {0xCE, U'┼'}, {0xB0, U'·'}, {0xB2, U'▒'}, {0xF8, U'°'}, {0x9C, U'£'},
      {0x41, U'A'}, {0x82, U'e'}, {0x01, U'o'}, {0x00, U' '}, {0xDB, U' '},
  };
  const std::u32string lineDrawing = U"◆▒°±┘┐┌└┼─├┤┴┬│≤≥⩽⩾π£·";
  for (const char* term : {"xterm-256color", "vt100", ""}) {
    SCOPED_TRACE(std::string("TERM=") + term);
    ASSERT_NO_FATAL_FAILURE(StartDemo(term, 25, 80, false));
    ExpectDemoScreen();
    EXPECT_EQ(e2e::CellAt(t, 21, 3).character, U'▒') << e2e::ScreenDump(t);
    EXPECT_EQ(e2e::CellAt(t, 5, 4).character, U' ');
    for (const Case& c : cases) {
      EXPECT_EQ(e2e::CellAt(t, 30 + c.code % 16, 2 + c.code / 16).character,
                c.shown)
          << "code " << int(c.code);
    }
    for (int code = 0; code < 256; ++code) {
      const char32_t shown =
          e2e::CellAt(t, 30 + code % 16, 2 + code / 16).character;
      EXPECT_TRUE((shown >= 0x20 && shown < 0x7F) ||
                  lineDrawing.find(shown) != std::u32string::npos)
          << "code " << code << " shows " << e2e::Utf8Of(shown);
    }
    e2e::Send(t, "q");
    ASSERT_TRUE(e2e::WaitForExit(t));
    EXPECT_EQ(t.exitCode, 0);
    const auto high = std::find_if(t.transcript.begin(), t.transcript.end(),
                                   [](char c) { return (c & 0x80) != 0; });
    EXPECT_EQ(high, t.transcript.end())
        << "byte " << int(static_cast<uint8_t>(*high)) << " at "
        << high - t.transcript.begin();
    e2e::Scribble(t, "\x1b[25;1Hq");
    EXPECT_EQ(e2e::CellAt(t, 1, 25).character, U'q');
    e2e::Finish(t);
  }
}

// While the program runs its start-up colours are the PC's light grey on
// black; what it leaves in them at the end is in the terminal's own colours,
// so that a light terminal is left light. Other colours stay as drawn.
TEST_F(LayerTest, StartUpColoursAreTheTerminalsOwnOnceItEnds) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  const e2e::Cell running = e2e::CellAt(t, 31, 6);
  EXPECT_FALSE(running.defaultForeground || running.defaultBackground);
  e2e::Send(t, "q");
  ASSERT_TRUE(e2e::WaitForExit(t));
  const e2e::Cell left = e2e::CellAt(t, 31, 6);
  EXPECT_EQ(left.character, U'A');
  EXPECT_TRUE(left.defaultForeground && left.defaultBackground);
  EXPECT_TRUE(e2e::RowText(t, kKeyRow).starts_with("Key "));
  EXPECT_TRUE(e2e::CellAt(t, 1, kKeyRow).defaultBackground);
  const e2e::Cell frame = e2e::CellAt(t, 2, 2);
  EXPECT_EQ(frame.character, U'┌');
  EXPECT_EQ(frame.foreground, 15);
  EXPECT_EQ(frame.background, 1);
}

// The 16 foregrounds and 8 backgrounds in their PC numbers; on a terminal of
// 8 colours a bright foreground is drawn bold.
TEST_F(LayerTest, SixteenForegroundsAndEightBackgrounds) {
  for (const char* term : {"xterm-256color", "xterm"}) {
    SCOPED_TRACE(term);
    ASSERT_NO_FATAL_FAILURE(StartDemo(term));
    const bool eight = std::string(term) == "xterm";
    for (int colour = 0; colour < 16; ++colour) {
      const e2e::Cell c = e2e::CellAt(t, 50 + colour, 2);
      EXPECT_EQ(c.shownForeground, colour) << "foreground " << colour;
      EXPECT_EQ(c.background, 0) << "foreground " << colour;
      if (eight) {
        EXPECT_EQ(c.bold, colour >= 8) << "foreground " << colour;
      }
    }
    for (int colour = 0; colour < 8; ++colour) {
      const e2e::Cell c = e2e::CellAt(t, 50 + colour, 4);
      EXPECT_EQ(c.background, colour) << "background " << colour;
      EXPECT_EQ(c.shownForeground, 15) << "background " << colour;
    }
    e2e::Finish(t);
    keys = 0;
  }
}

// A full block is a blank on its foreground's colour wherever the terminal
// has that colour as a background: all 16 with 16 colours, the 8 dark ones
// with 8, where a bright block stays the glyph in bold. In monochrome it is
// a blank in reverse, the black one a plain blank.
TEST_F(LayerTest, FullBlocksAreBlanksOnTheirColour) {
  for (const char* term : {"xterm-256color", "xterm", "xterm-mono"}) {
    SCOPED_TRACE(term);
    ASSERT_NO_FATAL_FAILURE(StartDemo(term));
    const std::string name = term;
    for (int colour = 0; colour < 16; ++colour) {
      SCOPED_TRACE(colour);
      const e2e::Cell c = e2e::CellAt(t, 50 + colour, 3);
      if (name == "xterm-mono") {
        EXPECT_EQ(c.character, U' ');
        EXPECT_EQ(c.reverse, (colour & 7) != 0);
      } else if (name == "xterm" && colour >= 8) {
        EXPECT_EQ(c.character, U'█');
        EXPECT_TRUE(c.bold);
        EXPECT_EQ(c.shownForeground, colour);
      } else {
        EXPECT_EQ(c.character, U' ');
        EXPECT_EQ(c.background, colour);
      }
    }
    e2e::Finish(t);
  }
}

TEST_F(LayerTest, CursorShapesAndVisibility) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  EXPECT_FALSE(t.cursorVisible);  // the demo hid it at start
  struct Case {
    char key;
    bool visible;
    int shape;  // 0: any
  };
  const Case cases[] = {{'2', true, 2},
                        {'4', true, 1},
                        {'0', false, 0},
                        {'8', true, 1},
                        {'2', true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key);
    const std::string shown = KeyCodes(std::string(1, c.key));
    ASSERT_EQ(shown, std::string("3") + c.key);
    EXPECT_TRUE(e2e::WaitUntil(t,
                               [&](const e2e::Terminal& s) {
                                 return s.cursorVisible == c.visible &&
                                        (c.shape == 0 ||
                                         s.cursorShape == c.shape);
                               }))
        << "visible " << t.cursorVisible << " shape " << t.cursorShape;
    if (c.visible) {
      EXPECT_EQ(e2e::CursorColumn(t), 10);
      EXPECT_EQ(e2e::CursorRow(t), 24);
    }
  }
}

TEST_F(LayerTest, KeysAsXtermSendsThemComeBackAsPcCodes) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  struct Case {
    const char* name;
    std::string bytes;
    const char* codes;
  };
  const Case cases[] = {
      {"Up", std::string(e2e::keys::kUp), "00 48"},
      {"Down", std::string(e2e::keys::kDown), "00 50"},
      {"Right", std::string(e2e::keys::kRight), "00 4D"},
      {"Left", std::string(e2e::keys::kLeft), "00 4B"},
      {"Up, application mode", "\x1bOA", "00 48"},
      {"F1", std::string(e2e::keys::kF1), "00 3B"},
      {"F2", std::string(e2e::keys::kF2), "00 3C"},
      {"F10", std::string(e2e::keys::kF10), "00 44"},
      {"F12", std::string(e2e::keys::kF12), "00 86"},
      {"Home", std::string(e2e::keys::kHome), "00 47"},
      {"End", std::string(e2e::keys::kEnd), "00 4F"},
      {"Delete", std::string(e2e::keys::kDelete), "00 53"},
      {"PgDn", std::string(e2e::keys::kPageDown), "00 51"},
      {"Ctrl+Right", "\x1b[1;5C", "00 74"},
      {"Shift+F2", "\x1b[1;2Q", "00 55"},
      {"Alt+1", e2e::keys::Alt('1'), "00 78"},
      // Combinations without a PC code give nothing: the next key is the a.
      {"Ctrl+Up", "\x1b[1;5Aa", "61"},
      {"Alt+Enter", "\x1b\ra", "61"},
      {"Alt+D", e2e::keys::Alt('d'), "00 20"},
      {"Backspace as DEL", std::string(e2e::keys::kBackspace), "08"},
      {"Backspace as ^H", "\x08", "08"},
      {"Enter", std::string(e2e::keys::kEnter), "0D"},
      {"Tab", std::string(e2e::keys::kTab), "09"},
      {"e acute", "\xc3\xa9", "82"},
      {"letter", "A", "41"},
      {"lone Esc", std::string(e2e::keys::kEscape), "1B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyCodes(c.bytes), c.codes) << c.name;
  }
  // An unknown sequence is swallowed whole: the next key is the 'a' alone.
  EXPECT_EQ(KeyCodes("\x1b[99~a"), "61");
  // A character that code page 437 lacks is dropped, not typed.
  EXPECT_EQ(KeyCodes("\xe2\x82\xacz"), "7A");
}

// A key changes a few cells of the key row; only those are sent, not the
// screen again.
TEST_F(LayerTest, OnlyChangedCellsAreSent) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  const size_t before = t.transcript.size();
  ASSERT_EQ(KeyCodes("a"), "61");
  const size_t sent = t.transcript.size() - before;
  EXPECT_LT(sent, 80u) << e2e::ScreenDump(t);
  // The screen was 2 KB of drawing.
  EXPECT_GT(before, 1000u);
}

TEST_F(LayerTest, ConsoleWritesAtTheCursorInTheCurrentColours) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  ASSERT_EQ(KeyCodes("c"), "63");
  ASSERT_EQ(e2e::TextAt(t, 40, 22, 7), "Console") << e2e::ScreenDump(t);
  for (int column = 40; column < 47; ++column) {
    EXPECT_EQ(e2e::CellAt(t, column, 22).foreground, 14);
    EXPECT_EQ(e2e::CellAt(t, column, 22).background, 1);
  }
}

// A clear of the console clears the whole terminal, also beyond 80 x 25.
TEST_F(LayerTest, ClearScreenClearsTheWholeTerminal) {
  ASSERT_NO_FATAL_FAILURE(StartDemo("xterm-256color", 30, 100));
  e2e::Scribble(t, "\x1b[28;90H#\x1b[1;99H@");
  e2e::Send(t, "x");
  const bool blank = e2e::WaitUntil(t, [](const e2e::Terminal& s) {
    for (int row = 1; row <= 30; ++row) {
      for (int column = 1; column <= 100; ++column) {
        if (e2e::CellAt(s, column, row).character != U' ') return false;
      }
    }
    return true;
  });
  EXPECT_TRUE(blank) << e2e::ScreenDump(t);
  EXPECT_EQ(e2e::CursorColumn(t), 1);
  EXPECT_EQ(e2e::CursorRow(t), 1);
  e2e::Send(t, "r");
  ASSERT_TRUE(e2e::WaitForTextAt(t, 2, 2, "┌")) << e2e::ScreenDump(t);
}

// After a resize the whole screen is drawn again; a smaller terminal shows
// what fits.
TEST_F(LayerTest, ResizeRedrawsEverything) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  for (const auto& [rows, columns] :
       {std::pair{30, 100}, std::pair{12, 40}, std::pair{25, 80}}) {
    SCOPED_TRACE(::testing::Message() << columns << "x" << rows);
    e2e::Scribble(t, "\x1b[H\x1b[2J");
    e2e::Resize(t, rows, columns);
    EXPECT_TRUE(e2e::WaitUntil(t, [](const e2e::Terminal& s) {
      return e2e::CellAt(s, 2, 2).character == U'┌' &&
             e2e::CellAt(s, 31, 6).character == U'A';
    })) << e2e::ScreenDump(t);
  }
  EXPECT_TRUE(e2e::WaitForTextAt(t, 1, kKeyRow, "Key 0: --"))
      << e2e::ScreenDump(t);
  e2e::Send(t, "q");
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_EQ(t.exitCode, 0);
}

// A terminal without colours is a monochrome adapter: 07h normal, bright
// intense, foreground 1 underlined, background 7 reverse, 00h invisible.
// vt100's terminfo strings carry delays, which must never reach the screen.
TEST_F(LayerTest, MonochromeTerminalShowsTheAdapterAttributes) {
  struct Case {
    const char* what;
    int column, row;
    char32_t character;
    bool bold, underline, reverse;
  };
  const Case cases[] = {
      {"07h", 31, 6, U'A', false, false, false},
      {"00h", 50, 2, U' ', false, false, false},
      {"01h", 51, 2, U'1', false, true, false},
      {"07h digit", 57, 2, U'7', false, false, false},
      {"0Fh", 65, 2, U'F', true, false, false},
      {"70h", 60, 4, U'R', false, false, true},
  };
  for (const char* term : {"xterm-mono", "vt100"}) {
    SCOPED_TRACE(term);
    ASSERT_NO_FATAL_FAILURE(StartDemo(term));
    EXPECT_FALSE(e2e::ScreenContains(t, "$<")) << e2e::ScreenDump(t);
    ExpectDemoScreen();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const e2e::Cell cell = e2e::CellAt(t, c.column, c.row);
      EXPECT_EQ(cell.character, c.character);
      EXPECT_EQ(cell.bold, c.bold);
      EXPECT_EQ(cell.underline, c.underline);
      EXPECT_EQ(cell.reverse, c.reverse);
    }
    e2e::Send(t, "q");
    ASSERT_TRUE(e2e::WaitForExit(t));
    EXPECT_EQ(t.exitCode, 0);
    e2e::Finish(t);
  }
}

// Every way to end gives the terminal back in cooked mode with the cursor
// shown and leaves the last screen on it.
TEST_F(LayerTest, EveryEndRestoresTheTerminal) {
  struct Case {
    const char* name;
    const char* key;  // typed, or
    int signal;       // sent
    int exitCode;
  };
  const Case cases[] = {
      {"q", "q", 0, 0},
      {"Ctrl+C", "\x03", 0, 255},
      {"SIGINT", nullptr, SIGINT, 255},
      {"SIGTERM", nullptr, SIGTERM, 255},
      {"SIGHUP", nullptr, SIGHUP, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(StartDemo());
    // The screen can be out before the first key read sets the modes.
    EXPECT_TRUE(e2e::WaitUntil(t, [](const e2e::Terminal& s) {
      termios running;
      return e2e::CurrentModes(s, running) &&
             (running.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    })) << "raw mode while the program runs";
    if (c.key != nullptr) {
      e2e::Send(t, c.key);
    } else {
      e2e::Signal(t, c.signal);
    }
    ASSERT_TRUE(e2e::WaitForExit(t)) << e2e::ScreenDump(t);
    EXPECT_EQ(t.termSignal, 0);
    EXPECT_EQ(t.exitCode, c.exitCode);
    EXPECT_TRUE(e2e::CookedMode(t));
    EXPECT_TRUE(e2e::ModesAsFound(t));
    EXPECT_TRUE(t.cursorVisible);
    EXPECT_FALSE(t.altScreenUsed);
    ExpectDemoScreen();
    e2e::Finish(t);
  }
}

TEST_F(LayerTest, TerminalClosedUnderTheProgramEndsIt) {
  ASSERT_NO_FATAL_FAILURE(StartDemo());
  e2e::CloseMaster(t);
  ASSERT_TRUE(e2e::WaitForExit(t, 5000));
  EXPECT_EQ(t.termSignal, 0);
  EXPECT_EQ(t.exitCode, 255);
}

// Without TERM the layer falls back to the common sequences and works.
TEST_F(LayerTest, NoTermStillDraws) {
  ASSERT_NO_FATAL_FAILURE(StartDemo(""));
  ExpectDemoScreen();
  EXPECT_EQ(KeyCodes(e2e::keys::kUp), "00 48");
  e2e::Send(t, "q");
  ASSERT_TRUE(e2e::WaitForExit(t));
  EXPECT_EQ(t.exitCode, 0);
  EXPECT_TRUE(e2e::ModesAsFound(t));
}

// A dumb terminal may not be drawable; the program must neither crash nor
// leave the terminal raw.
TEST_F(LayerTest, DumbTerminalDoesNotCrash) {
  e2e::Launch launch;
  launch.program = MARNOX_LAYER_DEMO;
  launch.term = "dumb";
  ASSERT_TRUE(e2e::Start(t, launch));
  // Until the program has set its modes, a typed key would be echoed.
  ASSERT_TRUE(e2e::WaitUntil(t, [](const e2e::Terminal& s) {
    return s.exited || !e2e::CookedMode(s);
  })) << e2e::ScreenDump(t);
  e2e::Send(t, "q");
  ASSERT_TRUE(e2e::WaitForExit(t)) << e2e::ScreenDump(t);
  EXPECT_EQ(t.termSignal, 0);
  EXPECT_TRUE(t.exitCode == 0 || t.exitCode == 1) << t.exitCode;
  EXPECT_TRUE(e2e::ModesAsFound(t));
}

}  // namespace

// The real marnocfg in a pseudo-terminal: the form as drawn, keys as an
// xterm sends them, what each end leaves in MARNO.CFG, F2 running the real
// marno, the idle cost of an open form, and a run without a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace keys = e2e::keys;
using test_support::ConfigBytes;

const std::string kTitle = "Marnox Configuration 1.00\xE0";
const std::string kExit = "Exit from Marnox Configuration 1.00\xE0";
// Longer than the quiet time after which a lone Esc is the Esc key.
constexpr int kAfterEscMs = 1000;

// The screen of the PC, character and attribute per cell.
struct Grid {
  uint8_t character[25][80];
  uint8_t attribute[25][80];
};

void Put(Grid& g, int column, int row, std::string_view cp437,
         uint8_t attribute) {
  for (size_t i = 0; i < cp437.size(); ++i) {
    g.character[row - 1][column - 1 + i] = uint8_t(cp437[i]);
    g.attribute[row - 1][column - 1 + i] = attribute;
  }
}

// The first form in an empty directory, written down from what an operator
// sees, not from the drawing steps.
Grid FirstForm() {
  Grid g;
  Put(g, 1, 1,
      std::string(27, ' ') + kTitle + std::string(18, ' ') + "DOS 6.22 ", 0x1E);
  Put(g, 72, 1, "DOS 6.22", 0x17);
  for (int row = 2; row <= 25; ++row)
    Put(g, 1, row, std::string(80, '\xB0'), 0x70);
  Put(g, 6, 23,
      "<Enter> - Select    <ESC> - Save    <F1> - Abort    <F2> - Run Marnox",
      0x70);
  const std::string credit =
      "Settings of the Marnox userfile processor, kept in MARNO.CFG";
  Put(g, 1, 25, std::string(10, ' ') + credit + std::string(10, ' '), 0x70);
  Put(g, 10, 5, "\xDA" + std::string(60, '\xC4') + "\xBF", 0x1F);
  for (int row = 6; row <= 18; ++row) {
    Put(g, 10, row, "\xB3", 0x1F);
    Put(g, 11, row, std::string(60, '\xDB'), 0x01);
    Put(g, 71, row, "\xB3", 0x1F);
  }
  Put(g, 10, 19, "\xC0" + std::string(60, '\xC4') + "\xD9", 0x1F);
  for (int row = 6; row <= 19; ++row) Put(g, 72, row, "\xB1\xB1", 0x70);
  Put(g, 12, 20, std::string(62, '\xB1'), 0x70);
  const char* labels[] = {
      "Fix username  :", "Fix handle    :", "Fix address   :",
      "Fix location  :", "Packing       :", "Sorting       :",
      "Userfile path :"};
  const char* values[] = {
      "On ", "On ", "On ", "Partial", "Off", "Off      ", "C:\\QZ\\MSGBASE\\"};
  for (int i = 0; i < 7; ++i) {
    Put(g, 14, 6 + 2 * i, labels[i], 0x1B);
    Put(g, 30, 6 + 2 * i, values[i], 0x17);
  }
  Put(g, 12, 6, ">", 0x1E);
  return g;
}

std::string Mismatches(const e2e::Terminal& t, const Grid& g) {
  std::string out;
  int count = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const e2e::Cell cell = e2e::CellAt(t, column, row);
      const uint8_t ch = g.character[row - 1][column - 1];
      const uint8_t attr = g.attribute[row - 1][column - 1];
      if (!e2e::Shows(cell, ch, attr)) {
        if (++count <= 10) {
          const e2e::Shown want = e2e::ShownCell(ch, attr);
          out += "cell " + std::to_string(column) + "," + std::to_string(row) +
                 ": shows " + e2e::Utf8Of(cell.character) + " " +
                 std::to_string(cell.foreground) + " on " +
                 std::to_string(cell.background) + ", wanted " +
                 e2e::Utf8Of(want.character) + " " +
                 std::to_string(want.foreground) + " on " +
                 std::to_string(want.background) + "\n";
        }
      }
    }
  }
  if (count > 10) out += std::to_string(count - 10) + " more\n";
  return out;
}

// A userfile of three users with untidy names.
Bytes Userfile() {
  const char* names[] = {"  jOHN smith ", "mary o'brien", "BOB"};
  Bytes file;
  for (const char* name : names) {
    Bytes record(1016, 0);
    const std::string n = name;
    record[0] = uint8_t(n.size());
    std::copy(n.begin(), n.end(), record.begin() + 1);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

class MarnocfgE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::MakeTempDirectory();
    ASSERT_TRUE(std::filesystem::exists(e2e::BuildPath("marnocfg")));
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_);
  }

  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  void WriteFile(const std::string& name, const Bytes& bytes) const {
    test_support::WriteFile(File(name), bytes);
  }
  std::optional<Bytes> ReadFile(const std::string& name) const {
    return test_support::ReadFileIfAny<Bytes>(File(name));
  }

  // With holdRuns, every marno that F2 starts is held at its result
  // display for WaitForRunResult.
  void StartEditor(bool holdRuns = false) {
    e2e::Launch launch = {.program = e2e::BuildPath("marnocfg"),
                          .directory = dir_};
    if (holdRuns) {
      launch.environment = {"STOP_PROGRAM=marno"};
      launch.stopAt = e2e::kMarnoResultShown;
    }
    ASSERT_TRUE(e2e::Start(t_, launch));
    ASSERT_TRUE(e2e::WaitForTextAt(t_, 12, 6, ">")) << e2e::ScreenDump(t_);
  }
  // The result line of an F2 run held there; then the run goes on (and the
  // next F2 run is held in its turn).
  void WaitForRunResult(const std::string& line) {
    ASSERT_TRUE(e2e::WaitForResultShown(t_, line)) << e2e::ScreenDump(t_);
    e2e::Go(t_.stop);
  }
  void Type(std::string_view bytes) { e2e::Send(t_, bytes); }
  // A board in the test's directory: the userfile and a MARNO.CFG with
  // every pass off whose path names that directory as a sysop types it,
  // which path receives.
  void LayBoard(std::string& path) const {
    path = "C:" + dir_ + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    ASSERT_LE(path.size(), 45u);
    WriteFile("MARNO.CFG",
              ConfigBytes(formats::kSettingOff, formats::kSettingOff,
                          formats::kSettingOff, formats::kLocationOff,
                          formats::kSettingOn, formats::kSettingOff,
                          formats::kSortingOff, path));
    WriteFile("USERS.BBS", Userfile());
  }
  void WaitFor(int column, int row, const std::string& cp437) {
    ASSERT_TRUE(e2e::WaitForTextAt(t_, column, row, e2e::Cp437ToUtf8(cp437)))
        << "wanted '" << e2e::Cp437ToUtf8(cp437) << "' at " << column << ","
        << row << "\n"
        << e2e::ScreenDump(t_);
  }
  // Esc and F1 end with status 0; a break by its signal.
  void ExpectClosingScreen(int signal = 0) {
    ASSERT_TRUE(e2e::WaitForExit(t_));
    EXPECT_EQ(t_.termSignal, signal);
    EXPECT_EQ(t_.exitCode, signal == 0 ? 0 : -1);
    EXPECT_EQ(e2e::RowText(t_, 1),
              e2e::Cp437ToUtf8(kExit) + std::string(44, ' '));
    for (int row = 2; row <= 25; ++row) {
      EXPECT_EQ(e2e::RowText(t_, row), std::string(80, ' ')) << "row " << row;
    }
    // In the terminal's own colours, whatever they are.
    EXPECT_EQ(e2e::CellsNotInOwnColours(t_), 0) << e2e::ScreenDump(t_);
    EXPECT_EQ(e2e::CursorColumn(t_), 1);
    EXPECT_EQ(e2e::CursorRow(t_), 3);
    EXPECT_TRUE(t_.cursorVisible);
    EXPECT_TRUE(e2e::ModesAsFound(t_));
    EXPECT_FALSE(t_.altScreenUsed);
  }

  std::string dir_;
  e2e::Terminal t_;
};

TEST_F(MarnocfgE2eTest, FirstStartShowsTheWholeFormAndCreatesTheDefaults) {
  StartEditor();
  const Grid expected = FirstForm();
  ASSERT_TRUE(e2e::WaitUntil(
      t_,
      [&](const e2e::Terminal& t) { return Mismatches(t, expected).empty(); }))
      << Mismatches(t_, expected) << e2e::ScreenDump(t_);
  EXPECT_FALSE(t_.cursorVisible);
  EXPECT_EQ(ReadFile("MARNO.CFG"),
            ConfigBytes(formats::kSettingOn, formats::kSettingOn,
                        formats::kSettingOn, formats::kLocationPartial,
                        formats::kSettingOn, formats::kSettingOff,
                        formats::kSortingOff, "C:\\QZ\\MSGBASE\\"));
  Type(keys::kF1);
  ExpectClosingScreen();
  EXPECT_EQ(ReadFile("MARNO.CFG"),
            ConfigBytes(formats::kSettingOn, formats::kSettingOn,
                        formats::kSettingOn, formats::kLocationPartial,
                        formats::kSettingOn, formats::kSettingOff,
                        formats::kSortingOff, "C:\\QZ\\MSGBASE\\"));
}

TEST_F(MarnocfgE2eTest, XtermKeysChangeEverySettingAndEscSavesWhatIsShown) {
  StartEditor();
  Type(keys::kDown);
  Type(keys::kEnter);
  WaitFor(30, 8, "Off");  // Fix handle
  Type(keys::kRight);
  Type(keys::kRight);
  Type(" ");
  WaitFor(30, 12, "Full   ");
  Type(keys::Alt('d'));  // scan code 20h, the code of Space
  WaitFor(30, 12, "Off    ");
  Type("M");  // the code of Right
  Type(keys::kEnter);
  WaitFor(30, 14, "On ");  // Packing
  Type(keys::kDown);
  Type(keys::kEnter);
  WaitFor(30, 16, "Firstname");
  Type(keys::kUp);
  Type(keys::kUp);
  Type(keys::kLeft);
  Type(keys::kLeft);
  Type(keys::kEnter);
  WaitFor(30, 8, "On ");  // back on Fix handle
  Type(keys::kUp);
  Type(keys::kUp);  // wraps to the path
  WaitFor(12, 18, ">");
  Type(keys::kEnter);
  WaitFor(30, 18, "C:\\QZ\\MSGBASE\\" + std::string(21, '\xB0'));
  ASSERT_TRUE(e2e::WaitUntil(
      t_, [](const e2e::Terminal& t) { return t.cursorVisible; }));
  for (int i = 0; i < 14; ++i) Type(keys::kBackspace);
  WaitFor(30, 18, std::string(35, '\xB0'));
  Type("c:\\bbs\\data");
  WaitFor(30, 18, "C:\\BBS\\DATA" + std::string(24, '\xB0'));
  // Sent to an idle form, which reads them at once, so the pause below is
  // counted from the moment the form has the Esc.
  Type(keys::kHome);  // ignored in the field
  Type(keys::kEscape);
  // The next key comes after a pause, as a person types it: Esc and a key
  // right behind it are Alt with that key.
  e2e::WaitUntil(
      t_, [](const e2e::Terminal&) { return false; }, kAfterEscMs);
  Type(keys::kEnter);
  WaitFor(30, 18, "C:\\BBS\\DATA\\" + std::string(25, ' '));
  ASSERT_TRUE(e2e::WaitUntil(
      t_, [](const e2e::Terminal& t) { return !t.cursorVisible; }));
  ASSERT_TRUE(e2e::ScreenContains(t_, "Off    "));  // the form still stands
  Type(keys::kEscape);
  ExpectClosingScreen();
  const Bytes saved = *ReadFile("MARNO.CFG");
  ASSERT_EQ(saved.size(), 53u);
  // The slack behind the shortened path is not looked at.
  const Bytes shown = ConfigBytes(
      formats::kSettingOn, formats::kSettingOn, formats::kSettingOn,
      formats::kLocationOff, formats::kSettingOn, formats::kSettingOn,
      formats::kSortingFirstname, "C:\\BBS\\DATA\\");
  EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 20),
            Bytes(shown.begin(), shown.begin() + 20));
}

// A key sends only the cells it changed: the two marker cells for Down, the
// value for Enter; a modified key the form ignores sends nothing before
// the next key's cells. The whole form was more than 2 KB.
TEST_F(MarnocfgE2eTest, AKeySendsOnlyTheCellsItChanged) {
  StartEditor();
  // The whole first frame, up to the hidden cursor at its end: a frame this
  // large reaches the terminal in pieces, and what is still on its way
  // would count as the first key's.
  const Grid first = FirstForm();
  ASSERT_TRUE(e2e::WaitUntil(t_,
                             [&](const e2e::Terminal& t) {
                               return Mismatches(t, first).empty() &&
                                      !t.cursorVisible;
                             }))
      << Mismatches(t_, first) << e2e::ScreenDump(t_);
  ASSERT_GT(t_.transcript.size(), 2000u);
  struct Case {
    const char* name;
    std::string keys;
    int column, row;
    std::string shows;
  };
  const Case cases[] = {
      {"Down", std::string(keys::kDown), 12, 8, ">"},
      {"Enter", std::string(keys::kEnter), 30, 8, "Off"},
      {"Ctrl+Up, then Up", "\x1b[1;5A" + std::string(keys::kUp), 12, 6, ">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = t_.transcript.size();
    Type(c.keys);
    WaitFor(c.column, c.row, c.shows);
    EXPECT_LT(t_.transcript.size() - before, 64u) << e2e::ScreenDump(t_);
  }
  Type(keys::kF1);
  ExpectClosingScreen();
}

class AbortTest : public MarnocfgE2eTest {
 protected:
  void ChangeThenEndWith(std::string_view end, int signal = 0) {
    const Bytes start = ConfigBytes(
        formats::kSettingOff, formats::kSettingOff, formats::kSettingOff,
        formats::kLocationFull, formats::kSettingOff, formats::kSettingOn,
        formats::kSortingLastname, "C:\\BOARD\\");
    WriteFile("MARNO.CFG", start);
    StartEditor();
    WaitFor(30, 6, "Off");
    Type(keys::kEnter);
    WaitFor(30, 6, "On ");
    Type(end);
    ExpectClosingScreen(signal);
    EXPECT_EQ(ReadFile("MARNO.CFG"), start);
  }
};

TEST_F(AbortTest, F1WritesNothing) { ChangeThenEndWith(keys::kF1); }
// Ctrl+C read as a key ends the form as INT would.
TEST_F(AbortTest, CtrlCWritesNothing) {
  ChangeThenEndWith(keys::kCtrlC, SIGINT);
}

std::string NameOf(const Bytes& file, int index) {
  const auto at = file.begin() + index * 1016;
  return std::string(at + 1, at + 1 + at[0]);
}

TEST_F(MarnocfgE2eTest, F2RunsTheProcessorAndTheFormComesBack) {
  if (!std::filesystem::exists(e2e::BuildPath("marno"))) {
    GTEST_SKIP() << "no build/marno";
  }
  std::string path;
  ASSERT_NO_FATAL_FAILURE(LayBoard(path));
  StartEditor(true);
  Type(keys::kEnter);  // Fix username On
  WaitFor(30, 6, "On ");
  Type(keys::kDown);
  WaitFor(12, 8, ">");
  Type(keys::kF2);
  ASSERT_NO_FATAL_FAILURE(WaitForRunResult("All operations successful"));
  ASSERT_TRUE(e2e::WaitForTextAt(
      t_, 1, 1, std::string(27, ' ') + e2e::Cp437ToUtf8(kTitle)))
      << e2e::ScreenDump(t_);
  WaitFor(12, 6, ">");
  WaitFor(30, 6, "On ");
  WaitFor(30, 8, "Off");
  WaitFor(30, 18, path);
  EXPECT_NE(e2e::TextAt(t_, 12, 8, 1), ">");
  EXPECT_FALSE(t_.cursorVisible);

  EXPECT_EQ(ReadFile("USERS.BAK"), Userfile());
  const Bytes processed = *ReadFile("USERS.BBS");
  ASSERT_EQ(processed.size(), 3u * 1016);
  EXPECT_EQ(NameOf(processed, 0), "John Smith");
  EXPECT_EQ(NameOf(processed, 2), "Bob");
  EXPECT_EQ((*ReadFile("MARNO.CFG"))[0], 0);

  Type(keys::kF1);
  ExpectClosingScreen();
}

// The userfile path typed as a Linux shell completes a directory, with a
// final slash: no backslash is added behind it, so the run finds the
// userfile in that directory.
TEST_F(MarnocfgE2eTest, APathTypedWithAFinalSlashFindsTheUserfile) {
  std::string path;
  ASSERT_NO_FATAL_FAILURE(LayBoard(path));
  const std::string typed = dir_ + "/";
  ASSERT_LE(typed.size(), 35u);  // what the field takes
  StartEditor(true);
  Type(keys::kUp);
  WaitFor(12, 18, ">");
  Type(keys::kEnter);
  for (size_t i = 0; i < path.size(); ++i) Type(keys::kBackspace);
  Type(typed);
  Type(keys::kEnter);
  std::string shown = typed;
  std::transform(shown.begin(), shown.end(), shown.begin(),
                 [](unsigned char c) { return char(std::toupper(c)); });
  WaitFor(30, 18, shown + " ");
  Type(keys::kF2);
  ASSERT_NO_FATAL_FAILURE(WaitForRunResult("All operations successful"));
  WaitFor(12, 6, ">");
  const Bytes saved = *ReadFile("MARNO.CFG");
  EXPECT_EQ(std::string(saved.begin() + 8, saved.begin() + 8 + saved[7]),
            shown);
  EXPECT_EQ(ReadFile("USERS.BAK"), Userfile());
  Type(keys::kF1);
  ExpectClosingScreen();
}

// Under a locale that is not UTF-8, in a terminal larger than the screen:
// the form in the terminal's line drawing, a run under F2 and the form
// again, and not one byte with the high bit set, which that terminal would
// take for a control; at the end the whole terminal is in its own colours
// and its own character set.
TEST_F(MarnocfgE2eTest, LocaleWithoutUtf8FormRunAndEnd) {
  if (!std::filesystem::exists(e2e::BuildPath("marno"))) {
    GTEST_SKIP() << "no build/marno";
  }
  std::string path;
  ASSERT_NO_FATAL_FAILURE(LayBoard(path));
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marnocfg"),
                              .directory = dir_,
                              .environment = {"STOP_PROGRAM=marno"},
                              .rows = 30,
                              .columns = 100,
                              .utf8 = false,
                              .stopAt = e2e::kMarnoResultShown}));
  // The whole form, drawn in the terminal's line drawing: frame, shadow,
  // shaded background, solid interior and the marker.
  auto formShown = [](const e2e::Terminal& t) {
    const e2e::Cell inside = e2e::CellAt(t, 11, 6);
    return e2e::TextAt(t, 12, 6, 1) == ">" &&
           e2e::CellAt(t, 10, 5).character == U'┌' &&
           e2e::CellAt(t, 71, 19).character == U'┘' &&
           e2e::CellAt(t, 40, 5).character == U'─' &&
           e2e::CellAt(t, 72, 6).character == U'▒' &&
           e2e::CellAt(t, 1, 2).character == U'·' && inside.character == U' ' &&
           inside.background == 1;
  };
  auto expectForm = [&] {
    ASSERT_TRUE(e2e::WaitUntil(t_, formShown)) << e2e::ScreenDump(t_);
  };
  expectForm();
  Type(keys::kF2);
  ASSERT_NO_FATAL_FAILURE(WaitForRunResult("All operations successful"));
  expectForm();
  EXPECT_EQ(ReadFile("USERS.BAK"), Userfile());
  Type(keys::kF1);
  ASSERT_TRUE(e2e::WaitForExit(t_));
  EXPECT_EQ(t_.exitCode, 0);
  EXPECT_TRUE(e2e::RowText(t_, 1).starts_with("Exit from"))
      << e2e::ScreenDump(t_);
  EXPECT_EQ(e2e::CellsNotInOwnColours(t_), 0) << e2e::ScreenDump(t_);
  const auto high = std::find_if(t_.transcript.begin(), t_.transcript.end(),
                                 [](char c) { return (c & 0x80) != 0; });
  EXPECT_EQ(high, t_.transcript.end())
      << "byte " << int(static_cast<uint8_t>(*high)) << " at "
      << high - t_.transcript.begin();
  e2e::Scribble(t_, "\x1b[30;1Hq");
  EXPECT_EQ(e2e::CellAt(t_, 1, 30).character, U'q');
}

TEST_F(MarnocfgE2eTest, F2WithoutTheProcessorBesideItReturnsToTheForm) {
  // A copy of marnocfg alone in a directory of its own.
  const std::string bin = dir_ + "/bin";
  std::filesystem::create_directory(bin);
  std::filesystem::copy_file(e2e::BuildPath("marnocfg"), bin + "/marnocfg");
  ASSERT_TRUE(
      e2e::Start(t_, {.program = bin + "/marnocfg", .directory = dir_}));
  WaitFor(12, 6, ">");
  Type(keys::kEnter);
  Type(keys::kDown);
  WaitFor(12, 8, ">");
  const e2e::ProcessFacts before = e2e::FactsOf(t_);
  Type(keys::kF2);
  WaitFor(12, 6, ">");
  WaitFor(30, 6, "Off");
  // More passes hold no more files open than the first.
  for (int i = 0; i < 4; ++i) {
    Type(keys::kDown);
    WaitFor(12, 8, ">");
    Type(keys::kF2);
    WaitFor(12, 6, ">");
  }
  EXPECT_EQ(e2e::FactsOf(t_).openDescriptors, before.openDescriptors);
  Type(keys::kEscape);
  ExpectClosingScreen();
  EXPECT_EQ((*ReadFile("MARNO.CFG"))[0], 1);
}

TEST_F(MarnocfgE2eTest, WithoutATerminalItSaysSoInOneLineAndEndsWithOne) {
  const Bytes start = ConfigBytes(formats::kSettingOff, formats::kSettingOff,
                                  formats::kSettingOff, formats::kLocationFull,
                                  formats::kSettingOff, formats::kSettingOn,
                                  formats::kSortingLastname, "C:\\BOARD\\");
  for (bool fileThere : {false, true}) {
    SCOPED_TRACE(fileThere ? "with MARNO.CFG" : "without MARNO.CFG");
    if (fileThere) WriteFile("MARNO.CFG", start);
    const e2e::PlainRun run = e2e::RunWithoutTerminal(
        {.program = e2e::BuildPath("marnocfg"), .directory = dir_});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.output.empty());
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
    EXPECT_EQ(ReadFile("MARNO.CFG"),
              fileThere ? std::optional<Bytes>(start) : std::nullopt);
  }
  // Standard output redirected while a terminal is still there.
  const std::string out = dir_ + "/out.txt";
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marnocfg"),
                              .directory = dir_,
                              .standardOutputFile = out}));
  ASSERT_TRUE(e2e::WaitForExit(t_));
  EXPECT_EQ(t_.exitCode, 1);
  EXPECT_TRUE(e2e::ScreenContains(t_, "marnocfg: no terminal"));
  EXPECT_EQ(ReadFile("MARNO.CFG"), start);
}

}  // namespace

// The real programs as a Linux job meets them: the exit status of every
// kind of end, a shell loop that a Ctrl+C stops, -C DIR, the cursor kept
// hidden until the result, and the note after a screen that did not fit.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;
namespace keys = e2e::keys;

constexpr int kRunTimeoutMs = 30000;
constexpr size_t kRecord = 1016;

// Every pass on, the userfile beside MARNO.CFG.
std::string Config(const std::string& path = "") {
  return test_support::ConfigString(formats::kSettingOn, formats::kSettingOn,
                                    formats::kSettingOn, formats::kLocationFull,
                                    formats::kSettingOff, formats::kSettingOn,
                                    formats::kSortingLastname, path);
}

std::string Users(int count) {
  std::string users;
  for (int i = 0; i < count; ++i) {
    std::string record(kRecord, char(i));
    const std::string name = "user " + std::to_string(count - i);
    record[0] = char(name.size());
    record.replace(1, name.size(), name);
    record[434] = char(i % 3 == 0);
    users += record;
  }
  return users;
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    files[entry.path().string()] =
        entry.is_directory() ? "(directory)" : e2e::ReadFile(entry.path());
  }
  return files;
}

class JobE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    board_ = dir_ / "board";
    fs::create_directories(board_);
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_);
  }
  void LayBoard(int users = 6) {
    e2e::WriteFile(board_ / "MARNO.CFG", Config());
    e2e::WriteFile(board_ / "USERS.BBS", Users(users));
  }

  fs::path dir_, board_;
  e2e::Terminal t_;
};

// marno in a terminal: 0 after a success alone, 1 after every other line,
// a runtime error included (never its number).
TEST_F(JobE2eTest, MarnoExitsZeroOnlyAfterSuccess) {
  struct Case {
    const char* line;
    void (*arrange)(const fs::path& board);
    int status;
  };
  const Case cases[] = {
      {"All operations successful", [](const fs::path&) {}, 0},
      {"Configuration file not found",
       [](const fs::path& b) { fs::remove(b / "MARNO.CFG"); }, 1},
      {"Userfile path invalid",
       [](const fs::path& b) {
         e2e::WriteFile(b / "MARNO.CFG", Config("NOWHERE\\"));
       },
       1},
      {"Userfile corrupt",
       [](const fs::path& b) { e2e::WriteFile(b / "USERS.BBS", "short"); }, 1},
      {"Runtime error #5 at ",
       [](const fs::path& b) { fs::create_directory(b / "MARNO.$$$"); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove_all(board_);
    fs::create_directories(board_);
    LayBoard();
    c.arrange(board_);
    ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marno"),
                                .directory = board_.string()}));
    ASSERT_TRUE(e2e::WaitForText(t_, c.line, kRunTimeoutMs))
        << e2e::ScreenDump(t_);
    ASSERT_TRUE(e2e::WaitForExit(t_, kRunTimeoutMs));
    EXPECT_EQ(t_.termSignal, 0);
    EXPECT_EQ(t_.exitCode, c.status);
    e2e::Finish(t_);
  }
}

// marnocfg: 0 after Esc and F1, 1 after a runtime error, and after a break
// (Ctrl+C read as a key, a signal, the terminal gone) ended by the signal.
TEST_F(JobE2eTest, MarnocfgExitStatusAndSignals) {
  struct Case {
    const char* what;
    bool readOnlyConfig;
    std::string keys;  // typed at the form
    int signal;        // sent to it, 0 for none
    bool hangUp;       // the terminal closed
    int status;        // -1: ended by endSignal
    int endSignal;
  };
  const Case cases[] = {
      {"Esc", false, std::string(keys::kEscape), 0, false, 0, 0},
      {"F1", false, std::string(keys::kF1), 0, false, 0, 0},
      {"Ctrl+C", false, std::string(keys::kCtrlC), 0, false, -1, SIGINT},
      {"INT", false, "", SIGINT, false, -1, SIGINT},
      {"TERM", false, "", SIGTERM, false, -1, SIGTERM},
      {"HUP", false, "", SIGHUP, false, -1, SIGHUP},
      {"terminal gone", false, "", 0, true, -1, SIGHUP},
      {"MARNO.CFG read-only: a runtime error", true, "", 0, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayBoard();
    fs::permissions(board_ / "MARNO.CFG",
                    c.readOnlyConfig
                        ? fs::perms::owner_read
                        : fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marnocfg"),
                                .directory = board_.string()}));
    if (!c.readOnlyConfig) {
      ASSERT_TRUE(e2e::WaitForTextAt(t_, 12, 6, ">")) << e2e::ScreenDump(t_);
    }
    if (!c.keys.empty()) e2e::Send(t_, c.keys);
    if (c.signal != 0) e2e::Signal(t_, c.signal);
    if (c.hangUp) e2e::CloseMaster(t_);
    ASSERT_TRUE(e2e::WaitForExit(t_, kRunTimeoutMs)) << e2e::ScreenDump(t_);
    EXPECT_EQ(t_.exitCode, c.status);
    EXPECT_EQ(t_.termSignal, c.endSignal);
    if (c.readOnlyConfig) {
      EXPECT_EQ(e2e::RowText(t_, 1).substr(0, 15), "Runtime error #");
    }
    e2e::Finish(t_);
  }
}

// A script that runs marno in a loop stops at a Ctrl+C, as it does for any
// program: the shell sees its child end by INT, not succeed.
TEST_F(JobE2eTest, ACtrlCStopsAShellLoopOfRuns) {
  LayBoard(200);
  const std::string marno = e2e::BuildPath("marno");
  // The first run held at its first pass's wait while the key is typed.
  ASSERT_TRUE(e2e::Start(
      t_, {.program = "/bin/bash",
           .arguments = {"-c", "for i in 1 2 3; do '" + marno +
                                   "'; echo \"$i $?\" >> RUNS; done; "
                                   "echo done >> RUNS"},
           .directory = board_.string(),
           .environment = {"STOP_PROGRAM=marno"},
           .stopAt = e2e::MarnoPassWait(1)}));
  ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
  // A key behind it shows when the terminal has turned Ctrl+C into SIGINT.
  e2e::Send(t_, std::string(keys::kCtrlC) + "x");
  ASSERT_TRUE(e2e::WaitForQueuedInput(t_, 1)) << "the keys never queued";
  e2e::LetGo(t_.stop);
  ASSERT_TRUE(e2e::WaitForExit(t_, kRunTimeoutMs)) << e2e::ScreenDump(t_);
  EXPECT_EQ(t_.termSignal, SIGINT);
  EXPECT_FALSE(fs::exists(board_ / "RUNS"))
      << "the loop went on: " << e2e::ReadFile(board_ / "RUNS");
}

// -C runs the program as if started in DIR, as make, tar and git do; a DIR
// that cannot be entered is refused with status 2 and nothing is touched.
TEST_F(JobE2eTest, DirectoryOptionRunsMarnoInItsDirectory) {
  e2e::WriteFile(dir_ / "elsewhere" / "a file", "not a directory");
  const std::string board = board_.string();
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string errors;  // NAME for the program's name
  };
  const std::string hint = "Try 'NAME --help' for more information.\n";
  const std::vector<Case> cases = {
      {{"-C", board}, 0, ""},
      {{"--directory=" + board}, 0, ""},
      {{"--directory", board}, 0, ""},
      {{"-C" + board}, 0, ""},
      // Each -C relative to the one before.
      {{"-C", dir_.string(), "-C", "board"}, 0, ""},
      {{"-C", "no such"},
       2,
       "NAME: cannot change to directory 'no such': No such file or "
       "directory\n"},
      {{"-C", "a file"},
       2,
       "NAME: cannot change to directory 'a file': Not a directory\n"},
      {{"-C"}, 2, "NAME: option requires an argument -- 'C'\n" + hint},
      {{"--directory"},
       2,
       "NAME: option '--directory' requires an argument\n" + hint},
      {{"-C", board, "--bogus"},
       2,
       "NAME: unrecognized option '--bogus'\n" + hint},
  };
  for (const std::string program : {"marno", "marnocfg"}) {
    for (const Case& c : cases) {
      std::string shown;
      for (const std::string& a : c.arguments) shown += a + " ";
      SCOPED_TRACE(program + " " + shown);
      fs::remove_all(board_);
      fs::create_directories(board_);
      LayBoard();
      const auto before = Snapshot(dir_);
      const e2e::PlainRun run =
          e2e::RunWithoutTerminal({.program = e2e::BuildPath(program),
                                   .arguments = c.arguments,
                                   .directory = (dir_ / "elsewhere").string()},
                                  kRunTimeoutMs);
      ASSERT_TRUE(run.exited);
      std::string errors = c.errors;
      for (size_t at; (at = errors.find("NAME")) != std::string::npos;) {
        errors.replace(at, 4, program);
      }
      if (c.status == 2) {
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.errors, errors);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(Snapshot(dir_), before);
      } else if (program == "marno") {
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        EXPECT_EQ(e2e::ResultLine(run.output), "All operations successful");
        EXPECT_EQ(e2e::ReadFile(board_ / "USERS.BAK"), Users(6));
        EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "MARNO.$$$"));
      } else {
        // Entered, then refused for want of a terminal, as always.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(Snapshot(dir_), before);
      }
    }
  }
}

// marnocfg -C edits that directory's MARNO.CFG, and the marno of its F2
// works on the same board.
TEST_F(JobE2eTest, DirectoryOptionTakesMarnocfgAndItsRunThere) {
  LayBoard();
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marnocfg"),
                              .arguments = {"-C", board_.string()},
                              .directory = (dir_ / "elsewhere").string(),
                              .environment = {"STOP_PROGRAM=marno"},
                              .stopAt = e2e::kMarnoResultShown}));
  ASSERT_TRUE(e2e::WaitForTextAt(t_, 30, 16, "Lastname"))
      << e2e::ScreenDump(t_);
  e2e::Send(t_, keys::kF2);
  ASSERT_TRUE(
      e2e::WaitForResultShown(t_, "All operations successful", kRunTimeoutMs))
      << e2e::ScreenDump(t_);
  e2e::LetGo(t_.stop);
  ASSERT_TRUE(e2e::WaitForTextAt(t_, 12, 6, ">", kRunTimeoutMs))
      << e2e::ScreenDump(t_);
  e2e::Send(t_, keys::kEscape);
  ASSERT_TRUE(e2e::WaitForExit(t_)) << e2e::ScreenDump(t_);
  EXPECT_EQ(t_.exitCode, 0);
  EXPECT_EQ(e2e::ReadFile(board_ / "USERS.BAK"), Users(6));
  EXPECT_EQ(e2e::ReadFile(board_ / "MARNO.CFG"), Config());
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// From the first byte to the result the terminal never shows a cursor: the
// hide comes before any cell of the screen, the show only with the result.
TEST_F(JobE2eTest, TheCursorStaysHiddenUntilTheResult) {
  const std::string hide = "\x1b[?25l";
  const std::string show = "\x1b[?25h";
  struct Case {
    const char* line;
    bool utf8;
    bool config;
  };
  const Case cases[] = {
      {"All operations successful", true, true},
      {"All operations successful", false, true},
      {"Configuration file not found", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line) + (c.utf8 ? "" : ", LANG=C"));
    LayBoard(300);
    if (!c.config) fs::remove(board_ / "MARNO.CFG");
    ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marno"),
                                .directory = board_.string(),
                                .utf8 = c.utf8}));
    ASSERT_TRUE(e2e::WaitForExit(t_, kRunTimeoutMs)) << e2e::ScreenDump(t_);
    const std::string& bytes = t_.transcript;
    const size_t title = bytes.find("Marnox Userfile Processor");
    const size_t result = bytes.find(c.line);
    ASSERT_NE(title, std::string::npos);
    ASSERT_NE(result, std::string::npos);
    const size_t hidden = bytes.find(hide);
    ASSERT_NE(hidden, std::string::npos);
    EXPECT_LT(hidden, title) << "the first frame shows the cursor";
    const size_t shown = bytes.find(show);
    ASSERT_NE(shown, std::string::npos);
    EXPECT_GT(shown, result) << "the cursor shows before the result";
    EXPECT_TRUE(t_.cursorVisible);  // given back at the end
    e2e::Finish(t_);
  }
}

// A terminal smaller than the screen keeps the screen as it is; after the
// final screen one line on standard error says what it did not show and
// how large it must be. A blank row lost says nothing.
TEST_F(JobE2eTest, ASmallTerminalGetsANoteAfterTheFinalScreen) {
  struct Case {
    const char* program;
    int rows, columns;
    int resizeTo;      // rows once the form is up, 0 for no resize
    std::string note;  // empty: none
  };
  const Case cases[] = {
      {"marno", 25, 80, 0, ""},
      {"marno", 24, 80, 0, ""},
      {"marno", 20, 60, 0,
       "marno: the terminal of 60 x 20 did not show columns 61 to 80 and "
       "rows 21 to 24 of the screen; it must be at least 80 x 24 to show it "
       "all"},
      {"marnocfg", 25, 80, 0, ""},
      {"marnocfg", 24, 80, 0,
       "marnocfg: the terminal of 80 x 24 did not show row 25 of the screen; "
       "it must be at least 80 x 25 to show it all"},
      {"marnocfg", 25, 80, 22,
       "marnocfg: the terminal of 80 x 22 did not show rows 23 to 25 of the "
       "screen; it must be at least 80 x 25 to show it all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.program << " in " << c.columns << " x " << c.rows
                 << " resized to " << c.resizeTo);
    LayBoard();
    ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath(c.program),
                                .directory = board_.string(),
                                .rows = c.rows,
                                .columns = c.columns}));
    if (std::string(c.program) == "marnocfg") {
      ASSERT_TRUE(e2e::WaitForTextAt(t_, 12, 6, ">")) << e2e::ScreenDump(t_);
      if (c.resizeTo != 0) {
        e2e::Resize(t_, c.resizeTo, c.columns);
        // A key answered after the resize: its frame was drawn at the new
        // size.
        e2e::Send(t_, keys::kDown);
        ASSERT_TRUE(e2e::WaitForTextAt(t_, 12, 8, ">")) << e2e::ScreenDump(t_);
      }
      e2e::Send(t_, keys::kF1);
    }
    ASSERT_TRUE(e2e::WaitForExit(t_, kRunTimeoutMs)) << e2e::ScreenDump(t_);
    EXPECT_EQ(t_.exitCode, 0);
    // The note is the last thing the terminal got, on a line of its own.
    const size_t at = t_.transcript.rfind("did not show");
    if (c.note.empty()) {
      EXPECT_EQ(at, std::string::npos) << t_.transcript;
    } else {
      EXPECT_TRUE(t_.transcript.ends_with(c.note + "\r\n"))
          << t_.transcript.substr(t_.transcript.size() -
                                  std::min<size_t>(300, t_.transcript.size()));
    }
    e2e::Finish(t_);
  }
}

}  // namespace

// The real marno in a pseudo-terminal on a userfile written here: the result
// screen as an operator sees it, the console it leaves, the files byte for
// byte, runs with standard output not a terminal, and what a run of 5001
// records costs the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

constexpr size_t kRecord = 1016;
const std::string kTitle = "Marnox Userfile Processor 1.00\xE0";
const std::string kReminder =
    "Don't forget to run QZUTIL UF to reindex the userfile!";

struct User {
  std::string name, location;
  uint8_t flags;
  uint16_t priority;
};

// A record laid out by hand: Name at 0, Location at 36, Flags at 434,
// Priority at 450; every other byte a pattern that differs per record.
std::string Record(const User& u, int seed) {
  std::string r(kRecord, '\0');
  for (size_t i = 0; i < kRecord; ++i) r[i] = char((i * 13 + seed * 71) & 0xFF);
  auto text = [&](size_t offset, const std::string& s) {
    r[offset] = char(s.size());
    r.replace(offset + 1, s.size(), s);
  };
  text(0, u.name);
  text(36, u.location);
  for (size_t offset : {113, 164, 215, 266}) r[offset] = 0;  // empty texts
  r[434] = char(u.flags);
  r[450] = char(u.priority & 0xFF);
  r[451] = char(u.priority >> 8);
  return r;
}

// Every field, Full location, no backup stage, pack, Lastname sort.
std::string Config(const std::string& path) {
  return test_support::ConfigString(formats::kSettingOn, formats::kSettingOn,
                                    formats::kSettingOn, formats::kLocationFull,
                                    formats::kSettingOff, formats::kSettingOn,
                                    formats::kSortingLastname, path);
}

std::string Centred(const std::string& text, int width) {
  const std::string pad((width - int(text.size())) / 2, ' ');
  return pad + text + pad;
}

class MarnoE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::MakeTempDirectory();
    ASSERT_TRUE(std::filesystem::exists(e2e::BuildPath("marno")));
    std::filesystem::create_directory(dir_ + "/bbs");
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_);
  }

  void Write(const std::string& name, const std::string& bytes) const {
    e2e::WriteFile(dir_ + "/" + name, bytes);
  }
  std::string Read(const std::string& name) const {
    return e2e::ReadFile(dir_ + "/" + name);
  }
  bool Exists(const std::string& name) const {
    return std::filesystem::exists(dir_ + "/" + name);
  }

  // Cells from column, in code page 437 and a PC attribute.
  void ExpectCells(int column, int row, const std::string& cp437,
                   uint8_t attribute) {
    for (size_t i = 0; i < cp437.size(); ++i) {
      const e2e::Cell cell = e2e::CellAt(t_, column + int(i), row);
      const e2e::Shown want = e2e::ShownCell(uint8_t(cp437[i]), attribute);
      ASSERT_EQ(cell.character, want.character)
          << "cell " << column + i << "," << row << "\n"
          << e2e::ScreenDump(t_);
      ASSERT_EQ(cell.foreground, want.foreground)
          << "cell " << column + i << "," << row;
      ASSERT_EQ(cell.background, want.background)
          << "cell " << column + i << "," << row;
    }
  }

  std::string dir_;
  e2e::Terminal t_;
};

const std::vector<User> kUsers = {
    {"  oLLE strand\x01", "bergen, no", 0x00, 5},
    {"ida NORD", "", 0x01, 5},
    {"kari lund",
     "\xB0"
     "oslo",
     0x80, 9},
    {"per moe ", "mo i rana,no", 0x00, 5},
};

std::string Userfile() {
  std::string file;
  for (size_t i = 0; i < kUsers.size(); ++i) file += Record(kUsers[i], int(i));
  return file + "partial";
}

// The records after the run, worked out by hand: fixed, sorted by Priority
// and last name, the marked one dropped, the tail gone.
std::string Expected() {
  const std::string file = Userfile();
  auto fixed = [&](int index, const std::string& name,
                   const std::string& location) {
    std::string r = file.substr(size_t(index) * kRecord, kRecord);
    r[0] = char(name.size());
    r.replace(1, name.size(), name);
    r[36] = char(location.size());
    r.replace(37, location.size(), location);
    return r;
  };
  return fixed(2, "Kari Lund", "Oslo") + fixed(3, "Per Moe", "Mo I Rana") +
         fixed(0, "Olle Strand", "Bergen");
}

TEST_F(MarnoE2eTest, ResultScreenThenTheReminderAndTheFiles) {
  Write("MARNO.CFG", Config("BBS\\"));
  Write("bbs/USERS.BBS", Userfile());
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marno"),
                              .directory = dir_,
                              .stopAt = e2e::kMarnoResultShown}));

  ASSERT_TRUE(e2e::WaitForResultShown(t_, "All operations successful"))
      << e2e::ScreenDump(t_);
  ASSERT_TRUE(
      e2e::WaitForTextAt(t_, 21, 12, Centred("All operations successful", 39)))
      << e2e::ScreenDump(t_);
  ExpectCells(1, 1, Centred(kTitle, 80), 0x1E);
  ExpectCells(80, 1, " ", 0x07);
  ExpectCells(1, 2, std::string(80, '\xB0'), 0x70);
  ExpectCells(1, 23, std::string(80, '\xB0'), 0x70);
  EXPECT_NE(e2e::RowText(t_, 24), std::string(80, ' '));
  EXPECT_EQ(e2e::CellAt(t_, 40, 24).background, 7);
  ExpectCells(1, 25, std::string(80, ' '), 0x07);
  EXPECT_FALSE(e2e::CellAt(t_, 1, 25).defaultBackground)
      << "the PC's black while it runs";
  ExpectCells(20, 10, "\xDA" + std::string(39, '\xC4') + "\xBF", 0x1F);
  ExpectCells(20, 14, "\xC0" + std::string(39, '\xC4') + "\xD9", 0x1F);
  ExpectCells(21, 11, std::string(39, '\xDB'), 0x01);
  ExpectCells(21, 12, Centred("All operations successful", 39), 0x1B);
  ExpectCells(61, 11, "\xB1\xB1", 0x07);
  ExpectCells(22, 15, std::string(41, '\xB1'), 0x07);
  ExpectCells(19, 12, "\xB0", 0x70);
  EXPECT_EQ(e2e::CursorColumn(t_), 1);
  EXPECT_EQ(e2e::CursorRow(t_), 1);
  EXPECT_TRUE(t_.cursorVisible);
  e2e::LetGo(t_.stop);

  ASSERT_TRUE(e2e::WaitForExit(t_));
  EXPECT_EQ(t_.exitCode, 0);
  EXPECT_EQ(e2e::RowText(t_, 1),
            kReminder + std::string(80 - kReminder.size(), ' '));
  for (int row = 2; row <= 25; ++row) {
    EXPECT_EQ(e2e::RowText(t_, row), std::string(80, ' ')) << "row " << row;
  }
  EXPECT_EQ(e2e::CellsNotInOwnColours(t_), 0) << e2e::ScreenDump(t_);
  EXPECT_EQ(e2e::CursorColumn(t_), 1);
  EXPECT_EQ(e2e::CursorRow(t_), 3);
  EXPECT_TRUE(e2e::ModesAsFound(t_));
  EXPECT_EQ(t_.bells, 0);

  EXPECT_EQ(Read("bbs/USERS.BBS"), Expected());
  EXPECT_EQ(Read("bbs/USERS.BAK"), Userfile());
  EXPECT_FALSE(Exists("MARNO.$$$"));
}

TEST_F(MarnoE2eTest, FailedRunRingsAndShowsItsLine) {
  Write("MARNO.CFG", Config("NOWHERE\\"));
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marno"),
                              .directory = dir_,
                              .stopAt = e2e::kMarnoResultShown}));
  ASSERT_TRUE(e2e::WaitForResultShown(t_, "Userfile path invalid"))
      << e2e::ScreenDump(t_);
  ASSERT_TRUE(
      e2e::WaitForTextAt(t_, 21, 12, Centred("Userfile path invalid", 39)))
      << e2e::ScreenDump(t_);
  ExpectCells(21, 12, Centred("Userfile path invalid", 39), 0x1B);
  e2e::LetGo(t_.stop);
  ASSERT_TRUE(e2e::WaitForExit(t_));
  EXPECT_EQ(t_.exitCode, 1);
  EXPECT_EQ(t_.bells, 1);
  EXPECT_EQ(e2e::RowText(t_, 1).substr(0, kReminder.size()), kReminder);
  EXPECT_EQ(Read("MARNO.$$$"), "");
}

// A pipe, cron or ssh: every pass is still done, and the log shows when the
// run was, on which userfile, what each pass did and how the run ended, in
// plain text; the result line and the reminder end it as they always did.
TEST_F(MarnoE2eTest, StandardOutputNotATerminalGetsThePlainLines) {
  Write("MARNO.CFG", Config("bbs/"));
  const std::string time =
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}";
  const std::string log =
      "Run started " + time +
      "\\+02:30\n"
      "Userfile " +
      std::filesystem::canonical(dir_).string() +
      "/bbs/USERS\\.BBS\n"
      "Fixing specified strings: 4 users read, 4 records changed\n"
      "Sorting userfile: 4 users read, order changed, 4 users moved\n"
      "Packing userfile: 4 users read, 1 users removed\n"
      "Run ended " +
      time +
      "\\+02:30\n"
      "All operations successful\n" +
      kReminder + "\n\n";
  const std::vector<std::string> zone = {"TZ=XYZ-2:30"};
  Write("bbs/USERS.BBS", Userfile());
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marno"),
                              .directory = dir_,
                              .environment = zone,
                              .standardOutputFile = dir_ + "/log"}));
  ASSERT_TRUE(e2e::WaitForExit(t_));
  EXPECT_EQ(t_.exitCode, 0);
  EXPECT_TRUE(std::regex_match(Read("log"), std::regex(log))) << Read("log");
  EXPECT_EQ(Read("bbs/USERS.BBS"), Expected());

  Write("bbs/USERS.BBS", Userfile());
  const e2e::PlainRun run =
      e2e::RunWithoutTerminal({.program = e2e::BuildPath("marno"),
                               .directory = dir_,
                               .environment = zone});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(std::regex_match(run.output, std::regex(log))) << run.output;
  EXPECT_EQ(Read("bbs/USERS.BBS"), Expected());
}

TEST_F(MarnoE2eTest, ReplacedUserfileKeepsItsModeAndItsLink) {
  Write("MARNO.CFG", Config("bbs\\"));
  Write("bbs/real.bbs", Userfile());
  ::chmod((dir_ + "/bbs/real.bbs").c_str(), 0640);
  std::filesystem::create_symlink("real.bbs", dir_ + "/bbs/USERS.BBS");
  const e2e::PlainRun run = e2e::RunWithoutTerminal(
      {.program = e2e::BuildPath("marno"), .directory = dir_});
  EXPECT_EQ(e2e::ResultLine(run.output), "All operations successful");
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "/bbs/USERS.BBS"));
  EXPECT_EQ(Read("bbs/real.bbs"), Expected());
  struct stat st;
  ASSERT_EQ(::stat((dir_ + "/bbs/real.bbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(MarnoE2eTest, ARunOf5001RecordsSendsLessThan256KiB) {
  std::string file;
  for (int i = 0; i < 5001; ++i) {
    file += Record({"user " + std::to_string(5001 - i), "town, st",
                    uint8_t(i % 7 == 0), uint16_t(i % 3)},
                   i);
  }
  Write("MARNO.CFG", Config("bbs\\"));
  Write("bbs/USERS.BBS", file);
  ASSERT_TRUE(
      e2e::Start(t_, {.program = e2e::BuildPath("marno"), .directory = dir_}));
  ASSERT_TRUE(e2e::WaitForExit(t_, 120000));
  EXPECT_EQ(t_.exitCode, 0);
  EXPECT_EQ(e2e::RowText(t_, 1).substr(0, kReminder.size()), kReminder);
  RecordProperty("terminal_bytes", std::to_string(t_.transcript.size()));
  EXPECT_LT(t_.transcript.size(), 256u * 1024) << t_.transcript.size();
  EXPECT_EQ(Read("bbs/USERS.BBS").size(), (5001 - 715) * kRecord);
}

// A signal during a pass ends the run at the wait behind it, never inside
// the pass's file steps: the normalisation that had begun is whole. The run
// is held before the pass opens the userfile, the signal sent there.
TEST_F(MarnoE2eTest, SigtermEndsTheRunAtTheNextWait) {
  std::string file;
  for (int i = 0; i < 5001; ++i) {
    file += Record({"user NUMBER" + std::to_string(i), "", 0, 0}, i);
  }
  Write("MARNO.CFG", Config("bbs\\"));
  Write("bbs/USERS.BBS", file);
  const e2e::Launch launch = {.program = e2e::BuildPath("marno"),
                              .directory = dir_,
                              .environment = {"CRASH_NO_WAITS=1"}};
  // The userfile's last open before the first pass's wait is the pass's own.
  const std::vector<std::string> calls = e2e::CallsOfARun(launch);
  size_t open = 0;
  for (size_t at = 0; at < calls.size() && calls[at] != "wait 750"; ++at) {
    if (calls[at].starts_with("openat ") && calls[at].ends_with("/USERS.BBS")) {
      open = at + 1;
    }
  }
  ASSERT_GT(open, 0u) << "no open of the userfile before the first wait";
  // The board again as the traced run found it.
  Write("bbs/USERS.BBS", file);
  std::filesystem::remove(dir_ + "/bbs/USERS.BAK");
  e2e::Launch held = launch;
  held.stopAt = std::to_string(open) + "," + e2e::kMarnoResultShown;
  ASSERT_TRUE(e2e::Start(t_, held));
  ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
  ASSERT_EQ(t_.stop.kind + " " + t_.stop.paths, calls[open - 1]);
  e2e::Signal(t_, SIGTERM);
  e2e::Go(t_.stop);
  ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
  ASSERT_TRUE(e2e::WaitForTextAt(t_, 21, 12, Centred("Run interrupted", 39)))
      << e2e::ScreenDump(t_);
  e2e::LetGo(t_.stop);
  ASSERT_TRUE(e2e::WaitForExit(t_));
  // Ended by the signal it got, once its screen and terminal are done.
  EXPECT_EQ(t_.termSignal, SIGTERM);
  EXPECT_EQ(e2e::RowText(t_, 1).substr(0, kReminder.size()), kReminder);
  EXPECT_TRUE(e2e::ModesAsFound(t_));
  const std::string after = Read("bbs/USERS.BBS");
  ASSERT_EQ(after.size(), file.size());
  for (int i = 0; i < 5001; ++i) {
    const std::string name = "User Number" + std::to_string(i);
    ASSERT_EQ(after.substr(size_t(i) * kRecord + 1, name.size()), name) << i;
  }
}

}  // namespace

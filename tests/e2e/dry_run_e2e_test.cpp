// marno --dry-run on real boards: no file of the board or of the current
// directory changes (bytes, mtime, ctime), its report is what marnolist
// --changes prints after the real run on a copy of the board, it ends as
// that run ends, it meets a board in use and a run already going as a run
// does, and a dry run killed at any of its file calls leaves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRunTimeoutMs = 60000;
constexpr char kSuccess[] = "All operations successful";

std::string Config(uint8_t fix, uint8_t sorting, uint8_t packing,
                   const std::string& path) {
  return test_support::ConfigString(
      fix, fix, fix,
      fix == formats::kSettingOn ? formats::kLocationFull
                                 : formats::kLocationOff,
      formats::kSettingOn, packing, sorting, path);
}

// Every entry under a directory, itself included: its bytes (or its
// kind), and its mtime and ctime to the nanosecond.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> seen;
  const auto add = [&](const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return;
    std::string what = std::to_string(info.st_mode) + " " +
                       std::to_string(info.st_mtim.tv_sec) + "." +
                       std::to_string(info.st_mtim.tv_nsec) + " " +
                       std::to_string(info.st_ctim.tv_sec) + "." +
                       std::to_string(info.st_ctim.tv_nsec) + " ";
    if (S_ISREG(info.st_mode)) what += e2e::ReadFile(path);
    seen[path.string()] = what;
  };
  add(dir);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    add(entry.path());
  }
  return seen;
}

std::string LastLine(const std::string& output) {
  std::string text = output;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

class DryRunE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marnolist")));
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_);
  }

  // A board: MARNO.CFG in run/, the userfile in run/ or in run/DATA/, with
  // marnogen's messy users (marked ones among them).
  void Lay(const fs::path& board, const std::string& config, bool inData,
           int users, int partial = 0) {
    fs::remove_all(board);
    fs::create_directories(board / "run" / "DATA");
    const fs::path at = inData ? board / "run" / "DATA" : board / "run";
    std::vector<std::string> arguments = {"-n", std::to_string(users), "-o",
                                          (at / "USERS.BBS").string()};
    if (partial > 0) {
      arguments.push_back("-p");
      arguments.push_back(std::to_string(partial));
    }
    const e2e::PlainRun made = e2e::RunWithoutTerminal(
        {.program = e2e::BuildPath("marnogen"), .arguments = arguments});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    e2e::WriteFile(board / "run" / "MARNO.CFG", config);
  }

  e2e::PlainRun Marno(const fs::path& board, bool dry,
                      std::vector<std::string> environment = {}) {
    std::vector<std::string> arguments;
    if (dry) arguments.push_back("--dry-run");
    return e2e::RunWithoutTerminal({.program = e2e::BuildPath("marno"),
                                    .arguments = arguments,
                                    .directory = (board / "run").string(),
                                    .environment = environment},
                                   kRunTimeoutMs);
  }

  fs::path dir_;
  e2e::Terminal t_;
};

// The dry run changes nothing, and its report and result are those of the
// real run on a copy of the same board, read by marnolist afterwards.
TEST_F(DryRunE2eTest, ReportsWhatTheRealRunThenDoesAndChangesNothing) {
  using formats::kSettingOff;
  using formats::kSettingOn;
  struct Case {
    const char* what;
    uint8_t fix, sorting, packing;
    bool inData;
    int users, partial;
  };
  const Case cases[] = {
      {"every pass", kSettingOn, formats::kSortingLastname, kSettingOn, false,
       60, 0},
      {"every pass, the userfile in another directory", kSettingOn,
       formats::kSortingFirstname, kSettingOn, true, 60, 0},
      {"the fix alone", kSettingOn, formats::kSortingOff, kSettingOff, false,
       30, 0},
      {"the sort alone, a partial record behind", kSettingOff,
       formats::kSortingLastname, kSettingOff, false, 30, 100},
      {"the pack alone", kSettingOff, formats::kSortingOff, kSettingOn, true,
       40, 0},
      {"no pass, one user", kSettingOff, formats::kSortingOff, kSettingOff,
       false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string config =
        Config(c.fix, c.sorting, c.packing, c.inData ? "DATA\\" : "");
    const fs::path dry = dir_ / "dry", real = dir_ / "real";
    ASSERT_NO_FATAL_FAILURE(Lay(dry, config, c.inData, c.users, c.partial));
    ASSERT_NO_FATAL_FAILURE(Lay(real, config, c.inData, c.users, c.partial));
    const auto before = Snapshot(dry);

    const e2e::PlainRun run = Marno(dry, true);
    EXPECT_EQ(Snapshot(dry), before);
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");

    const e2e::PlainRun done = Marno(real, false);
    ASSERT_EQ(e2e::ResultLine(done.output), kSuccess) << done.output;
    const fs::path users = c.inData ? real / "run" / "DATA" : real / "run";
    const e2e::PlainRun listed = e2e::RunWithoutTerminal(
        {.program = e2e::BuildPath("marnolist"),
         .arguments = {"--changes", "USERS.BAK", "USERS.BBS"},
         .directory = users.string()});
    ASSERT_NE(listed.output, "") << listed.errors;
    EXPECT_EQ(run.output, listed.output + "\n" + kSuccess + "\n");
  }
}

// Each failure a run can meet before it changes anything ends the dry run
// with the same line and status, the files as they were.
TEST_F(DryRunE2eTest, EndsAsTheRealRunEnds) {
  struct Case {
    const char* line;
    void (*arrange)(const fs::path& run);
  };
  const Case cases[] = {
      {"Configuration file not found",
       [](const fs::path& r) { fs::remove(r / "MARNO.CFG"); }},
      {"Configuration file corrupt",
       [](const fs::path& r) { e2e::WriteFile(r / "MARNO.CFG", "short"); }},
      {"Userfile path invalid",
       [](const fs::path& r) {
         e2e::WriteFile(r / "MARNO.CFG",
                        Config(formats::kSettingOn, formats::kSortingLastname,
                               formats::kSettingOn, "NOWHERE\\"));
       }},
      {"Userfile not found",
       [](const fs::path& r) { fs::remove(r / "USERS.BBS"); }},
      {"Userfile corrupt",
       [](const fs::path& r) { e2e::WriteFile(r / "USERS.BBS", "short"); }},
      // The existence test opens it for writing, as a run does.
      {"Userfile not found",
       [](const fs::path& r) {
         fs::permissions(r / "USERS.BBS", fs::perms::owner_read);
       }},
      {"Runtime error #5 at ",
       [](const fs::path& r) { fs::create_directory(r / "MARNO.$$$"); }},
      {"Error during backup copy",
       [](const fs::path& r) { fs::create_directory(r / "USERS.BAK"); }},
  };
  const std::string config = Config(
      formats::kSettingOn, formats::kSortingLastname, formats::kSettingOn, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const fs::path dry = dir_ / "dry", real = dir_ / "real";
    for (const fs::path& board : {dry, real}) {
      ASSERT_NO_FATAL_FAILURE(Lay(board, config, false, 20));
      c.arrange(board / "run");
    }
    const auto before = Snapshot(dry);
    const e2e::PlainRun run = Marno(dry, true);
    EXPECT_EQ(Snapshot(dry), before);
    const e2e::PlainRun done = Marno(real, false);
    EXPECT_EQ(e2e::ResultLine(done.output).rfind(c.line, 0), 0u) << done.output;
    EXPECT_EQ(run.output.rfind(c.line, 0), 0u) << run.output;
    EXPECT_EQ(LastLine(run.output), e2e::ResultLine(done.output));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(done.exitCode, 1);
  }
}

// A board that holds the userfile open for writing, and a run already
// going (its lock on the current directory or on the userfile's): the dry
// run ends "Userfile in use" with status 1, as the run would, and touches
// nothing. Let go, the same dry run succeeds.
TEST_F(DryRunE2eTest, MeetsABoardInUseAndARunGoingAsARunDoes) {
  struct Case {
    const char* what;
    const char* held;  // under run/
    int flags;         // the open; -1: a lock of the directory
  };
  const Case cases[] = {
      {"the userfile open for writing", "DATA/USERS.BBS", O_RDWR},
      {"a run holding the current directory", ".", -1},
      {"a run holding the userfile's directory", "DATA", -1},
  };
  const fs::path board = dir_ / "board";
  ASSERT_NO_FATAL_FAILURE(
      Lay(board,
          Config(formats::kSettingOn, formats::kSortingLastname,
                 formats::kSettingOn, "DATA\\"),
          true, 20));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path held = board / "run" / c.held;
    const int fd = c.flags >= 0 ? open(held.c_str(), c.flags)
                                : open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    if (c.flags < 0) {
      ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    }
    const auto before = Snapshot(board);
    const e2e::PlainRun run = Marno(board, true);
    close(fd);
    EXPECT_EQ(Snapshot(board), before);
    EXPECT_EQ(run.output, "Userfile in use\n") << run.errors;
    EXPECT_EQ(run.exitCode, 1);
  }
  const e2e::PlainRun free = Marno(board, true);
  EXPECT_EQ(LastLine(free.output), kSuccess) << free.output;
  EXPECT_EQ(free.exitCode, 0);
}

// Killed before each call by which it changes a file, a dry run leaves the
// board, its current directory and the temporary directory as they were:
// its copies had no name to leave behind. Every such call is on a copy,
// but the opens of the settings and of the userfile, which open them as a
// run does and write nothing through them.
TEST_F(DryRunE2eTest, AKilledDryRunLeavesNothing) {
  const fs::path board = dir_ / "board", temporary = dir_ / "tmp";
  fs::create_directories(temporary);
  ASSERT_NO_FATAL_FAILURE(
      Lay(board,
          Config(formats::kSettingOn, formats::kSortingLastname,
                 formats::kSettingOn, "DATA\\"),
          true, 25));
  const auto before = Snapshot(board);
  std::vector<std::string> preload = e2e::WithoutWaits();
  preload.push_back("TMPDIR=" + temporary.string());
  const fs::path count = dir_ / "count", trace = dir_ / "trace";
  std::vector<std::string> counted = preload;
  counted.push_back("CRASH_COUNT_FILE=" + count.string());
  counted.push_back("CRASH_TRACE_FILE=" + trace.string());
  const e2e::PlainRun whole = Marno(board, true, counted);
  ASSERT_EQ(LastLine(whole.output), kSuccess) << whole.output << whole.errors;
  EXPECT_EQ(Snapshot(board), before);
  const long total = std::atol(e2e::ReadFile(count).c_str());
  ASSERT_GT(total, 0);
  const std::string calls = e2e::ReadFile(trace);
  for (size_t at = 0, end; at < calls.size(); at = end + 1) {
    end = calls.find('\n', at);
    if (end == std::string::npos) end = calls.size();
    const std::string call = calls.substr(at, end - at);
    if (call.find(board.string()) == std::string::npos) continue;
    const bool open = call.find(" open") != std::string::npos;
    const bool known =
        call.ends_with("/MARNO.CFG") || call.ends_with("/DATA/USERS.BBS");
    EXPECT_TRUE(open && known) << call;
  }
  for (long point = 1; point <= total; ++point) {
    SCOPED_TRACE("killed before call " + std::to_string(point));
    std::vector<std::string> crash = preload;
    crash.push_back("CRASH_AT=" + std::to_string(point));
    const e2e::PlainRun run = Marno(board, true, crash);
    EXPECT_EQ(run.termSignal, SIGKILL) << run.output << run.errors;
    EXPECT_EQ(Snapshot(board), before);
    EXPECT_TRUE(fs::is_empty(temporary));
  }
}

// On a terminal the dry run draws no screen: its report and result line
// come as plain lines, and the terminal is left in its modes.
TEST_F(DryRunE2eTest, OnATerminalPrintsPlainLines) {
  const fs::path board = dir_ / "board";
  ASSERT_NO_FATAL_FAILURE(
      Lay(board,
          Config(formats::kSettingOn, formats::kSortingLastname,
                 formats::kSettingOn, ""),
          false, 10));
  const auto before = Snapshot(board);
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marno"),
                              .arguments = {"-n"},
                              .directory = (board / "run").string()}));
  ASSERT_TRUE(e2e::WaitForExit(t_, kRunTimeoutMs));
  EXPECT_EQ(t_.exitCode, 0);
  EXPECT_NE(t_.transcript.find("USERS.BAK: 10 users"), std::string::npos)
      << t_.transcript;
  EXPECT_NE(t_.transcript.find(kSuccess), std::string::npos);
  EXPECT_EQ(t_.transcript.find("Userfile Processor"), std::string::npos);
  EXPECT_EQ(t_.transcript.find("Don't forget"), std::string::npos);
  EXPECT_EQ(t_.transcript.find('\x1b'), std::string::npos) << t_.transcript;
  EXPECT_TRUE(e2e::ModesAsFound(t_));
  EXPECT_EQ(Snapshot(board), before);
}

}  // namespace

// Drive letters as the board's emulator mounts them (MARNOX_DRIVES): the
// board's own DOS paths find its files on the host, "..\" stops at a
// drive's directory, links lead where they lead, an unmapped drive does not
// exist, and a bad map is refused before any file is touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;

using e2e::ReadFile;
using e2e::WriteFile;

constexpr char kSuccess[] = "All operations successful";

std::string Config(const std::string& path) {
  return test_support::ConfigString(formats::kSettingOn, formats::kSettingOn,
                                    formats::kSettingOn, formats::kLocationFull,
                                    formats::kSettingOff, formats::kSettingOn,
                                    formats::kSortingLastname, path);
}

class Drives : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    c_ = dir_ / "board" / "c";
    ASSERT_TRUE(e2e::GenerateUserfile((dir_ / "USERS.BBS").string(),
                                      {"-n", "30", "-s", "5"}, original_));
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_.string());
  }

  // The board's drive C: with its userfile where its DOS path says.
  void Lay() {
    fs::remove_all(dir_ / "board");
    fs::remove_all(dir_ / "run");
    fs::create_directories(c_ / "qz" / "msgbase");
    fs::create_directories(c_ / "marno");
    fs::create_directories(dir_ / "run");
    WriteFile(c_ / "qz" / "msgbase" / "users.bbs", original_);
  }

  e2e::PlainRun Marno(const fs::path& directory, const std::string& map) {
    return e2e::RunWithoutTerminal({.program = e2e::BuildPath("marno"),
                                    .directory = directory.string(),
                                    .environment = {"MARNOX_DRIVES=" + map}},
                                   60000);
  }

  fs::path dir_, c_;
  std::string original_;
  e2e::Terminal t_;
};

TEST_F(Drives, TheBoardsDosPathsFindItsFiles) {
  struct Case {
    const char* what;
    const char* run;   // the current directory, relative to the test's
    const char* path;  // UserfilePath
    const char* result;
    const char* userfile;  // relative to the test's directory; "" none
  };
  const Case cases[] = {
      {"the default path, run outside every drive", "run", "C:\\QZ\\MSGBASE\\",
       kSuccess, "board/c/qz/msgbase/users.bbs"},
      {"the work file on the drive", "board/c/marno", "C:\\QZ\\MSGBASE\\",
       kSuccess, "board/c/qz/msgbase/users.bbs"},
      {"a path relative to a directory on the drive", "board/c/marno",
       "..\\QZ\\MSGBASE\\", kSuccess, "board/c/qz/msgbase/users.bbs"},
      {"\\ is the drive's root", "board/c/marno", "\\QZ\\MSGBASE\\", kSuccess,
       "board/c/qz/msgbase/users.bbs"},
      {".. stops at the drive's directory", "board/c/marno",
       "..\\..\\..\\..\\QZ\\MSGBASE\\", kSuccess,
       "board/c/qz/msgbase/users.bbs"},
      {"C:\\.. is C:\\", "run", "C:\\..\\..\\QZ\\MSGBASE\\", kSuccess,
       "board/c/qz/msgbase/users.bbs"},
      {"an unmapped drive does not exist", "run", "D:\\QZ\\MSGBASE\\",
       "Userfile path invalid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    const fs::path run = dir_ / c.run;
    WriteFile(run / "MARNO.CFG", Config(c.path));
    const e2e::PlainRun result = Marno(run, "C=" + c_.string());
    EXPECT_EQ(e2e::ResultLine(result.output), c.result)
        << result.output << result.errors;
    if (*c.userfile != '\0') {
      const fs::path userfile = dir_ / c.userfile;
      EXPECT_NE(ReadFile(userfile), original_) << "the userfile was not run";
      EXPECT_EQ(ReadFile(userfile.parent_path() / "USERS.BAK"), original_);
      // The log names it on the host.
      EXPECT_NE(result.output.find("Userfile " + userfile.string()),
                std::string::npos)
          << result.output;
      EXPECT_FALSE(fs::exists(run / "MARNO.$$$"));
    } else {
      EXPECT_EQ(ReadFile(c_ / "qz" / "msgbase" / "users.bbs"), original_);
    }
  }
}

// A sysop's own USERS.BBS link on the drive keeps working: it leads to the
// board's file wherever that is on the host.
TEST_F(Drives, ALinkLeadsOutOfTheDrive) {
  Lay();
  fs::create_directories(dir_ / "elsewhere");
  fs::rename(c_ / "qz" / "msgbase" / "users.bbs",
             dir_ / "elsewhere" / "USERS.BBS");
  fs::create_symlink(dir_ / "elsewhere" / "USERS.BBS",
                     c_ / "qz" / "msgbase" / "users.bbs");
  WriteFile(dir_ / "run" / "MARNO.CFG", Config("C:\\QZ\\MSGBASE\\"));
  const e2e::PlainRun run = Marno(dir_ / "run", "C=" + c_.string());
  EXPECT_EQ(e2e::ResultLine(run.output), kSuccess) << run.output << run.errors;
  EXPECT_TRUE(fs::is_symlink(c_ / "qz" / "msgbase" / "users.bbs"));
  EXPECT_NE(ReadFile(dir_ / "elsewhere" / "USERS.BBS"), original_);
  EXPECT_EQ(ReadFile(c_ / "qz" / "msgbase" / "USERS.BAK"), original_);
}

// A bad map: a clear line on standard error, exit 2, and no file touched,
// by either program.
TEST_F(Drives, ABadMapIsRefusedBeforeAnyFile) {
  Lay();
  WriteFile(c_ / "file", "not a directory");
  const struct Case {
    const char* what;
    std::string map;
    const char* says;
  } cases[] = {
      {"a missing directory", "C=" + (dir_ / "missing").string(),
       "does not exist or is no directory"},
      {"a file", "C=" + (c_ / "file").string(),
       "does not exist or is no directory"},
      {"a letter twice", "C=" + c_.string() + ":c=" + c_.string(),
       "C: is given twice"},
      {"no directory", "C", "is not LETTER=DIRECTORY"},
      {"a relative path", "C=board/c", "is not an absolute path"},
  };
  const std::string config = Config("C:\\QZ\\MSGBASE\\");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* program : {"marno", "marnocfg"}) {
      SCOPED_TRACE(program);
      WriteFile(dir_ / "run" / "MARNO.CFG", config);
      const e2e::PlainRun run =
          e2e::RunWithoutTerminal({.program = e2e::BuildPath(program),
                                   .directory = (dir_ / "run").string(),
                                   .environment = {"MARNOX_DRIVES=" + c.map}});
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_NE(run.errors.find(std::string(program) + ": MARNOX_DRIVES: "),
                std::string::npos)
          << run.errors;
      EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
      EXPECT_EQ(run.output, "");
      EXPECT_EQ(ReadFile(dir_ / "run" / "MARNO.CFG"), config);
      EXPECT_FALSE(fs::exists(dir_ / "run" / "MARNO.$$$"));
      EXPECT_FALSE(fs::exists(c_ / "qz" / "msgbase" / "USERS.BAK"));
    }
  }
}

// F2 in marnocfg: the marno it starts has the same drives.
TEST_F(Drives, F2RunsOnTheMappedBoard) {
  Lay();
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marnocfg"),
                              .directory = (dir_ / "run").string(),
                              .environment = {"MARNOX_DRIVES=C=" + c_.string(),
                                              "STOP_PROGRAM=marno"},
                              .stopAt = e2e::kMarnoResultShown}));
  // A new MARNO.CFG: the defaults' path is the board's own.
  ASSERT_TRUE(e2e::WaitForTextAt(t_, 30, 18, "C:\\QZ\\MSGBASE\\"))
      << e2e::ScreenDump(t_);
  e2e::Send(t_, e2e::keys::kF2);
  ASSERT_TRUE(e2e::WaitForResultShown(t_, "All operations successful"))
      << e2e::ScreenDump(t_);
  e2e::LetGo(t_.stop);
  ASSERT_TRUE(e2e::WaitForTextAt(t_, 12, 6, ">")) << e2e::ScreenDump(t_);
  e2e::Send(t_, e2e::keys::kF1);
  ASSERT_TRUE(e2e::WaitForExit(t_)) << e2e::ScreenDump(t_);
  EXPECT_EQ(t_.exitCode, 0);
  EXPECT_EQ(ReadFile(c_ / "qz" / "msgbase" / "USERS.BAK"), original_);
  EXPECT_NE(ReadFile(c_ / "qz" / "msgbase" / "users.bbs"), original_);
}

}  // namespace

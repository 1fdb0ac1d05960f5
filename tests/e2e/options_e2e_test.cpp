// The command line of marno, marnocfg and marnogen as a Linux user meets it:
// -h/--help and --version answer on standard output with status 0, anything
// else is refused in two lines on standard error with status 2, with or
// without a terminal, and in every case the board's files stay as they were
// and the terminal is left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;

// Every file of a directory with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename().string()] =
        e2e::ReadFile(entry.path().string());
  }
  return files;
}

struct Case {
  std::vector<std::string> arguments;
  int status;
  // What standard output starts with (all of it when whole), and standard
  // error, with NAME for the program's name.
  std::string output;
  bool whole;
  std::string errors;
};

std::string Named(std::string text, const std::string& program) {
  for (size_t at; (at = text.find("NAME")) != std::string::npos;) {
    text.replace(at, 4, program);
  }
  return text;
}

const std::string kHint = "Try 'NAME --help' for more information.\n";

const std::vector<Case> kCases = {
    {{"--help"}, 0, "Usage: NAME [OPTION", false, ""},
    {{"-h"}, 0, "Usage: NAME [OPTION", false, ""},
    {{"--version"}, 0, "NAME 1.00\n", true, ""},
    // The first argument decides, as getopt's order would.
    {{"--version", "--bogus"}, 0, "NAME 1.00\n", true, ""},
    {{"--bogus"}, 2, "", true, "NAME: unrecognized option '--bogus'\n" + kHint},
    {{"-x", "--help"}, 2, "", true, "NAME: unrecognized option '-x'\n" + kHint},
    {{"--HELP"}, 2, "", true, "NAME: unrecognized option '--HELP'\n" + kHint},
    {{"C:\\BBS\\"}, 2, "", true, "NAME: extra operand 'C:\\BBS\\'\n" + kHint},
    {{""}, 2, "", true, "NAME: extra operand ''\n" + kHint},
    {{"-\x1b[2J\x7f"},
     2,
     "",
     true,
     "NAME: unrecognized option '-?[2J?'\n" + kHint},
};

class OptionsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = e2e::MakeTempDirectory();
    // A board that a run of marno would change (every pass on, a marked
    // user, names to fix) and that marnogen would overwrite.
    e2e::WriteFile(
        dir_ + "/MARNO.CFG",
        test_support::ConfigString(formats::kSettingOn, formats::kSettingOn,
                                   formats::kSettingOn, formats::kLocationFull,
                                   formats::kSettingOn, formats::kSettingOn,
                                   formats::kSortingLastname, ""));
    std::string users;
    for (const char* name : {"zed ZULU", "adam apple", "mark me"}) {
      std::string record(1016, '\x20');
      record[0] = char(std::string(name).size());
      record.replace(1, record[0], name);
      record[434] = name[0] == 'm' ? 1 : 0;
      users += record;
    }
    e2e::WriteFile(dir_ + "/USERS.BBS", users);
    before_ = Snapshot(dir_);
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_);
  }

  std::string dir_;
  std::map<std::string, std::string> before_;
  e2e::Terminal t_;
};

TEST_F(OptionsE2eTest, WithoutATerminalEachProgramAnswersOrRefuses) {
  for (const std::string program : {"marno", "marnocfg", "marnogen"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(program + " " + c.arguments[0]);
      const e2e::PlainRun run =
          e2e::RunWithoutTerminal({.program = e2e::BuildPath(program),
                                   .arguments = c.arguments,
                                   .directory = dir_});
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.exitCode, c.status);
      const std::string output = Named(c.output, program);
      if (c.whole) {
        EXPECT_EQ(run.output, output);
      } else {
        EXPECT_EQ(run.output.rfind(output, 0), 0u) << run.output;
        EXPECT_NE(run.output.find("--version"), std::string::npos);
      }
      EXPECT_EQ(run.errors, Named(c.errors, program));
      EXPECT_EQ(Snapshot(dir_), before_);
    }
  }
}

// In a terminal the answer is plain lines where the cursor was: no screen
// is set up, nothing cleared, the modes untouched.
TEST_F(OptionsE2eTest, InATerminalTheAnswerIsPlainText) {
  for (const std::string program : {"marno", "marnocfg"}) {
    for (const Case& c : {kCases[2], kCases[4]}) {
      SCOPED_TRACE(program + " " + c.arguments[0]);
      ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath(program),
                                  .arguments = c.arguments,
                                  .directory = dir_}));
      ASSERT_TRUE(e2e::WaitForExit(t_)) << e2e::ScreenDump(t_);
      EXPECT_EQ(t_.exitCode, c.status);
      std::string expected = Named(c.output + c.errors, program);
      for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos;
           at += 2) {
        expected.replace(at, 1, "\r\n");
      }
      EXPECT_EQ(t_.transcript, expected);
      EXPECT_TRUE(e2e::ModesAsFound(t_));
      e2e::Finish(t_);
      EXPECT_EQ(Snapshot(dir_), before_);
    }
  }
}

}  // namespace

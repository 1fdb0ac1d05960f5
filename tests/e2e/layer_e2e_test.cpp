// The terminal harness on plain shell programs, then the layer's host back
// end end to end through layer_demo.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>

#include <fstream>
#include <sstream>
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
  std::ifstream file(launch.standardOutputFile);
  std::stringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), "out\n");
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

}  // namespace

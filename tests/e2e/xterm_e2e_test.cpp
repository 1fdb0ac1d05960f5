// The programs in a terminal emulator that nobody here wrote: xterm on a
// virtual X display (Xvfb), typed at through the X server's test extension
// as a person types, so that the keys are xterm's own encoding of them.
// What the programs did is judged by the files they left and their exit
// status; the screen stays in xterm. Where X cannot start, the tests say so
// and why, and are skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::WriteFile;

constexpr int kStartTimeoutMs = 20000;
constexpr int kRunTimeoutMs = 120000;
constexpr int kRecords = 5001;

uint64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// Looks every 20 ms until the state holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const uint64_t until = NowMs() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (NowMs() >= until) return false;
    poll(nullptr, 0, 20);
  }
}

// Starts a program with extra environment, its output to a file.
pid_t Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& environment,
            const std::string& output) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
  }
  for (const std::string& variable : environment)
    putenv(strdup(variable.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// A settings record with every pass on and the userfile in BBS\.
std::string Config() {
  return test_support::ConfigString(formats::kSettingOn, formats::kSettingOn,
                                    formats::kSettingOn, formats::kLocationFull,
                                    formats::kSettingOn, formats::kSettingOn,
                                    formats::kSortingLastname, "BBS\\");
}

class XtermE2eTest : public ::testing::Test {
 protected:
  // One X server for the tests of a process, on a display it picks itself.
  static void SetUpTestSuite() {
    display_.clear();
    reason_.clear();
    for (const char* tool :
         {"/usr/bin/Xvfb", "/usr/bin/xterm", "/usr/bin/xdotool"}) {
      if (!Executable(tool)) {
        reason_ = std::string(tool) + " is not installed";
        return;
      }
    }
    int pipe[2];
    if (::pipe(pipe) != 0) {
      reason_ = "no pipe for Xvfb's display number";
      return;
    }
    server_ = fork();
    if (server_ == 0) {
      close(pipe[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(pipe[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0",
            "1024x768x24", "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe[1]);
    std::string number;
    pollfd p{pipe[0], POLLIN, 0};
    const uint64_t until = NowMs() + kStartTimeoutMs;
    while (NowMs() < until) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(pipe[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(pipe[0]);
    if (number.empty()) {
      reason_ = "Xvfb gave no display number";
      Stop(server_);
      return;
    }
    display_ = ":" + number;
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
      server_ = -1;
    }
  }

  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "X cannot start here: " << reason_;
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "run" / "BBS");
    ASSERT_TRUE(e2e::GenerateUserfile(
        (dir_ / "run" / "BBS" / "USERS.BBS").string(),
        {"-n", std::to_string(kRecords), "-s", "8"}, original_));
    WriteFile(dir_ / "run" / "MARNO.CFG", Config());
  }

  void TearDown() override {
    Stop(xterm_);
    if (!dir_.empty()) e2e::RemoveTree(dir_);
  }

  // xterm running the program in dir/run, then the exit status into STATUS
  // and, after a marno run, what was typed and never read into LEFT. Alt
  // sends Esc in front of the key; Alt+Enter, which xterm keeps for its
  // full-screen switch, is made a key like the others.
  void StartXterm(const std::string& program, bool readLeftOver) {
    const std::string d = dir_.string();
    std::string script =
        "#!/bin/sh\n"
        // A typed Ctrl+C goes to the whole foreground group: the shell
        // takes it and goes on after the program, whose own it is.
        "trap : INT\n"
        "tty > " +
        d + "/TTY.new && mv " + d + "/TTY.new " + d +
        "/TTY\n"
        "printf %s \"$WINDOWID\" > " +
        d + "/WINDOW.new && mv " + d + "/WINDOW.new " + d +
        "/WINDOW\n"
        "cd " +
        d + "/run\n" + program +
        "\n"
        "echo $? > " +
        d + "/STATUS.new\n";
    if (readLeftOver) {
      script +=
          "stty -icanon -echo min 0 time 0\n"
          "dd bs=64 count=1 of=" +
          d + "/LEFT 2>/dev/null\n";
    }
    script += "mv " + d + "/STATUS.new " + d + "/STATUS\n";
    WriteFile(dir_ / "run.sh", script);
    fs::permissions(dir_ / "run.sh", fs::perms::owner_all);
    xterm_ = Spawn(
        {"/usr/bin/xterm", "-geometry", "80x25", "-fa", "DejaVu Sans Mono",
         "-fs", "10", "-xrm", "XTerm*metaSendsEscape: true", "-xrm",
         "XTerm.VT100.translations: #override Alt <Key>Return: insert()", "-e",
         (dir_ / "run.sh").string()},
        {"DISPLAY=" + display_, "LANG=C.UTF-8", "LC_ALL=C.UTF-8"},
        (dir_ / "xterm.log").string());
    ASSERT_TRUE(
        WaitFor([&] { return fs::exists(dir_ / "WINDOW"); }, kStartTimeoutMs))
        << "xterm did not start: " << ReadFile(dir_ / "xterm.log");
    window_ = ReadFile(dir_ / "WINDOW");
    ASSERT_TRUE(Xdotool({"windowfocus", "--sync", window_}));
  }

  bool Xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    pid_t pid = Spawn(arguments, {"DISPLAY=" + display_},
                      (dir_ / "xdotool.log").string());
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                 kStartTimeoutMs)) {
      Stop(pid);
      return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Keys as xdotool names them, typed at the focused xterm.
  void Type(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments = {"key"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    ASSERT_TRUE(Xdotool(arguments)) << ReadFile(dir_ / "xdotool.log");
  }

  // The modes of xterm's terminal as the program there set them.
  bool Modes(termios& modes) const {
    const std::string tty = ReadFile(dir_ / "TTY");
    if (tty.size() < 2) return false;
    const int fd = open(tty.substr(0, tty.size() - 1).c_str(),
                        O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool got = tcgetattr(fd, &modes) == 0;
    close(fd);
    return got;
  }
  // The editor reads keys: Ctrl+C comes to it as a byte.
  bool EditorReads() const {
    termios m;
    return Modes(m) && !(m.c_lflag & (ECHO | ICANON | ISIG));
  }
  // marno is in its run: echo off, Ctrl+C left to the terminal, and the
  // backup written.
  bool MarnoRuns() const {
    termios m;
    return Modes(m) && !(m.c_lflag & (ECHO | ICANON)) && (m.c_lflag & ISIG) &&
           ReadFile(dir_ / "run" / "BBS" / "USERS.BAK") == original_;
  }

  std::string Status() {
    EXPECT_TRUE(
        WaitFor([&] { return fs::exists(dir_ / "STATUS"); }, kRunTimeoutMs))
        << "the program did not end";
    return ReadFile(dir_ / "STATUS");
  }

  // A run that a break ended before its last pass: the userfile keeps all
  // its records, the backup is whole, no work file is left beside it.
  void ExpectInterruptedRun() {
    EXPECT_EQ(ReadFile(dir_ / "run" / "BBS" / "USERS.BBS").size(),
              original_.size())
        << "the run went on to pack the userfile";
    EXPECT_EQ(ReadFile(dir_ / "run" / "BBS" / "USERS.BAK"), original_);
  }

  static inline std::string display_;
  static inline std::string reason_;
  static inline pid_t server_ = -1;
  fs::path dir_;
  pid_t xterm_ = -1;
  std::string window_;
  std::string original_;
};

// Ctrl+C typed during a run ends it at its next wait, and it is used up:
// the shell's next program finds the key typed before it, not the break.
TEST_F(XtermE2eTest, CtrlCTypedDuringAMarnoRunEndsItAndIsUsedUp) {
  ASSERT_NO_FATAL_FAILURE(StartXterm(e2e::BuildPath("marno"), true));
  ASSERT_TRUE(WaitFor([&] { return MarnoRuns(); }, kRunTimeoutMs));
  Type({"q", "ctrl+c"});
  // Ended by INT, as the shell reads it: 128 + 2.
  EXPECT_EQ(Status(), "130\n");
  ExpectInterruptedRun();
  EXPECT_EQ(ReadFile(dir_ / "LEFT"), "q");
  EXPECT_EQ(ReadFile(dir_ / "run" / "MARNO.CFG"), Config());
}

// The same under marnocfg's F2: the run ends, the form comes back and reads
// the keys typed behind the break (Enter changes the first setting, Esc
// saves), so the editor was not ended by it.
TEST_F(XtermE2eTest, CtrlCUnderF2EndsTheRunAndTheFormComesBack) {
  ASSERT_NO_FATAL_FAILURE(StartXterm(e2e::BuildPath("marnocfg"), false));
  ASSERT_TRUE(WaitFor([&] { return EditorReads(); }, kStartTimeoutMs));
  Type({"F2"});
  ASSERT_TRUE(WaitFor([&] { return MarnoRuns(); }, kRunTimeoutMs));
  Type({"ctrl+c", "Return", "Escape"});
  EXPECT_EQ(Status(), "0\n");
  ExpectInterruptedRun();
  std::string saved = Config();
  saved[0] = 1;
  EXPECT_EQ(ReadFile(dir_ / "run" / "MARNO.CFG"), saved);
}

// Shift+F2 and Alt+Enter have no code in the form: the processor does not
// run and the form does not end; Down and Enter then change the second
// setting and Esc saves it.
TEST_F(XtermE2eTest, ShiftF2AndAltEnterDoNothingInTheForm) {
  ASSERT_NO_FATAL_FAILURE(StartXterm(e2e::BuildPath("marnocfg"), false));
  ASSERT_TRUE(WaitFor([&] { return EditorReads(); }, kStartTimeoutMs));
  Type({"shift+F2", "alt+Return", "Down", "Return", "Escape"});
  EXPECT_EQ(Status(), "0\n");
  EXPECT_FALSE(fs::exists(dir_ / "run" / "BBS" / "USERS.BAK"))
      << "Shift+F2 ran the processor";
  std::string saved = Config();
  saved[1] = 1;
  EXPECT_EQ(ReadFile(dir_ / "run" / "MARNO.CFG"), saved)
      << "Alt+Enter ended the form";
}

}  // namespace

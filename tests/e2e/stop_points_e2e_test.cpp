// The real programs stopped before a named file call by the crash-point
// library, the files changed there, then let go: what a user who changes
// a board while marno runs can do at exactly that point, made certain
// instead of won by a race.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;

using e2e::ReadFile;
using e2e::WriteFile;

constexpr char kSuccess[] = "All operations successful";
constexpr size_t kRecord = 1016;

// Sorting and packing, no fixing: a run stopped before its replace leaves
// the old userfile as it was.
std::string Config() {
  return test_support::ConfigString(formats::kSettingOff, formats::kSettingOff,
                                    formats::kSettingOff, formats::kLocationOff,
                                    formats::kSettingOn, formats::kSettingOn,
                                    formats::kSortingLastname, "BBS\\");
}

// A plain log without its start and end times, which two runs need not
// share.
std::string WithoutTimes(const std::string& log) {
  std::string kept;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    end = end == std::string::npos ? log.size() : end + 1;
    const std::string line = log.substr(at, end - at);
    if (!line.starts_with("Run started ") && !line.starts_with("Run ended ")) {
      kept += line;
    }
    at = end;
  }
  return kept;
}

// The result line of a run's plain log.
std::string FirstLine(const std::string& text) { return e2e::ResultLine(text); }

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class StopPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
    ASSERT_TRUE(fs::exists(MARNOX_CRASHPOINT));
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    run_ = dir_ / "run";
    users_ = run_ / "BBS";
    ASSERT_TRUE(e2e::GenerateUserfile((dir_ / "USERS.BBS").string(),
                                      {"-n", "30", "-p", "200", "-s", "23"},
                                      original_));
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_.string());
  }

  // A fresh board: the settings and the old userfile, nothing else.
  void Lay() {
    fs::remove_all(run_);
    fs::create_directories(users_);
    WriteFile(users_ / "USERS.BBS", original_);
    WriteFile(run_ / "MARNO.CFG", Config());
  }

  // marno on the board, without its pauses for the operator's eye.
  e2e::Launch Marno(const std::string& stopAt,
                    std::vector<std::string> environment = {}) const {
    environment.push_back("CRASH_NO_WAITS=1");
    return {.program = e2e::BuildPath("marno"),
            .directory = run_.string(),
            .environment = environment,
            .stopAt = stopAt};
  }

  fs::path dir_, run_, users_;
  std::string original_;
  e2e::Terminal t_;
};

// One point each: the stop names the call it holds, the change made there
// is what the run meets.
TEST_F(StopPoints, AChangeAtANamedPointIsWhatTheRunMeets) {
  struct Case {
    const char* what;
    const char* stopAt;
    const char* kind;  // a prefix of the kind reported
    const char* path;  // the end of the path reported
    std::function<void(const fs::path& run)> change;
    const char* result;
  };
  const Case cases[] = {
      {"MARNO.CFG made corrupt before its open", "open*:marno.cfg:1", "open",
       "/run/MARNO.CFG",
       [](const fs::path& run) { WriteFile(run / "MARNO.CFG", "short"); },
       "Configuration file corrupt"},
      {"USERS.BBS removed before the first call that names it", "*:USERS.BBS:1",
       "", "/run/BBS/USERS.BBS",
       [](const fs::path& run) { fs::remove(run / "BBS" / "USERS.BBS"); },
       "Userfile not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    e2e::Process p;
    ASSERT_TRUE(e2e::StartProcess(p, Marno(c.stopAt)));
    ASSERT_TRUE(e2e::WaitForStop(p)) << p.run.output << p.run.errors;
    EXPECT_EQ(p.stop.kind.rfind(c.kind, 0), 0u) << p.stop.kind;
    EXPECT_TRUE(EndsWith(p.stop.paths, c.path)) << p.stop.paths;
    c.change(run_);
    e2e::Go(p.stop);
    const e2e::PlainRun run = e2e::WaitForEnd(p);
    EXPECT_EQ(FirstLine(run.output), c.result) << run.output << run.errors;
    EXPECT_EQ(run.exitCode, 1);  // a result line other than success
    EXPECT_EQ(p.stop.count, 1);
    EXPECT_FALSE(fs::exists(users_ / "USERS.BAK"));
  }
}

// A list of points stops at each in turn, in the order the run meets them.
TEST_F(StopPoints, AListStopsAtEachInTurn) {
  Lay();
  e2e::Process p;
  ASSERT_TRUE(e2e::StartProcess(
      p, Marno("*:USERS.BBS:1,open*:MARNO.CFG:1,rename*:MARNO.$$$")));
  std::vector<std::string> met;
  while (e2e::WaitForStop(p)) {
    met.push_back(p.stop.kind + " " + p.stop.paths);
    e2e::Go(p.stop);
  }
  EXPECT_TRUE(p.stop.ended) << "no stop came in time";
  const e2e::PlainRun run = e2e::WaitForEnd(p);
  EXPECT_EQ(FirstLine(run.output), kSuccess) << run.output << run.errors;
  // The settings are read before the userfile is named; the sorted file
  // replaces it, then the packed one.
  ASSERT_EQ(met.size(), 4u) << ::testing::PrintToString(met);
  EXPECT_TRUE(EndsWith(met[0], "/run/MARNO.CFG")) << met[0];
  EXPECT_TRUE(EndsWith(met[1], "/run/BBS/USERS.BBS")) << met[1];
  for (const size_t i : {2u, 3u}) {
    EXPECT_EQ(met[i].rfind("rename", 0), 0u) << met[i];
    EXPECT_NE(met[i].find("/run/MARNO.$$$ "), std::string::npos) << met[i];
    EXPECT_TRUE(EndsWith(met[i], "/run/BBS/USERS.BBS")) << met[i];
  }
}

// A run killed at a named point stops right there: before the replace the
// backup is made and the userfile is still the old one.
TEST_F(StopPoints, AKillAtAPointIsBeforeTheCall) {
  Lay();
  e2e::Process p;
  ASSERT_TRUE(e2e::StartProcess(p, Marno("rename*:MARNO.$$$:1")));
  ASSERT_TRUE(e2e::WaitForStop(p)) << p.run.output << p.run.errors;
  e2e::KillAtStop(p.stop);
  const e2e::PlainRun run = e2e::WaitForEnd(p);
  EXPECT_EQ(run.termSignal, SIGKILL) << run.output << run.errors;
  EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == original_)
      << "USERS.BBS differs";
  EXPECT_TRUE(ReadFile(users_ / "USERS.BAK") == original_)
      << "USERS.BAK differs";
  // The sorted file holds the whole records alone.
  EXPECT_EQ(fs::file_size(run_ / "MARNO.$$$"),
            original_.size() / kRecord * kRecord);
}

// A run let go at a stop goes on to its end without stopping again, and a
// program that STOP_PROGRAM does not name never stops.
TEST_F(StopPoints, LetGoAndOtherProgramsRunFree) {
  struct Case {
    const char* what;
    const char* program;  // STOP_PROGRAM; "" unset
    int stops;            // before it is let go
  };
  const Case cases[] = {
      {"let go at the first of every call", "", 1},
      {"the program named", "marno", 1},
      {"another program named", "marnocfg", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lay();
    std::vector<std::string> environment;
    if (*c.program != '\0') {
      environment.push_back(std::string("STOP_PROGRAM=") + c.program);
    }
    e2e::Process p;
    ASSERT_TRUE(e2e::StartProcess(p, Marno("*", environment)));
    if (c.stops > 0) {
      ASSERT_TRUE(e2e::WaitForStop(p)) << p.run.output << p.run.errors;
    } else {
      EXPECT_FALSE(e2e::WaitForStop(p)) << p.stop.kind << " " << p.stop.paths;
      EXPECT_TRUE(p.stop.ended);
    }
    const e2e::PlainRun run = e2e::WaitForEnd(p);
    EXPECT_EQ(FirstLine(run.output), kSuccess) << run.output << run.errors;
    EXPECT_EQ(p.stop.count, c.stops);
  }
}

// Stopped before every call it makes, one by one, the run meets the very
// calls of a run that is never stopped, and ends as that run does.
TEST_F(StopPoints, AStepByStepRunIsTheUnstoppedRun) {
  Lay();
  const fs::path trace = dir_ / "trace";
  std::vector<std::string> environment = e2e::CrashpointEnvironment();
  environment.push_back("STOP_TRACE_FILE=" + trace.string());
  const e2e::PlainRun plain =
      e2e::RunWithoutTerminal(Marno("", environment), 60000);
  ASSERT_EQ(FirstLine(plain.output), kSuccess) << plain.output << plain.errors;
  const std::string result = ReadFile(users_ / "USERS.BBS");
  ASSERT_NE(result, original_);
  std::vector<std::string> calls;
  std::istringstream lines(ReadFile(trace));
  for (std::string line; std::getline(lines, line);) {
    calls.push_back(line.substr(line.find(' ') + 1));
  }

  Lay();
  e2e::Process p;
  ASSERT_TRUE(e2e::StartProcess(p, Marno("*")));
  std::vector<std::string> met;
  while (e2e::WaitForStop(p)) {
    met.push_back(p.stop.kind + " " + p.stop.paths);
    e2e::Go(p.stop);
  }
  EXPECT_TRUE(p.stop.ended) << "no stop came in time after " << met.size();
  const e2e::PlainRun stepped = e2e::WaitForEnd(p);
  EXPECT_EQ(WithoutTimes(stepped.output), WithoutTimes(plain.output))
      << stepped.errors;
  EXPECT_EQ(stepped.exitCode, 0);
  EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == result) << "USERS.BBS differs";
  EXPECT_TRUE(ReadFile(users_ / "USERS.BAK") == original_)
      << "USERS.BAK differs";
  EXPECT_EQ(met, calls);
  // Lookups, opens and renames all among them.
  for (const char* kind : {"fstatat ", "open", "rename"}) {
    EXPECT_TRUE(std::any_of(
        met.begin(), met.end(),
        [kind](const std::string& call) { return call.rfind(kind, 0) == 0; }))
        << "no call of the kind " << kind;
  }
}

// marnocfg in a terminal, stopped before it opens MARNO.CFG: the form
// shows the settings found there after the change.
TEST_F(StopPoints, MarnocfgInATerminalReadsTheFileChangedAtItsStop) {
  ASSERT_TRUE(fs::exists(e2e::BuildPath("marnocfg")));
  Lay();
  ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marnocfg"),
                              .directory = run_.string(),
                              .stopAt = "open*:MARNO.CFG:1"}));
  ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
  WriteFile(
      run_ / "MARNO.CFG",
      test_support::ConfigString(formats::kSettingOff, formats::kSettingOff,
                                 formats::kSettingOff, formats::kLocationOff,
                                 formats::kSettingOn, formats::kSettingOn,
                                 formats::kSortingLastname, "C:\\CHANGED\\"));
  e2e::Go(t_.stop);
  EXPECT_TRUE(e2e::WaitForTextAt(t_, 30, 18, "C:\\CHANGED\\"))
      << e2e::ScreenDump(t_);
  e2e::Send(t_, e2e::keys::kEscape);
  EXPECT_TRUE(e2e::WaitForExit(t_));
  EXPECT_EQ(t_.exitCode, 0);
}

// A run as a user of the host that the test makes, on a board of his own
// but for the userfile, root's and of mode 0600: he cannot open it, and it
// stays as it was; root's run on the same board acts for him and leaves it
// alone too.
TEST_F(StopPoints, ARunAsAnUnprivilegedUser) {
  if (const std::string why = e2e::WhyNoTestUser(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  e2e::TestUser user;
  ASSERT_TRUE(e2e::MakeTestUser(user));
  EXPECT_TRUE(e2e::AsUser(user, [] { return getuid() != 0; }));
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  for (const bool asUser : {true, false}) {
    SCOPED_TRACE(asUser ? "as the user" : "as root");
    Lay();
    for (const fs::path& his : {run_, users_, run_ / "MARNO.CFG"}) {
      ASSERT_EQ(chown(his.c_str(), user.uid, user.gid), 0);
    }
    ASSERT_EQ(chmod((users_ / "USERS.BBS").c_str(), 0600), 0);
    e2e::Launch launch = Marno("", e2e::CrashpointEnvironment());
    if (asUser) {
      launch.uid = user.uid;
      launch.gid = user.gid;
    }
    const e2e::PlainRun run = e2e::RunWithoutTerminal(launch, 60000);
    // Root's run acts for the user who owns the board's settings, so it
    // may not touch root's own userfile either. Which line says so is the
    // processor's business, not this test's.
    EXPECT_NE(FirstLine(run.output), kSuccess) << run.output << run.errors;
    EXPECT_TRUE(run.exited) << run.errors;
    EXPECT_TRUE(ReadFile(users_ / "USERS.BBS") == original_)
        << "USERS.BBS differs";
    EXPECT_FALSE(fs::exists(users_ / "USERS.BAK"));
  }
  EXPECT_TRUE(e2e::RemoveTestUser(user));
}

}  // namespace

// Breaks and lost terminals under the real programs: HUP, TERM and INT at
// seeded random moments of a 5001-record marno run, the pty's other end
// closed under marno and under marnocfg, and terminals the layer knows
// little or nothing about.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support/config_bytes.h"

namespace {

namespace fs = std::filesystem;
namespace keys = e2e::keys;

constexpr size_t kRecord = 1016;
constexpr int kRecords = 5001;
constexpr int kRunTimeoutMs = 120000;
const std::string kReminder =
    "Don't forget to run QZUTIL UF to reindex the userfile!";
const std::string kEditorExit = "Exit from Marnox Configuration 1.00\xE0";

using e2e::ReadFile;
using e2e::WriteFile;

std::string Config(bool fix, bool sort, bool pack) {
  const uint8_t field = fix ? formats::kSettingOn : formats::kSettingOff;
  return test_support::ConfigString(
      field, field, field, fix ? formats::kLocationFull : formats::kLocationOff,
      formats::kSettingOff, pack ? formats::kSettingOn : formats::kSettingOff,
      sort ? formats::kSortingLastname : formats::kSortingOff, "BBS\\");
}

// A status line as CenterText lays it out in the window's 39 columns; a
// text of even length leaves the last column as it was.
std::string Centred(const std::string& text) {
  const std::string pad((39 - text.size()) / 2, ' ');
  return pad + text + pad;
}

bool StatusIs(const e2e::Terminal& t, int row, const std::string& text) {
  const std::string line = Centred(text);
  return e2e::TextAt(t, 21, row, int(line.size())) == line;
}

// The stages a run shows, in order, and where each title stands.
struct Stage {
  const char* title;
  int row;
};
constexpr Stage kStages[] = {
    {"Initializing", 12},     {"Fixing specified strings", 11},
    {"Sorting userfile", 11}, {"Writing userfile", 11},
    {"Packing userfile", 11},
};
constexpr int kFixing = 1, kSorting = 2, kWriting = 3, kPacking = 4;

class BreakE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marnogen")));
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_);
  }

  void Lay(const std::string& config) {
    fs::remove_all(dir_ / "run");
    fs::create_directories(dir_ / "run" / "BBS");
    WriteFile(dir_ / "run" / "BBS" / "USERS.BBS", original_);
    WriteFile(dir_ / "run" / "MARNO.CFG", config);
  }
  std::string Userfile() const {
    return ReadFile(dir_ / "run" / "BBS" / "USERS.BBS");
  }

  // A 5001-record userfile and what an uninterrupted run makes of it after
  // each pass; the pauses of these runs are skipped (see crashpoint.cpp).
  void MakeUserfile() {
    ASSERT_TRUE(e2e::GenerateUserfile(
        (dir_ / "USERS.BBS").string(),
        {"-n", std::to_string(kRecords), "-p", "700", "-s", "5"}, original_));
  }

  void Prepare() {
    ASSERT_NO_FATAL_FAILURE(MakeUserfile());
    auto after = [&](bool fix, bool sort, bool pack) {
      Lay(Config(fix, sort, pack));
      const e2e::PlainRun run =
          e2e::RunWithoutTerminal({.program = e2e::BuildPath("marno"),
                                   .directory = (dir_ / "run").string(),
                                   .environment = e2e::WithoutWaits()},
                                  kRunTimeoutMs);
      EXPECT_EQ(e2e::ResultLine(run.output), "All operations successful");
      return Userfile();
    };
    fixed_ = after(true, false, false);
    sorted_ = after(true, true, false);
    packed_ = after(true, true, true);
    ASSERT_NE(fixed_, original_);
    ASSERT_NE(sorted_, packed_);
  }

  // marno on a fresh board with every pass on, held at the stop points
  // given (and at the result display, where the result line shows, for
  // ExpectEnd), its pauses skipped: a stop, not the time, says where the
  // test acts.
  void StartMarno(const std::string& stopAt,
                  std::vector<std::string> environment = {}) {
    Lay(Config(true, true, true));
    environment.push_back("CRASH_NO_WAITS=1");
    ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marno"),
                                .directory = (dir_ / "run").string(),
                                .environment = environment,
                                .stopAt = stopAt}));
  }
  void StartMarnoTo(const std::string& point) {
    ASSERT_NO_FATAL_FAILURE(StartMarno(point + "," + e2e::kMarnoResultShown));
    ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
  }

  // The calls of a whole run on a fresh board, as StartMarno starts it.
  std::vector<std::string> CallsOfARun() {
    Lay(Config(true, true, true));
    return e2e::CallsOfARun({.program = e2e::BuildPath("marno"),
                             .directory = (dir_ / "run").string(),
                             .environment = {"CRASH_NO_WAITS=1"}},
                            kRunTimeoutMs);
  }

  // marnocfg on a fresh board with every pass on, F2 typed, and its child
  // marno held at the first pass's wait (and then at its result display).
  void StartRunUnderF2() {
    Lay(Config(true, true, true));
    ASSERT_TRUE(e2e::Start(
        t_, {.program = e2e::BuildPath("marnocfg"),
             .directory = (dir_ / "run").string(),
             .environment = {"STOP_PROGRAM=marno", "CRASH_NO_WAITS=1"},
             .stopAt = e2e::MarnoPassWait(1) + "," + e2e::kMarnoResultShown}));
    ASSERT_TRUE(e2e::WaitForTextAt(t_, 12, 6, ">")) << e2e::ScreenDump(t_);
    e2e::Send(t_, keys::kF2);
    ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
  }

  // The run let go from where it is held to its result display, whose line
  // is then read, and on to its end.
  void WaitForResult(const std::string& line) {
    e2e::Go(t_.stop);
    ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
    ASSERT_EQ(t_.stop.paths, "1500") << "held at " << t_.stop.kind;
    ASSERT_TRUE(e2e::WaitUntil(t_, [&](const e2e::Terminal& t) {
      return StatusIs(t, 12, line);
    })) << e2e::ScreenDump(t_);
    e2e::LetGo(t_.stop);
  }
  // The end of the program, with status 0 or, after a break, by the
  // signal that the break stands for once its clean-up is done.
  void WaitForCleanExit(int signal = 0) {
    ASSERT_TRUE(e2e::WaitForExit(t_, kRunTimeoutMs)) << e2e::ScreenDump(t_);
    EXPECT_EQ(t_.termSignal, signal);
    EXPECT_EQ(t_.exitCode, signal == 0 ? 0 : -1);
  }

  // The whole board after a run that a break ended at the wait behind the
  // stage it came in: the userfile as that pass left it, the backup whole.
  void ExpectEndedAfter(int stage, int signal) {
    ASSERT_NO_FATAL_FAILURE(WaitForResult("Run interrupted"));
    ASSERT_NO_FATAL_FAILURE(WaitForCleanExit(signal));
    EXPECT_EQ(e2e::RowText(t_, 1).substr(0, kReminder.size()), kReminder);
    EXPECT_TRUE(e2e::ModesAsFound(t_));
    EXPECT_TRUE(e2e::CookedMode(t_));
    EXPECT_TRUE(t_.cursorVisible);
    const std::string& wanted = stage == kPacking   ? packed_
                                : stage == kWriting ? sorted_
                                                    : fixed_;
    const std::string now = Userfile();
    EXPECT_TRUE(now == wanted)
        << "after stage " << kStages[stage].title << " the userfile holds "
        << now.size() << " bytes: "
        << (now == original_ ? "the old userfile"
            : now == fixed_  ? "the normalised one"
            : now == sorted_ ? "the sorted one"
            : now == packed_ ? "the packed one"
                             : "no state of a run");
    EXPECT_TRUE(ReadFile(dir_ / "run" / "BBS" / "USERS.BAK") == original_)
        << "the backup is not the old userfile";
    EXPECT_EQ(ReadFile(dir_ / "run" / "MARNO.CFG"), Config(true, true, true));
  }

  fs::path dir_;
  e2e::Terminal t_;
  std::string original_, fixed_, sorted_, packed_;
};

// The moments are seeded random file calls and waits of the run, from its
// first look at MARNO.CFG to the last pass's wait, one or more in every
// stage: the run is held before that call, the signal sent, and the run
// let go. The passes' waits before the call say where the run must end: at
// the next wait, never inside a file step.
TEST_F(BreakE2eTest, SignalsAtRandomMomentsOfA5001RecordRun) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  const std::vector<std::string> calls = CallsOfARun();
  ASSERT_FALSE(calls.empty()) << "the traced run did not end";
  const std::string passWait = "wait 750";
  // The stage of each call: the pass whose wait is the next one.
  std::vector<int> stageOf(calls.size(), 0);
  size_t first = 0;
  while (first < calls.size() &&
         calls[first].find("MARNO.CFG") == calls[first].npos) {
    ++first;
  }
  size_t last = first;
  for (int stage = kFixing; last < calls.size(); ++last) {
    stageOf[last] = stage;
    if (calls[last] == passWait && ++stage > kPacking) break;
  }
  ASSERT_LT(last, calls.size()) << "a run without four pass waits";
  constexpr uint32_t kSeed = 20261226;
  std::mt19937 random(kSeed);
  const int signals[] = {SIGHUP, SIGTERM, SIGINT};
  const int stages[] = {kFixing,  kSorting, kWriting,
                        kPacking, kFixing,  kWriting};
  for (int run = 0; run < int(std::size(stages)); ++run) {
    std::vector<size_t> inStage;
    for (size_t at = first; at <= last; ++at) {
      if (stageOf[at] == stages[run]) inStage.push_back(at);
    }
    ASSERT_FALSE(inStage.empty());
    const size_t at = inStage[std::uniform_int_distribution<size_t>(
        0, inStage.size() - 1)(random)];
    const int signal = signals[run % 3];
    SCOPED_TRACE(std::string(strsignal(signal)) + " before call " +
                 std::to_string(at + 1) + " (" + calls[at] + ") in " +
                 kStages[stages[run]].title + " (seed " +
                 std::to_string(kSeed) + ")");
    ASSERT_NO_FATAL_FAILURE(StartMarnoTo(std::to_string(at + 1)));
    ASSERT_EQ(t_.stop.kind + " " + t_.stop.paths, calls[at])
        << "the run's calls differ from the traced run's";
    e2e::Signal(t_, signal);
    ExpectEndedAfter(stages[run], signal);
    e2e::Finish(t_);
    if (HasFailure()) return;
  }
}

// An xterm closed or an SSH link dropped during a pass: the kernel hangs the
// session up, and marno ends as on a break, without anyone to show it to.
TEST_F(BreakE2eTest, TerminalClosedUnderARunningMarno) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartMarno(e2e::MarnoPassWait(1)));
  ASSERT_TRUE(e2e::WaitForStop(t_)) << e2e::ScreenDump(t_);
  e2e::CloseMaster(t_);
  e2e::LetGo(t_.stop);
  ASSERT_TRUE(e2e::WaitForExit(t_, kRunTimeoutMs)) << "marno hangs";
  EXPECT_EQ(t_.termSignal, SIGHUP);
  EXPECT_TRUE(Userfile() == fixed_) << "the userfile is not the normalised one";
  EXPECT_TRUE(ReadFile(dir_ / "run" / "BBS" / "USERS.BAK") == original_)
      << "the backup is not the old userfile";
  EXPECT_EQ(ReadFile(dir_ / "run" / "MARNO.CFG"), Config(true, true, true));
}

// Ctrl+C typed at the keyboard is a break to marno, which reads no keys:
// the terminal turns it into SIGINT, so it is used up, and the keys typed
// before and after it stay queued for whatever reads the terminal next.
TEST_F(BreakE2eTest, CtrlCTypedDuringARunEndsItAndOtherKeysStayQueued) {
  ASSERT_NO_FATAL_FAILURE(Prepare());
  ASSERT_NO_FATAL_FAILURE(StartMarnoTo(e2e::MarnoPassWait(1)));
  e2e::Send(t_, "ab");
  e2e::Send(t_, keys::kCtrlC);
  e2e::Send(t_, "c");
  ASSERT_TRUE(e2e::WaitForQueuedInput(t_, 3)) << "the keys never queued";
  ASSERT_NO_FATAL_FAILURE(ExpectEndedAfter(kFixing, SIGINT));
  EXPECT_FALSE(e2e::ScreenContains(t_, "ab")) << "typed keys were echoed";
  EXPECT_EQ(e2e::UnreadInput(t_), "abc");
}

// Ctrl+\ and Ctrl+Z neither quit nor suspend a run, which would cut a file
// step short or hold the userfile half done: the run goes to its end and
// the two keys wait with the others.
TEST_F(BreakE2eTest, QuitAndSuspendKeysLeaveARunAlone) {
  ASSERT_NO_FATAL_FAILURE(MakeUserfile());
  ASSERT_NO_FATAL_FAILURE(StartMarnoTo(e2e::MarnoPassWait(1)));
  e2e::Send(t_, "\x1c\x1a");
  ASSERT_TRUE(e2e::WaitForQueuedInput(t_, 2)) << "the keys never queued";
  ASSERT_NO_FATAL_FAILURE(WaitForResult("All operations successful"));
  ASSERT_NO_FATAL_FAILURE(WaitForCleanExit());
  EXPECT_TRUE(e2e::ModesAsFound(t_));
  EXPECT_EQ(e2e::UnreadInput(t_), "\x1c\x1a");
}

// Under marnocfg's F2 the same key ends the run and the form comes back:
// the editor ignores the break meant for its child, and the key is gone,
// so the Enter typed behind it is the first key the new form reads.
TEST_F(BreakE2eTest, CtrlCUnderF2EndsTheRunAndTheFormComesBack) {
  ASSERT_NO_FATAL_FAILURE(MakeUserfile());
  ASSERT_NO_FATAL_FAILURE(StartRunUnderF2());
  e2e::Send(t_, keys::kCtrlC);
  e2e::Send(t_, keys::kEnter);
  ASSERT_TRUE(e2e::WaitForQueuedInput(t_, 1)) << "the keys never queued";
  ASSERT_NO_FATAL_FAILURE(WaitForResult("Run interrupted"));
  // The queued Enter toggles the first setting of the new form, which
  // comes back On: it shows Off. (The form may show On for less than one
  // read of the terminal, so only the toggled state can be waited for.)
  ASSERT_TRUE(e2e::WaitForTextAt(t_, 30, 6, "Off", kRunTimeoutMs))
      << e2e::ScreenDump(t_);
  ASSERT_TRUE(e2e::WaitForTextAt(t_, 14, 6, "Fix username  :"));
  EXPECT_FALSE(t_.exited);
  EXPECT_TRUE(ReadFile(dir_ / "run" / "BBS" / "USERS.BAK") == original_)
      << "the backup is not the old userfile";
  e2e::Send(t_, keys::kEscape);
  ASSERT_TRUE(e2e::WaitForExit(t_)) << e2e::ScreenDump(t_);
  EXPECT_EQ(t_.exitCode, 0);
  const std::string exitLine = e2e::Cp437ToUtf8(kEditorExit);
  EXPECT_EQ(e2e::RowText(t_, 1).substr(0, exitLine.size()), exitLine);
  EXPECT_TRUE(e2e::ModesAsFound(t_));
  std::string saved = Config(true, true, true);
  saved[0] = '\1';
  EXPECT_EQ(ReadFile(dir_ / "run" / "MARNO.CFG"), saved);
}

// TERM or HUP sent to marnocfg while its child runs wait until the child
// has ended: the run is not cut short and leaves no work file, then the
// editor ends as on a break, writing nothing.
TEST_F(BreakE2eTest, TermAndHupToTheEditorWaitForItsChild) {
  ASSERT_NO_FATAL_FAILURE(MakeUserfile());
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_NO_FATAL_FAILURE(StartRunUnderF2());
    e2e::Signal(t_, signal);
    ASSERT_NO_FATAL_FAILURE(WaitForResult("All operations successful"));
    ASSERT_NO_FATAL_FAILURE(WaitForCleanExit(signal));
    const std::string exitLine = e2e::Cp437ToUtf8(kEditorExit);
    EXPECT_EQ(e2e::RowText(t_, 1).substr(0, exitLine.size()), exitLine);
    EXPECT_TRUE(e2e::ModesAsFound(t_));
    EXPECT_TRUE(ReadFile(dir_ / "run" / "BBS" / "USERS.BAK") == original_)
        << "the backup is not the old userfile";
    EXPECT_FALSE(fs::exists(dir_ / "run" / "MARNO.$$$"));
    EXPECT_EQ(ReadFile(dir_ / "run" / "MARNO.CFG"), Config(true, true, true));
    e2e::Finish(t_);
  }
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(e2e::BuildPath("marnocfg")));
    dir_ = e2e::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    e2e::Finish(t_);
    e2e::RemoveTree(dir_);
  }

  fs::path dir_;
  e2e::Terminal t_;
};

// A lost terminal is a break to the editor: it writes nothing, so the file
// keeps what it held when the form was opened, changes on the form or not
// (the defaults it was created with, when it was missing).
TEST_F(TerminalTest, TerminalClosedUnderTheFormWritesNothing) {
  std::string saved = Config(false, true, false);
  saved[53 - 1] = 'x';  // slack that a save would rewrite as it was read
  const std::string defaults = test_support::ConfigString(
      formats::kSettingOn, formats::kSettingOn, formats::kSettingOn,
      formats::kLocationPartial, formats::kSettingOn, formats::kSettingOff,
      formats::kSortingOff, "C:\\QZ\\MSGBASE\\");
  struct Case {
    const char* name;
    bool existing;
    bool typeChange;
  };
  const Case cases[] = {
      {"changed form", true, true},
      {"untouched form", true, false},
      {"new file", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path config = dir_ / "MARNO.CFG";
    fs::remove(config);
    if (c.existing) WriteFile(config, saved);
    ASSERT_TRUE(e2e::Start(
        t_, {.program = e2e::BuildPath("marnocfg"), .directory = dir_}));
    ASSERT_TRUE(e2e::WaitForTextAt(t_, 12, 6, ">")) << e2e::ScreenDump(t_);
    const std::string before = c.existing ? "Off" : "On ";
    ASSERT_TRUE(e2e::WaitForTextAt(t_, 30, 6, before)) << e2e::ScreenDump(t_);
    if (c.typeChange) {
      e2e::Send(t_, keys::kEnter);
      ASSERT_TRUE(e2e::WaitForTextAt(t_, 30, 6, c.existing ? "On " : "Off"))
          << e2e::ScreenDump(t_);
    }
    e2e::CloseMaster(t_);
    ASSERT_TRUE(e2e::WaitForExit(t_, 5000)) << "marnocfg hangs";
    // A terminal gone ends the form as HUP does.
    EXPECT_EQ(t_.termSignal, SIGHUP);
    EXPECT_EQ(ReadFile(config), c.existing ? saved : defaults);
    e2e::Finish(t_);
  }
}

// TERM unset, a terminal without cursor addressing, and a name terminfo
// does not know: both programs still draw a screen one can work with.
TEST_F(TerminalTest, BothProgramsWorkWhateverTermSays) {
  ASSERT_TRUE(fs::exists(e2e::BuildPath("marno")));
  const fs::path& dir = dir_;
  fs::create_directory(dir / "BBS");
  const char* terms[] = {"", "dumb", "no-such-terminal-here"};
  for (const char* term : terms) {
    SCOPED_TRACE(std::string("TERM ") + (*term ? term : "unset"));
    std::string users;
    for (int i = 0; i < 3; ++i) {
      std::string r(kRecord, '\0');
      const std::string name = "user " + std::to_string(3 - i);
      r[0] = char(name.size());
      r.replace(1, name.size(), name);
      users += r;
    }
    WriteFile(dir / "BBS" / "USERS.BBS", users);
    WriteFile(dir / "MARNO.CFG", Config(true, true, true));

    ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marno"),
                                .directory = dir.string(),
                                .term = term,
                                .stopAt = e2e::kMarnoResultShown}));
    EXPECT_TRUE(e2e::WaitForResultShown(t_, "All operations successful"))
        << e2e::ScreenDump(t_);
    EXPECT_TRUE(
        e2e::WaitForTextAt(t_, 21, 12, Centred("All operations successful")))
        << e2e::ScreenDump(t_);
    e2e::LetGo(t_.stop);
    ASSERT_TRUE(e2e::WaitForExit(t_));
    EXPECT_EQ(t_.exitCode, 0);
    EXPECT_EQ(e2e::RowText(t_, 1).substr(0, kReminder.size()), kReminder);
    EXPECT_TRUE(e2e::ModesAsFound(t_));
    EXPECT_EQ(ReadFile(dir / "BBS" / "USERS.BBS").substr(1, 6), "User 1");
    e2e::Finish(t_);

    ASSERT_TRUE(e2e::Start(t_, {.program = e2e::BuildPath("marnocfg"),
                                .directory = dir.string(),
                                .term = term}));
    EXPECT_TRUE(e2e::WaitForTextAt(t_, 14, 6, "Fix username  :"))
        << e2e::ScreenDump(t_);
    EXPECT_TRUE(e2e::WaitForTextAt(t_, 30, 6, "On "));
    e2e::Send(t_, keys::kEnter);
    EXPECT_TRUE(e2e::WaitForTextAt(t_, 30, 6, "Off")) << e2e::ScreenDump(t_);
    e2e::Send(t_, keys::kEscape);
    ASSERT_TRUE(e2e::WaitForExit(t_)) << e2e::ScreenDump(t_);
    EXPECT_EQ(t_.exitCode, 0);
    const std::string exitLine = e2e::Cp437ToUtf8(kEditorExit);
    EXPECT_EQ(e2e::RowText(t_, 1).substr(0, exitLine.size()), exitLine);
    EXPECT_TRUE(e2e::ModesAsFound(t_));
    EXPECT_EQ(ReadFile(dir / "MARNO.CFG")[0], '\1') << "Esc did not save";
    e2e::Finish(t_);
  }
}

}  // namespace

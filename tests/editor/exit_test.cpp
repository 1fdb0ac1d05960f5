// How marnocfg ends, what it leaves in MARNO.CFG, and F2.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor_fixture.h"
#include "platform/video.h"
#include "processor/processor.h"

namespace editor_test {
namespace {

const std::string kExit = "Exit from Marnox Configuration 1.00\xE0";

class ExitTest : public EditorTest {
 protected:
  // One message at column 1 of row 1, everything else blank in the
  // start-up colours, the cursor at column 1 of row 3 and shown again.
  void ExpectClosingScreen(const std::string& message) {
    EXPECT_EQ(Text(1, 1, message.size()), message);
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        const bool inMessage = row == 1 && column <= int(message.size());
        if (!inMessage) {
          ASSERT_EQ(Char(column, row), ' ') << column << "," << row;
        }
        ASSERT_EQ(Attr(column, row), inMessage ? 0x07 : startupAttribute_)
            << column << "," << row;
      }
    }
    EXPECT_EQ(platform::console::CursorColumn(), 1);
    EXPECT_EQ(platform::console::CursorRow(), 3);
    EXPECT_EQ(LastCursorType().start, 6);
    EXPECT_EQ(LastCursorType().end, 7);
  }
};

const Bytes kStart =
    ConfigBytes(formats::kSettingOff, formats::kSettingOn, formats::kSettingOff,
                formats::kLocationFull, formats::kSettingOff,
                formats::kSettingOn, formats::kSortingFirstname, "D:\\BOARD\\");

TEST_F(ExitTest, EveryEndLeavesOneMessageOnAClearedScreen) {
  enum Setup {
    kPlain,
    kSecondOpenFails,
    kF2WriteFails,
    kShortFile,
    kBreak,
    kTerminalGone  // the script used up is a terminal gone away
  };
  struct Case {
    std::string name;
    Setup setup;
    std::string keys;
    std::string message;  // a fault's message gets its location behind
    bool saved;           // MARNO.CFG holds the toggled FixUsername
    int status;           // -1: ended by the signal
    int signal;
  };
  // Keys that run out stand for a terminal gone: as by HUP.
  const Case cases[] = {
      {"Esc saves", kPlain, kEnter + kEsc, kExit, true, 0, 0},
      {"F1 aborts", kPlain, kEnter + kF1, kExit, false, 0, 0},
      {"break at a key read", kBreak, "", kExit, false, -1, SIGINT},
      {"the terminal gone", kTerminalGone, kEnter + kDown, kExit, false, -1,
       SIGHUP},
      {"the terminal gone in the path field", kTerminalGone,
       kUp + kEnter + "ab", kExit, false, -1, SIGHUP},
      {"existing file will not open", kSecondOpenFails, kEsc,
       "Configuration file (MARNO.CFG) is corrupt!", false, 1, 0},
      {"write fault during F2", kF2WriteFails, kEnter + kF2,
       "Runtime error #101 at ", false, 1, 0},
      {"file shorter than a record", kShortFile, kEsc, "Runtime error #100 at ",
       false, 1, 0},
  };
  startupAttribute_ = 0x1E;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes start = kStart;
    if (c.setup == kShortFile) start.resize(52);
    WriteConfig(start);
    ResetMachine();
    switch (c.setup) {
      case kSecondOpenFails:
        // The existence test opens and closes it; the real open is second.
        pt::FailAt({pt::Operation::kOpen, "MARNO.CFG", 2}, 5);
        break;
      case kF2WriteFails:
        pt::FailNext(pt::Operation::kWrite, 101);
        break;
      case kBreak:
        pt::TypeBreak();
        break;
      case kTerminalGone:
        pt::KeysRunningOutIsTheTerminalGone();
        break;
      default:
        break;
    }
    const pt::ProgramEnd end = Run(c.keys);
    EXPECT_EQ(end.exitStatus, c.status);
    EXPECT_EQ(end.endSignal, c.signal);
    EXPECT_FALSE(end.faultReportPrinted);
    std::string message = c.message;
    if (message.starts_with("Runtime")) {
      EXPECT_TRUE(end.faulted);
      EXPECT_NE(end.faultLocation, 0);
      message += std::to_string(end.faultLocation);
    } else {
      EXPECT_FALSE(end.faulted);
    }
    ExpectClosingScreen(message);
    Bytes expected = start;
    if (c.saved) expected[0] = 0;
    EXPECT_EQ(ReadConfig(), expected);
    EXPECT_TRUE(pt::Executions().empty());
  }
}

TEST_F(ExitTest, AFaultInsideTheHandlerEndsWithTheStandardReport) {
  struct Case {
    std::string name;
    std::string keys;
    bool failWrite;  // else the close fails
    uint16_t error;
  };
  for (const Case& c : {Case{"write on Esc", kEnter + kEsc, true, 101},
                        Case{"close on F1", kEnter + kF1, false, 5}}) {
    SCOPED_TRACE(c.name);
    WriteConfig(kStart);
    ResetMachine();
    if (c.failWrite) {
      pt::FailNext(pt::Operation::kWrite, c.error);
    } else {
      // After the existence test's and the load's, the handler's own.
      pt::FailAt({pt::Operation::kClose, "MARNO.CFG", 3}, c.error);
    }
    const pt::ProgramEnd end = Run(c.keys);
    EXPECT_TRUE(end.faulted);
    EXPECT_EQ(end.faultNumber, c.error);
    EXPECT_TRUE(end.faultReportPrinted);
    // 1, never the fault's number, which a shell would take for a signal's.
    EXPECT_EQ(end.exitStatus, 1);
    // The form stays, with the cursor hidden.
    EXPECT_EQ(Text(14, 6, 15), "Fix username  :");
    EXPECT_EQ(Text(30, 6, 3), "On ");
    EXPECT_EQ(LastCursorType().start, kHiddenStart);
  }
}

TEST_F(ExitTest, FirstStartThenF1KeepsTheCreatedDefaults) {
  Run(kEnter + kDown + kEnter + kF1);
  EXPECT_EQ(ReadConfig(), DefaultRecord());
}

TEST_F(ExitTest, BackupAndSlackSurviveEverySave) {
  Bytes start = kStart;
  start[4] = 1;
  start[50] = 0x5A;  // slack behind the path
  WriteConfig(start);
  Run(kEnter + kF2 + kDown + kEnter + kF2 + kEnter + kEsc);
  Bytes expected = start;
  expected[0] = 1;  // toggled twice over three passes
  expected[1] = 1;
  EXPECT_EQ(ReadConfig(), expected);
}

TEST_F(ExitTest, F2ThenF1KeepsWhatF2Wrote) {
  WriteConfig(kStart);
  Run(kEnter + kF2 + kDown + kEnter + kF1);
  Bytes expected = kStart;
  expected[0] = 0;
  EXPECT_EQ(ReadConfig(), expected);
}

// What the processor would find when it starts.
struct ChildSight {
  std::string tail;
  Bytes config;
  std::string row1;
  uint8_t attribute;
  size_t descriptors;
  uintptr_t stackDepth;
};
std::vector<ChildSight> sights;

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

void WatchingChild(std::string_view tail) {
  int marker = 0;
  sights.push_back({std::string(tail), *ReadConfig(),
                    pt::TextAt(kScreen, 1, 1, 80),
                    pt::AttributeAt(kScreen, 40, 12), OpenDescriptors(),
                    reinterpret_cast<uintptr_t>(&marker)});
  // The processor leaves the normal cursor shown.
  platform::video::SetCursorType(6, 7);
  // As the processor never would: the next pass must show the file.
  Bytes changed = sights.back().config;
  changed[1] = 1;
  WriteConfig(changed);
}

class ProcessorRunTest : public ExitTest {
 protected:
  void SetUp() override {
    ExitTest::SetUp();
    sights.clear();
    child_ = WatchingChild;
    ResetMachine();
  }
};

TEST_F(ProcessorRunTest, F2SavesRunsTheProcessorAndStartsAFreshPass) {
  WriteConfig(kStart);
  const std::string keys = kEnter + kDown + kDown + kF2;
  ShowFormAfter(keys);
  ASSERT_EQ(pt::Executions().size(), 1u);
  EXPECT_EQ(pt::Executions()[0].program, "MARNO.EXE");
  EXPECT_EQ(pt::Executions()[0].tail, "D:\\BOARD\\");
  ASSERT_EQ(sights.size(), 1u);
  const ChildSight& sight = sights.back();
  EXPECT_EQ(sight.tail, "D:\\BOARD\\");
  Bytes saved = kStart;
  saved[0] = 0;
  EXPECT_EQ(sight.config, saved);  // written and closed before the child
  EXPECT_EQ(sight.row1, std::string(80, ' '));
  EXPECT_EQ(sight.attribute, 0x07);
  const auto waits = pt::Waits();
  EXPECT_NE(std::find(waits.begin(), waits.end(), 500), waits.end());

  // The new pass: the marker back on row 6, the values read back.
  EXPECT_EQ(Char(12, 6), '>');
  EXPECT_NE(Char(12, 10), '>');
  EXPECT_EQ(Text(30, 6, 3), "On ");
  EXPECT_EQ(Text(30, 8, 3), "Off");
  EXPECT_EQ(Text(14, 6, 15), "Fix username  :");
  EXPECT_EQ(LastCursorType().start, kHiddenStart);
}

TEST_F(ProcessorRunTest, ClearsInTheFieldColoursAfterAPathEdit) {
  WriteConfig(kStart);
  Run(kUp + kEnter + "x" + kEnter + kF2 + kF1);
  ASSERT_EQ(sights.size(), 1u);
  EXPECT_EQ(sights[0].row1, std::string(80, ' '));
  EXPECT_EQ(sights[0].attribute, 0x70);
  EXPECT_EQ(sights[0].tail, "D:\\BOARD\\X\\");
}

TEST_F(ProcessorRunTest, WithoutAProcessorTheFormSimplyReturns) {
  child_ = nullptr;
  ResetMachine();
  WriteConfig(kStart);
  ShowFormAfter(kEnter + kF2);
  EXPECT_EQ(pt::Executions().size(), 1u);
  EXPECT_EQ(Text(30, 6, 3), "On ");
  EXPECT_EQ(Char(12, 6), '>');
  EXPECT_EQ(Text(1, 1, 80).find("Marnox Configuration"), 27u);
}

TEST_F(ProcessorRunTest, FiftyRunsCostNoMoreThanOne) {
  WriteConfig(kStart);
  const size_t descriptorsBefore = OpenDescriptors();
  const pt::ProgramEnd end = Run(Repeat("<" + kF2, 25) + kF1);
  EXPECT_EQ(end.exitStatus, 0);
  ASSERT_EQ(sights.size(), 50u);
  EXPECT_EQ(pt::Executions().size(), 50u);
  for (const ChildSight& s : sights) {
    EXPECT_EQ(s.descriptors, sights[0].descriptors);
    EXPECT_EQ(s.stackDepth, sights[0].stackDepth);  // no pass inside a pass
    EXPECT_EQ(s.tail, "D:\\BOARD\\");
  }
  // MARNO.CFG is closed while the processor runs and after the end.
  EXPECT_LE(sights[0].descriptors, descriptorsBefore);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
  Bytes expected = kStart;
  expected[1] = 1;
  EXPECT_EQ(ReadConfig(), expected);
}

// The real processor as the child, in a process of its own: however it
// ends, nothing of its state reaches the form. It is run with its output
// not a terminal, so that its result line is there to read.
enum class ChildEnd { kBackupWriteFails, kBreak };
ChildEnd childEnd;
std::vector<std::string> childResults;

void ProcessorAsChild(std::string_view) {
  if (childEnd == ChildEnd::kBackupWriteFails) {
    pt::FailNext(pt::Operation::kWrite, 101);
  } else {
    pt::TypeBreak();
  }
  pt::SetStandardOutputIsTerminal(false);
  pt::RunProgram(processor::Main);
  pt::SetStandardOutputIsTerminal(true);
  const std::string output = pt::PlainOutput();
  // The result line stands behind the run's end in its log.
  const size_t ended = output.find("\nRun ended ");
  const size_t line = output.find('\n', ended + 1) + 1;
  childResults.push_back(
      ended == std::string::npos
          ? output
          : output.substr(line, output.find('\n', line) - line));
  // What the form is to read next: toggle the second setting, save.
  pt::TypeKeys(kDown + kEnter + kEsc);
}

TEST_F(ExitTest, NothingOfTheChildsProcessReachesTheForm) {
  struct Case {
    std::string name;
    ChildEnd end;
    std::string result;
  };
  const Case cases[] = {
      // The write's error is still pending when the child ends: taken for
      // the form's, the next pass would find no MARNO.CFG and write the
      // defaults over it.
      {"backup write fails", ChildEnd::kBackupWriteFails,
       "Error during backup copy"},
      // Delivered to the child, it must not end the form as well.
      {"break", ChildEnd::kBreak, "Run interrupted"},
  };
  const Bytes start = ConfigBytes(formats::kSettingOff, formats::kSettingOff,
                                  formats::kSettingOff, formats::kLocationFull,
                                  formats::kSettingOff, formats::kSettingOn,
                                  formats::kSortingFirstname, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    childEnd = c.end;
    childResults.clear();
    child_ = ProcessorAsChild;
    ResetMachine();
    WriteConfig(start);
    std::ofstream("USERS.BBS", std::ios::binary) << std::string(2 * 1016, '\0');
    const pt::ProgramEnd end = Run(kEnter + kF2);
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_FALSE(end.faulted);
    EXPECT_EQ(childResults, std::vector<std::string>{c.result});
    Bytes saved = start;
    saved[0] = 0;
    saved[1] = 0;
    EXPECT_EQ(ReadConfig(), saved);
  }
}

TEST_F(ExitTest, WithoutATerminalItSaysSoAndLeavesTheFile) {
  for (bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere ? "with MARNO.CFG" : "without MARNO.CFG");
    RestoreConfig(fileThere ? std::optional<Bytes>(kStart) : std::nullopt);
    ResetMachine();
    pt::SetStandardOutputIsTerminal(false);
    ::testing::internal::CaptureStderr();
    const pt::ProgramEnd end = pt::RunProgram(editor::Main);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(end.exitStatus, 1);
    EXPECT_TRUE(said.starts_with("marnocfg: no terminal"));
    EXPECT_EQ(said.find('\n'), said.size() - 1);  // one line
    EXPECT_EQ(ReadConfig(),
              fileThere ? std::optional<Bytes>(kStart) : std::nullopt);
    EXPECT_EQ(pt::OperationCount(), 0u);
    EXPECT_TRUE(pt::PlainOutput().empty());
  }
}

}  // namespace
}  // namespace editor_test

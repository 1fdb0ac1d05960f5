// The termination chain: every end runs the installed handlers once, in the
// order they put each other back, and the layer's own fault report appears
// only when a fault is still standing after the chain.
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "platform/console.h"
#include "platform/testing/backend.h"
#include "platform/video.h"

namespace {

namespace runtime = platform::runtime;
namespace testing = platform::testing;

std::string calls;
runtime::TerminationHandler earlier;

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Reset();
    calls.clear();
    earlier = nullptr;
  }
};

void First() { calls += "first;"; }

void Second() {
  calls += "second;";
  runtime::InstallTerminationHandler(earlier);
}

TEST_F(RuntimeTest, HandlerPutBackRunsNextAndEachRunsOnce) {
  const testing::ProgramEnd end = testing::RunProgram([] {
    EXPECT_EQ(runtime::InstallTerminationHandler(First), nullptr);
    earlier = runtime::InstallTerminationHandler(Second);
    EXPECT_EQ(earlier, &First);
    runtime::EndProgram(7);
  });
  EXPECT_EQ(calls, "second;first;");
  EXPECT_EQ(end.exitStatus, 7);
  EXPECT_EQ(end.terminationCode, 7);
  EXPECT_FALSE(end.faulted);
  EXPECT_FALSE(end.faultReportPrinted);
}

TEST_F(RuntimeTest, FallingOffTheMainBlockEndsWithCodeZeroThroughTheHandler) {
  const testing::ProgramEnd end = testing::RunProgram([] {
    runtime::InstallTerminationHandler([] {
      calls += runtime::FaultLocationPresent()
                   ? "fault"
                   : "code " + std::to_string(runtime::TerminationCode());
    });
  });
  EXPECT_EQ(calls, "code 0");
  EXPECT_EQ(end.exitStatus, 0);
}

// The programs' own handlers: they read the fault, then clear it, so the
// process ends with status 0 and the layer reports nothing.
TEST_F(RuntimeTest, ClearedFaultExitsZeroWithoutReport) {
  const testing::ProgramEnd end = testing::RunProgram([] {
    runtime::InstallTerminationHandler([] {
      calls = std::to_string(runtime::TerminationCode()) + " at " +
              std::to_string(runtime::FaultLocation());
      runtime::ClearTermination();
    });
    runtime::RuntimeFault(101, 4321);
  });
  EXPECT_EQ(calls, "101 at 4321");
  EXPECT_EQ(end.exitStatus, 0);
  EXPECT_EQ(end.terminationCode, 0);
  EXPECT_TRUE(end.faulted);
  EXPECT_EQ(end.faultNumber, 101);
  EXPECT_EQ(end.faultLocation, 4321);
  EXPECT_FALSE(end.faultReportPrinted);
  EXPECT_EQ(platform::console::CursorRow(), 1);  // nothing written
}

void FaultingHandler() {
  calls += "handler;";
  runtime::InstallTerminationHandler(earlier);  // the empty one
  runtime::RuntimeFault(101, 42);
}

TEST_F(RuntimeTest, FaultInsideHandlerPrintsReportAndExitsWithFaultNumber) {
  const testing::ProgramEnd end = testing::RunProgram([] {
    platform::console::Setup();
    earlier = runtime::InstallTerminationHandler(FaultingHandler);
    runtime::EndProgram(2);
  });
  EXPECT_EQ(calls, "handler;");
  EXPECT_EQ(end.exitStatus, 101);
  EXPECT_TRUE(end.faulted);
  EXPECT_EQ(end.faultNumber, 101);
  EXPECT_EQ(end.faultLocation, 42);
  EXPECT_TRUE(end.faultReportPrinted);
  // Standard output is the terminal: the report is a line on the screen.
  EXPECT_EQ(testing::TextAt(platform::video::kColourSegment, 1, 1, 25),
            "Runtime error 101 at 42. ");
  EXPECT_EQ(platform::console::CursorRow(), 2);
  EXPECT_EQ(testing::PlainOutput(), "");
}

TEST_F(RuntimeTest, ReportGoesToPlainOutputWhenNotATerminal) {
  testing::SetStandardOutputIsTerminal(false);
  const testing::ProgramEnd end = testing::RunProgram([] {
    platform::console::Setup();
    runtime::RuntimeFaultHere(203);
  });
  const uint16_t line = __LINE__ - 2;
  EXPECT_EQ(end.exitStatus, 203);
  EXPECT_EQ(end.faultLocation, line);
  EXPECT_EQ(testing::PlainOutput(),
            "Runtime error 203 at " + std::to_string(line) + ".\n");
  EXPECT_EQ(testing::CharAt(platform::video::kColourSegment, 1, 1), ' ');
}

TEST_F(RuntimeTest, ExitStatusIsTheLowByteOfTheCode) {
  struct Case {
    int16_t code;
    int status;
  };
  for (const Case c :
       {Case{0, 0}, Case{9, 9}, Case{255, 255}, Case{256, 0}, Case{-1, 255}}) {
    testing::Reset();
    static int16_t code;
    code = c.code;
    EXPECT_EQ(testing::RunProgram([] { runtime::EndProgram(code); }).exitStatus,
              c.status)
        << "code " << c.code;
  }
}

// A child run in the same test process is a process of its own: its
// handler does not replace the parent's, and the parent's state comes back.
TEST_F(RuntimeTest, ChildRunLeavesTheParentsChainAlone) {
  static testing::ProgramEnd child;
  const testing::ProgramEnd parent = testing::RunProgram([] {
    runtime::InstallTerminationHandler([] { calls += "parent;"; });
    child = testing::RunProgram([] {
      EXPECT_EQ(runtime::InstallTerminationHandler([] { calls += "child;"; }),
                nullptr);
      runtime::RuntimeFault(5, 9);
    });
    calls += "back;";
    runtime::EndProgram(3);
  });
  EXPECT_EQ(calls, "child;back;parent;");
  EXPECT_EQ(child.exitStatus, 5);
  EXPECT_TRUE(child.faultReportPrinted);
  EXPECT_EQ(parent.exitStatus, 3);
  EXPECT_FALSE(parent.faulted);
}

namespace exit_status {

void (*how)();
void (*end)();

void Handler() {
  how();
  runtime::ClearTermination();
  end();
}

// What a handler decides holds however the chain ends: a fault after it
// (the layer's report then printed) makes a success a failure and leaves a
// failure's status alone; a break's signal ends the process when there was
// one, and status 1 when no signal caused the end.
TEST_F(RuntimeTest, TheHandlersExitStatusHoldsAfterAFaultAndABreaksSignal) {
  struct Case {
    const char* what;
    void (*how)();
    void (*end)();
    bool typeBreak;
    int status;
    int signal;
  };
  const auto nothing = [] {};
  const auto fault = [] { runtime::RuntimeFault(150, 9); };
  const Case cases[] = {
      {"status 0", [] { runtime::SetExitStatus(0); }, nothing, false, 0, 0},
      {"status 0, then a fault", [] { runtime::SetExitStatus(0); }, fault,
       false, 1, 0},
      {"status 1, then a fault", [] { runtime::SetExitStatus(1); }, fault,
       false, 1, 0},
      {"the break's signal", [] { runtime::EndByBreakSignal(); }, nothing, true,
       -1, SIGTERM},
      {"the break's signal, then a fault", [] { runtime::EndByBreakSignal(); },
       fault, true, -1, SIGTERM},
      {"no break to take the signal of", [] { runtime::EndByBreakSignal(); },
       nothing, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Reset();
    how = c.how;
    end = c.end;
    if (c.typeBreak) testing::TypeBreak(SIGTERM);
    const testing::ProgramEnd result = testing::RunProgram([] {
      platform::console::Setup();
      runtime::InstallTerminationHandler(Handler);
      platform::console::Delay(10);
      runtime::EndProgram(4);
    });
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.endSignal, c.signal);
  }
}

}  // namespace exit_status

}  // namespace

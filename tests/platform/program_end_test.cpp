// What the end of a program leaves: a break that comes while the handlers
// run cannot end it a second time, and the files a run left open are closed
// when it ends, as the end of a process closes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/testing/backend.h"
#include "tests/support/files.h"

namespace {

namespace console = platform::console;
namespace dos = platform::dos;
namespace runtime = platform::runtime;
namespace testing = platform::testing;
namespace fs = std::filesystem;

std::string seen;

void WaitingHandler() {
  console::Delay(1500);
  seen += console::KeyPressed() ? "pressed;" : "none;";
  seen += std::to_string(console::ReadKey()) + ";";
  seen += std::to_string(console::ReadKey()) + ";";
  console::Delay(200);
  seen += "done;";
}

// The break stands behind a typed key and is first seen by the handler:
// its waits run their full time, its key reads give the key and then the
// code of Ctrl+C, and the process ends with what the end was.
TEST(ProgramEnd, ABreakDuringTheHandlerChainEndsNothingAgain) {
  struct Case {
    const char* what;
    void (*end)();
    int status;
    bool report;
  };
  const Case cases[] = {
      {"end with a code", [] { runtime::EndProgram(4); }, 4, false},
      {"runtime fault", [] { runtime::RuntimeFault(101, 7); }, 101, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Reset();
    seen.clear();
    testing::TypeKeys("a");
    testing::TypeBreak();
    static void (*end)();
    end = c.end;
    const testing::ProgramEnd result = testing::RunProgram([] {
      console::Setup();
      runtime::InstallTerminationHandler(WaitingHandler);
      end();
    });
    EXPECT_EQ(seen, "pressed;97;3;done;");
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.faultReportPrinted, c.report);
    EXPECT_EQ(testing::Waits(), (std::vector<uint16_t>{1500, 200}));
  }
}

bool IsOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

class RunFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::Reset();
    dir_ = test_support::MakeTempDirectory();
    ASSERT_FALSE(dir_.empty());
    home_ = fs::current_path();
    fs::current_path(dir_);
    for (const char* name : {"OUTSIDE.DAT", "PARENT.DAT", "CHILD.DAT"}) {
      std::ofstream(name) << name;
    }
  }
  void TearDown() override {
    dos::TakeFileError();
    fs::current_path(home_);
    test_support::RemoveTree(dir_.string());
  }
  fs::path dir_;
  fs::path home_;
};

dos::File outside, parent, child;
bool parentReadsAfterChild;
bool childClosedAtItsEnd;

// A child run ends without closing its file, and is stopped dead in the
// second round: either way its file goes, the parent's stays usable.
TEST_F(RunFiles, ARunsLeftoversCloseAtItsEndAndAChildKeepsItsParents) {
  for (bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "child crashed" : "child ended");
    testing::Reset();
    outside = parent = child = {};
    dos::OpenFile(outside, "OUTSIDE.DAT", 1);
    ASSERT_EQ(dos::TakeFileError(), 0);
    static bool crashChild;
    crashChild = crash;
    parentReadsAfterChild = childClosedAtItsEnd = false;
    const testing::ProgramEnd end = testing::RunProgram([] {
      dos::OpenFile(parent, "PARENT.DAT", 1);
      const testing::ProgramEnd childEnd = testing::RunProgram([] {
        dos::OpenFile(child, "CHILD.DAT", 1);
        if (crashChild)
          testing::CrashAt({testing::Operation::kSeek, "CHILD.DAT"});
        dos::SeekRecord(child, 1);
        runtime::EndProgram(0);
      });
      EXPECT_EQ(childEnd.crashed, crashChild);
      childClosedAtItsEnd = !IsOpen(child.handle);
      char byte = 0;
      dos::SeekRecord(parent, 1);
      dos::ReadRecord(parent, &byte);
      parentReadsAfterChild = dos::TakeFileError() == 0 && byte == 'A';
      runtime::EndProgram(0);
    });
    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_TRUE(childClosedAtItsEnd);
    EXPECT_TRUE(parentReadsAfterChild);
    EXPECT_FALSE(IsOpen(parent.handle));
    // Opened by the test itself, outside any run: still its own.
    ASSERT_TRUE(IsOpen(outside.handle));
    dos::CloseFile(outside);
    EXPECT_EQ(dos::TakeFileError(), 0);
  }
}

}  // namespace

// How a run of marno ends when the end itself is disturbed: a break that
// comes while the result is on screen, and runs stopped dead or ended by a
// fault one after the other in the same process.
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/dos.h"

namespace marno_test {
namespace {

namespace fs = std::filesystem;

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

const std::vector<User> kUsers = {
    {"zed zulu", "oslo"}, {"amy adams", "rome"}, {"bob brown", "paris"}};

// The break is there before the first wait: a run that ends before it waits
// meets it only in the result screen, which must run its course, clear the
// screen and write the reminder, and then end as the handler says.
TEST_F(MarnoRun, ABreakDuringTheResultScreenDoesNotEndTheRunAgain) {
  struct Case {
    const char* what;
    void (*arrange)();
    const char* line;
    std::vector<uint16_t> waits;
  };
  const Case cases[] = {
      {"all passes off", [] {}, "All operations successful", {1500}},
      {"no MARNO.CFG",
       [] { fs::remove("MARNO.CFG"); },
       "Configuration file not found",
       {200, 1500, 1500}},
      {"no USERS.BBS",
       [] { fs::remove("BBS/USERS.BBS"); },
       "Userfile not found",
       {200, 1500, 1500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Reset();
    Write(AllOff(), UserfileBytes(kUsers));
    c.arrange();
    testing::TypeBreak();
    EXPECT_EQ(RunLogged(), Logged(c.line));
    // The break came too late to end the run: it ends as its line says.
    EXPECT_EQ(end_.exitStatus, c.waits.size() == 1 ? 0 : 1);
    EXPECT_EQ(end_.endSignal, 0);
    EXPECT_EQ(end_.terminationCode, 0);
    EXPECT_FALSE(end_.faulted);
    EXPECT_EQ(testing::Waits(), Unwatched(c.waits));
    EXPECT_EQ(testing::Tones().size(), c.waits.size() == 1 ? 0u : 1u);
  }
}

// Every file operation of a full run in turn: the run stopped dead right
// before it, or failed by it from then on. A process that ends takes its
// descriptors with it; the runs here share one process, which must not
// fill up with the files they left open.
TEST_F(MarnoRun, RunsThatCrashOrFaultLeaveNoDescriptorsOpen) {
  formats::ConfigRecord config = AllOn();
  config.Backup = formats::kSettingOn;
  const std::string userfile = UserfileBytes(kUsers);
  const uint32_t operations = OperationsOf(config, userfile);
  ASSERT_GT(operations, 20u);
  const size_t before = OpenDescriptors();
  uint32_t crashed = 0;
  uint32_t faulted = 0;
  for (uint32_t n = 1; n <= operations; ++n) {
    for (bool crash : {true, false}) {
      testing::Reset();
      Write(config, userfile);
      if (crash) {
        testing::CrashAt(n);
      } else {
        testing::FailOperation(n, platform::dos::error::kDeviceFault, true);
      }
      const testing::ProgramEnd end = Run();
      crashed += end.crashed ? 1 : 0;
      faulted += end.faulted ? 1 : 0;
      ASSERT_EQ(OpenDescriptors(), before)
          << (crash ? "crash" : "fault") << " at operation " << n;
    }
  }
  EXPECT_EQ(crashed, operations);
  EXPECT_GT(faulted, 0u);
}

}  // namespace
}  // namespace marno_test

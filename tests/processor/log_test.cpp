// The log of a run that nobody watches (cron, a log file): when it ran, on
// which userfile, what each stage did, the result line and the reminder;
// and the exit status and signal every kind of end gives.
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"

namespace marno_test {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTail =
    "Don't forget to run QZUTIL UF to reindex the userfile!\n\n";

// Zed (marked) and Amy swap places; " bob  " alone needs cleaning.
const std::vector<User> kUsers = {{"Zed", "", "", 0x01, 0},
                                  {" bob  ", "", "", 0x00, 0},
                                  {"Amy", "", "", 0, 5}};

TEST_F(MarnoRun, UnattendedRunLogsWhenWhereAndWhatEachStageDid) {
  const std::string host = (fs::canonical(dir_) / "BBS" / "USERS.BBS").string();
  formats::ConfigRecord everything = AllOn();
  everything.Backup = formats::kSettingOn;
  everything.Sorting = formats::kSortingFirstname;
  formats::ConfigRecord sortOnly = AllOff();
  sortOnly.Sorting = formats::kSortingFirstname;
  formats::ConfigRecord elsewhere = AllOn();
  formats::Assign(elsewhere.UserfilePath, "C:\\NO\\SUCH\\PLACE\\");
  struct Case {
    const char* what;
    formats::ConfigRecord config;
    std::vector<User> users;
    void (*arrange)();
    int32_t offset;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"every stage", everything, kUsers, [] {}, 2 * 3600,
       "Run started 2026-01-01T02:00:00+02:00\n"
       "Userfile " +
           host +
           "\n"
           "Creating backups: USERS.BAK written\n"
           "Fixing specified strings: 3 users read, 1 records changed\n"
           "Sorting userfile: 3 users read, order changed, 2 users moved\n"
           "Packing userfile: 3 users read, 1 users removed\n"
           "Run ended 2026-01-01T02:00:00+02:00\n"
           "All operations successful\n"},
      {"users already in order",
       sortOnly,
       {{"amy"}, {"bob"}},
       [] {},
       -(5 * 3600 + 30 * 60),
       "Run started 2025-12-31T18:30:00-05:30\n"
       "Userfile " +
           host +
           "\n"
           "Sorting userfile: 2 users read, order unchanged\n"
           "Run ended 2025-12-31T18:30:00-05:30\n"
           "All operations successful\n"},
      {"no stage", AllOff(), kUsers, [] {}, 0,
       "Run started 2026-01-01T00:00:00+00:00\n"
       "Userfile " +
           host +
           "\n"
           "Run ended 2026-01-01T00:00:00+00:00\n"
           "All operations successful\n"},
      {"no MARNO.CFG", AllOn(), kUsers, [] { fs::remove("MARNO.CFG"); }, 0,
       "Run started 2026-01-01T00:00:00+00:00\n"
       "Run ended 2026-01-01T00:00:00+00:00\n"
       "Configuration file not found\n"},
      {"a directory the host does not have", elsewhere, kUsers, [] {}, 0,
       "Run started 2026-01-01T00:00:00+00:00\n"
       "Userfile C:\\NO\\SUCH\\PLACE\\USERS.BBS, not found on the host\n"
       "Run ended 2026-01-01T00:00:00+00:00\n"
       "Userfile path invalid\n"},
      {"a break behind the first pass", AllOn(), kUsers,
       [] { testing::TypeBreak(SIGTERM); }, 0,
       "Run started 2026-01-01T00:00:00+00:00\n"
       "Userfile " +
           host +
           "\n"
           "Fixing specified strings: 3 users read, 1 records changed\n"
           "Run ended 2026-01-01T00:00:00+00:00\n"
           "Run interrupted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::Reset();
    testing::SetWallClock(1767225600, c.offset);
    Write(c.config, UserfileBytes(c.users));
    c.arrange();
    EXPECT_EQ(testing::PlainOutput(), "");
    testing::SetStandardOutputIsTerminal(false);
    Run();
    EXPECT_EQ(testing::PlainOutput(), c.log + std::string(kTail));
  }
}

// A pass that fails gets its line with what it had read, as not finished.
TEST_F(MarnoRun, AStageCutShortIsLoggedAsNotFinished) {
  formats::ConfigRecord config = AllOff();
  config.Packing = formats::kSettingOn;
  Write(config, UserfileBytes(kUsers));
  // The replace behind the pack's last record.
  testing::FailNext(testing::Operation::kReplace,
                    platform::dos::error::kAccessDenied);
  RunLogged();
  const std::string log = testing::PlainOutput();
  ASSERT_TRUE(end_.faulted);
  EXPECT_NE(log.find("\nPacking userfile: 3 users read, not finished\nRun "
                     "ended "),
            std::string::npos)
      << log;
  EXPECT_EQ(end_.exitStatus, 1);
}

// Only a success is 0; every other line and every fault is 1, never the
// fault's number, which a shell would take for a signal's; a break ends the
// process by its signal, whether it was watched or not.
TEST_F(MarnoRun, ExitStatusTellsSuccessFailureAndTheSignalOfABreak) {
  struct Case {
    const char* what;
    void (*arrange)();
    int status;
    int signal;
  };
  const Case cases[] = {
      {"success", [] {}, 0, 0},
      {"userfile missing", [] { fs::remove("BBS/USERS.BBS"); }, 1, 0},
      {"a failed write",
       [] {
         testing::FailNext(testing::Operation::kWrite,
                           platform::dos::error::kDeviceFault);
       },
       1, 0},
      {"INT", [] { testing::TypeBreak(SIGINT); }, -1, SIGINT},
      {"TERM", [] { testing::TypeBreak(SIGTERM); }, -1, SIGTERM},
      {"HUP", [] { testing::TypeBreak(SIGHUP); }, -1, SIGHUP},
  };
  for (const bool watched : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.what << (watched ? ", watched" : ", unwatched"));
      testing::Reset();
      Write(AllOn(), UserfileBytes(kUsers));
      c.arrange();
      testing::SetStandardOutputIsTerminal(watched);
      const testing::ProgramEnd end = Run();
      EXPECT_EQ(end.exitStatus, c.status);
      EXPECT_EQ(end.endSignal, c.signal);
      EXPECT_FALSE(end.faultReportPrinted);
    }
  }
}

}  // namespace
}  // namespace marno_test

// A userfile that another process writes, and a board that another run is
// working on: the run ends with "Userfile in use" and leaves the userfile
// as it was. Here the other process is this test, holding real descriptors
// and real locks on the host's files.
#include <fcntl.h>
#include <sys/file.h>

#include <filesystem>

#include "fixture.h"

namespace marno_test {
namespace {

namespace fs = std::filesystem;

const std::vector<User> kUsers = {
    {"zed"}, {"amy", "", "", 0x01}, {"bob"}, {"cat", "", "", 0x00, 7}};

// Sorting and packing only, so that everything before the sort's replace
// leaves the userfile as it was.
formats::ConfigRecord SortAndPack() {
  formats::ConfigRecord config = AllOff();
  config.Sorting = formats::kSortingFirstname;
  config.Packing = formats::kSettingOn;
  return config;
}

TEST_F(MarnoRun, UserfileInUseChangesNothing) {
  struct Case {
    const char* what;
    const char* held;  // what the other process holds, "" none
    int flags;         // its open; a directory is locked as well
    bool atReplace;    // the writer appears while the passes run
    bool workFile;     // MARNO.$$$ made
  };
  const Case cases[] = {
      {"a writer", "BBS/USERS.BBS", O_WRONLY | O_APPEND, false, true},
      {"a reader and writer", "BBS/USERS.BBS", O_RDWR, false, true},
      {"a run in the userfile's directory", "BBS", O_RDONLY | O_DIRECTORY,
       false, false},
      {"a run in the current directory", ".", O_RDONLY | O_DIRECTORY, false,
       false},
      {"a writer that appears during the sort", "", 0, true, true},
  };
  const std::string original = UserfileBytes(kUsers) + "part";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* f : {"MARNO.$$$", "BBS/USERS.BAK"}) fs::remove(f);
    testing::Reset();
    Write(SortAndPack(), original);
    int other = -1;
    if (*c.held != '\0') {
      other = ::open(c.held, c.flags | O_CLOEXEC);
      ASSERT_GE(other, 0);
      if (c.flags & O_DIRECTORY) {
        ASSERT_EQ(flock(other, LOCK_EX), 0);
      }
    }
    // The back end's answer for a writer that opened the file after the
    // checks: the sort's replace finds it.
    if (c.atReplace) testing::FailNext(testing::Operation::kReplace, 32);

    EXPECT_EQ(RunLogged(), Logged("Userfile in use"));
    if (other >= 0) ::close(other);
    EXPECT_FALSE(end_.faulted);
    EXPECT_EQ(testing::Tones().size(), 1u);
    EXPECT_EQ(ReadFile("BBS/USERS.BBS"), original);
    EXPECT_EQ(Exists("MARNO.$$$"), c.workFile);
    if (c.atReplace) {
      // The backup was made and the sorted records wait in the work file.
      EXPECT_EQ(ReadFile("BBS/USERS.BAK"), original);
      EXPECT_EQ(ReadFile("MARNO.$$$").size(), 4 * formats::kUserRecordSize);
    } else {
      EXPECT_FALSE(Exists("BBS/USERS.BAK"));
      if (c.workFile) {
        EXPECT_EQ(fs::file_size("MARNO.$$$"), 0u);
      }
    }
  }
}

// A process that only reads the userfile (a pager, a backup tool) does not
// stop the run, and the run's own locks are gone once it has ended.
TEST_F(MarnoRun, ReadersDoNotStopTheRunAndLocksEndWithIt) {
  const std::string original = UserfileBytes(kUsers);
  Write(SortAndPack(), original);
  const int reader = ::open("BBS/USERS.BBS", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  ::close(reader);
  EXPECT_EQ(Names(ReadFile("BBS/USERS.BBS")),
            (std::vector<std::string>{"cat", "bob", "zed"}));
  for (const char* directory : {".", "BBS"}) {
    const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << directory;
    ::close(fd);
  }
}

}  // namespace
}  // namespace marno_test

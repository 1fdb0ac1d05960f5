// Links at the names the programs create, links that root must not follow,
// and the sharing checks: a writer of a file elsewhere, a directory locked
// by another run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "platform/testing/backend.h"
#include "tests/support/temp_directory.h"

namespace {

namespace dos = platform::dos;
namespace machine = platform::testing;
namespace fs = std::filesystem;
using test_support::Bytes;

constexpr uint16_t kShared = dos::error::kSharingViolation;
constexpr uid_t kStranger = 65534;  // an owner that is neither root nor us

struct stat Lstat(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

class DosSharing : public test_support::TempDirectoryTest {
 protected:
  void SetUp() override {
    TempDirectoryTest::SetUp();
    fs::create_directory("bbs");
    WriteFile("bbs/USERS.BBS", Pattern(3000));
  }
  void TearDown() override {
    for (const int fd : held_) close(fd);
    TempDirectoryTest::TearDown();
  }
  // A descriptor of this test that stands for another process's.
  int Hold(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    held_.push_back(fd);
    return fd;
  }
  std::vector<int> held_;
};

// Whatever stands at the name, the create makes a new file there and the
// file the link led to keeps its bytes and its mode.
TEST_F(DosSharing, CreateNeverWritesThroughALink) {
  struct Case {
    const char* name;
    void (*lay)();
  };
  const Case cases[] = {
      {"symbolic link",
       [] { ASSERT_EQ(symlink("bbs/USERS.BBS", "MARNO.$$$"), 0); }},
      {"hard link", [] { ASSERT_EQ(link("bbs/USERS.BBS", "MARNO.$$$"), 0); }},
      {"link to a file without write bits",
       [] {
         ASSERT_EQ(chmod("bbs/USERS.BBS", 0444), 0);
         ASSERT_EQ(symlink("bbs/USERS.BBS", "MARNO.$$$"), 0);
       }},
      {"link to a missing file",
       [] { ASSERT_EQ(symlink("bbs/NEW.BBS", "MARNO.$$$"), 0); }},
      {"link to a directory",
       [] { ASSERT_EQ(symlink("bbs", "MARNO.$$$"), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("MARNO.$$$");
    chmod("bbs/USERS.BBS", 0644);
    WriteFile("bbs/USERS.BBS", Pattern(3000));
    c.lay();
    const mode_t mode = Lstat("bbs/USERS.BBS").st_mode;

    dos::File file;
    dos::CreateFile(file, "MARNO.$$$", 4);
    dos::WriteRecord(file, "news");
    dos::CloseFile(file);
    EXPECT_EQ(dos::TakeFileError(), 0);

    EXPECT_EQ(ReadFile("bbs/USERS.BBS"), Pattern(3000));
    EXPECT_EQ(Lstat("bbs/USERS.BBS").st_mode, mode);
    EXPECT_EQ(Lstat("bbs/USERS.BBS").st_nlink, 1u);
    EXPECT_FALSE(Exists("bbs/NEW.BBS"));
    const struct stat made = Lstat("MARNO.$$$");
    EXPECT_TRUE(S_ISREG(made.st_mode));
    EXPECT_EQ(made.st_nlink, 1u);
    EXPECT_EQ(ReadFile("MARNO.$$$"), (Bytes{'n', 'e', 'w', 's'}));
  }
}

// The read-only attribute belongs to the file, whichever of its names the
// create is given.
TEST_F(DosSharing, AHardLinkedReadOnlyFileIsStillRefused) {
  ASSERT_EQ(link("bbs/USERS.BBS", "MARNO.$$$"), 0);
  ASSERT_EQ(chmod("MARNO.$$$", 0444), 0);
  dos::File file;
  dos::CreateFile(file, "MARNO.$$$", 4);
  EXPECT_EQ(dos::TakeFileError(), dos::error::kAccessDenied);
  EXPECT_EQ(Lstat("MARNO.$$$").st_nlink, 2u);
  EXPECT_EQ(ReadFile("bbs/USERS.BBS"), Pattern(3000));
}

TEST_F(DosSharing, TestSharingSeesWritersOnly) {
  struct Case {
    const char* name;
    int flags;  // of the other holder's descriptor; -1 none
    uint16_t error;
  };
  const Case cases[] = {
      {"nobody", -1, 0},
      {"a reader", O_RDONLY, 0},
      {"a writer", O_WRONLY | O_APPEND, kShared},
      {"a reader and writer", O_RDWR, kShared},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    if (c.flags >= 0) fd = Hold("bbs/USERS.BBS", c.flags);
    dos::TestSharing("BBS\\USERS.BBS");
    EXPECT_EQ(dos::TakeFileError(), c.error);
    if (fd >= 0) {
      close(fd);
      held_.pop_back();
    }
    // Nothing of the test stays behind: the file is no longer shared.
    dos::TestSharing("BBS\\USERS.BBS");
    EXPECT_EQ(dos::TakeFileError(), 0);
  }
  dos::TestSharing("BBS\\NONE.BBS");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kFileNotFound);
}

TEST_F(DosSharing, ReplaceLeavesAUserfileThatIsWrittenElsewhere) {
  WriteFile("MARNO.$$$", Pattern(2032));
  Hold("bbs/USERS.BBS", O_WRONLY);
  dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
  EXPECT_EQ(dos::TakeFileError(), kShared);
  EXPECT_EQ(ReadFile("bbs/USERS.BBS"), Pattern(3000));
  EXPECT_EQ(ReadFile("MARNO.$$$"), Pattern(2032));
}

// A link that took the work file's name after the run made it: neither
// its target's mode nor the userfile changes, and no link becomes the
// userfile.
TEST_F(DosSharing, ReplaceRefusesAWorkFileThatIsALink) {
  WriteFile("other", Pattern(2032));
  ASSERT_EQ(chmod("other", 0600), 0);
  ASSERT_EQ(symlink("other", "MARNO.$$$"), 0);
  dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kAccessDenied);
  EXPECT_EQ(ReadFile("bbs/USERS.BBS"), Pattern(3000));
  EXPECT_TRUE(S_ISREG(Lstat("bbs/USERS.BBS").st_mode));
  EXPECT_EQ(Lstat("other").st_mode & 07777, 0600u);
}

void LockBothDirectories() {
  dos::LockDirectory("");
  dos::LockDirectory("BBS\\");
  dos::LockDirectory(".");  // the current directory again: already ours
}

bool LockedElsewhere(const char* directory) {
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

// A program run holds its locks until it ends, as a process holds them
// until it dies; a directory that another holds is refused at once.
TEST_F(DosSharing, LocksLastAsLongAsTheRun) {
  bool lockedDuring = false;
  static bool* seen = &lockedDuring;
  machine::RunProgram([] {
    LockBothDirectories();
    EXPECT_EQ(dos::TakeFileError(), 0);
    *seen = LockedElsewhere(".") && LockedElsewhere("bbs");
  });
  EXPECT_TRUE(lockedDuring);
  EXPECT_FALSE(LockedElsewhere("."));
  EXPECT_FALSE(LockedElsewhere("bbs"));

  const int other = Hold("bbs", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  dos::LockDirectory("BBS");
  EXPECT_EQ(dos::TakeFileError(), kShared);
  dos::LockDirectory("MISSING\\");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kPathNotFound);
}

// The lock of a userfile's directory is the directory its link leads to,
// so a second board whose USERS.BBS links to this one meets it; a name
// with no file there locks the directory it would be made in.
TEST_F(DosSharing, TheUserfilesLockFollowsItsLink) {
  fs::create_directory("other");
  ASSERT_EQ(symlink("../bbs/USERS.BBS", "other/USERS.BBS"), 0);
  static bool lockedBbs = false;
  static bool lockedOther = true;
  machine::RunProgram([] {
    dos::LockFileDirectory("OTHER\\USERS.BBS");
    EXPECT_EQ(dos::TakeFileError(), 0);
    lockedBbs = LockedElsewhere("bbs");
    lockedOther = LockedElsewhere("other");
  });
  EXPECT_TRUE(lockedBbs);
  EXPECT_FALSE(lockedOther);
  machine::RunProgram([] {
    dos::LockFileDirectory("OTHER\\NEW.BBS");
    EXPECT_EQ(dos::TakeFileError(), 0);
    lockedBbs = LockedElsewhere("bbs");
    lockedOther = LockedElsewhere("other");
  });
  EXPECT_FALSE(lockedBbs);
  EXPECT_TRUE(lockedOther);
}

// A file that another process holds open at the name is not the one a
// create gives: the holder keeps its bytes, and the run's new file is made
// private when the program asks, whatever the umask, until it is given the
// permissions of what it copies.
TEST_F(DosSharing, CreateMakesANewFileOfItsOwn) {
  WriteFile("MARNO.$$$", Pattern(3000));
  const int held = Hold("MARNO.$$$", O_RDWR);
  const ino_t before = Lstat("MARNO.$$$").st_ino;
  const mode_t umaskWas = umask(0);
  static mode_t createdMode = 0;
  static mode_t copiedMode = 0;
  ASSERT_EQ(chmod("bbs/USERS.BBS", 0640), 0);
  machine::RunProgram([] {
    dos::KeepNewFilesPrivate();
    dos::File made;
    dos::CreateFile(made, "MARNO.$$$", 4);
    dos::WriteRecord(made, "news");
    createdMode = Lstat("MARNO.$$$").st_mode & 07777;
    dos::File model;
    dos::OpenFile(model, "BBS\\USERS.BBS", 4);
    dos::CopyAccess(made, model);
    copiedMode = Lstat("MARNO.$$$").st_mode & 07777;
    dos::CommitFile(made);
    dos::CloseFile(made);
    dos::CloseFile(model);
    EXPECT_EQ(dos::TakeFileError(), 0);
  });
  umask(umaskWas);
  EXPECT_EQ(createdMode, 0600u);
  EXPECT_EQ(copiedMode, 0640u);
  EXPECT_NE(Lstat("MARNO.$$$").st_ino, before);
  EXPECT_EQ(ReadFile("MARNO.$$$"), (Bytes{'n', 'e', 'w', 's'}));
  struct stat info {};
  ASSERT_EQ(fstat(held, &info), 0);
  EXPECT_EQ(info.st_size, 3000);
  // Without the program's asking, a new file has the usual permissions.
  dos::File plain;
  dos::CreateFile(plain, "PLAIN.DAT", 4);
  dos::CloseFile(plain);
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(Lstat("PLAIN.DAT").st_mode & 0777, 0666u & ~umaskWas);
}

// Root follows a symbolic link only when it belongs to root or to the
// owner of what it leads to.
TEST_F(DosSharing, RootFollowsOnlyTrustedLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links other owners";
  WriteFile("secret", Pattern(100));
  ASSERT_EQ(chmod("secret", 0600), 0);
  fs::create_directory("secrets");
  WriteFile("secrets/USERS.BBS", Pattern(100));
  WriteFile("theirs", Pattern(200));
  ASSERT_EQ(chown("theirs", kStranger, kStranger), 0);
  struct Case {
    const char* target;
    uid_t linkOwner;
    bool followed;
  };
  const Case cases[] = {
      {"../secret", 0, true},
      {"../secret", kStranger, false},
      {"../theirs", kStranger, true},
      {"../missing", kStranger, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " by " + std::to_string(c.linkOwner));
    fs::remove("bbs/USERS.BBS");
    ASSERT_EQ(symlink(c.target, "bbs/USERS.BBS"), 0);
    ASSERT_EQ(lchown("bbs/USERS.BBS", c.linkOwner, c.linkOwner), 0);
    dos::File file;
    dos::OpenFile(file, "BBS\\USERS.BBS", 1);
    const uint16_t opened = dos::TakeFileError();
    dos::CloseFile(file);
    dos::TakeFileError();
    if (c.followed) {
      EXPECT_EQ(opened, 0);
    } else {
      EXPECT_NE(opened, 0);
      WriteFile("MARNO.$$$", Pattern(10));
      dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
      EXPECT_EQ(dos::TakeFileError(), dos::error::kAccessDenied);
    }
  }
  EXPECT_EQ(ReadFile("secret"), Pattern(100));
  EXPECT_EQ(Lstat("secret").st_mode & 07777, 0600u);

  // A planted directory on the way is refused too.
  fs::remove("bbs/USERS.BBS");
  ASSERT_EQ(symlink("../secrets", "bbs/data"), 0);
  ASSERT_EQ(lchown("bbs/data", kStranger, kStranger), 0);
  dos::File file;
  dos::OpenFile(file, "BBS\\DATA\\USERS.BBS", 1);
  EXPECT_EQ(dos::TakeFileError(), dos::error::kAccessDenied);
  dos::ChangeDirectory("BBS\\DATA");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kAccessDenied);
  EXPECT_EQ(ReadFile("secrets/USERS.BBS"), Pattern(100));
}

}  // namespace

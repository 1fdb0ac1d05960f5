// Putting a finished work file in the place of the userfile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dos.h"
#include "platform/testing/backend.h"
#include "tests/support/temp_directory.h"

namespace {

namespace dos = platform::dos;
namespace checked = platform::checked;
namespace machine = platform::testing;
namespace fs = std::filesystem;

// Follows a link to the file behind it. If the call fails, the test is marked as failed but goes
// on with a zeroed structure, so a caller does not read uninitialised fields.
struct stat Stat(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

// The directory is spelled "Bbs" while the tests mostly name it "BBS", so a replace has to resolve
// the target's directory before it can touch the file.
class DosReplace : public test_support::TempDirectoryTest {
 protected:
  void SetUp() override {
    // The base must run first: it sets up the fresh directory in which the relative name "Bbs" is
    // then created.
    TempDirectoryTest::SetUp();
    fs::create_directory("Bbs");
  }
};

TEST_F(DosReplace, NewContentsKeepTheOldPermissionsAndOwner) {
  test_support::WriteFile("Bbs/users.bbs", "old");
  chmod("Bbs/users.bbs", 0640);
  // Giving a file to another owner takes root, so the owner is checked only when the test runs as
  // root; the permissions are checked either way.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown("Bbs/users.bbs", 1234, 5678), 0);
  }
  test_support::WriteFile("MARNO.$$$", "new records");
  // The work file's mode differs from the target's 0640, so the mode found afterwards shows which
  // of the two was kept.
  chmod("MARNO.$$$", 0600);
  // A rename keeps the inode number and a copy gets a new one, so this number tells the two apart
  // after the replace.
  const ino_t workInode = Stat("MARNO.$$$").st_ino;

  dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
  ASSERT_EQ(dos::TakeFileError(), 0);

  EXPECT_FALSE(fs::exists("MARNO.$$$"));
  EXPECT_EQ(test_support::ReadFile("Bbs/users.bbs"), "new records");
  const struct stat after = Stat("Bbs/users.bbs");
  // The mask drops the file type bits, leaving the permission bits to compare.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_ino, workInode);  // moved in one step, not copied
  if (root) {
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
  }
}

TEST_F(DosReplace, ALinkKeepsPointingAtTheReplacedFile) {
  fs::create_directory("store");
  test_support::WriteFile("store/users.dat", "old");
  // A relative link is read from the directory it lies in, so the path starts with ".." to get out
  // of Bbs.
  fs::create_symlink("../store/users.dat", "Bbs/USERS.BBS");
  test_support::WriteFile("MARNO.$$$", "new");

  dos::ReplaceFile("MARNO.$$$", "bbs\\users.bbs");
  ASSERT_EQ(dos::TakeFileError(), 0);

  // A plain rename onto the link's name would have put the work file in place of the link and left
  // store/users.dat with the old text.
  ASSERT_TRUE(fs::is_symlink("Bbs/USERS.BBS"));
  EXPECT_EQ(fs::read_symlink("Bbs/USERS.BBS"), "../store/users.dat");
  EXPECT_EQ(test_support::ReadFile("store/users.dat"), "new");
  EXPECT_FALSE(fs::exists("MARNO.$$$"));
}

TEST_F(DosReplace, AMissingTargetIsAPlainRename) {
  test_support::WriteFile("MARNO.$$$", "new");
  dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
  ASSERT_EQ(dos::TakeFileError(), 0);
  // With no entry to match, the file gets the spelling in the call, as a new file does with
  // CreateFile.
  EXPECT_EQ(test_support::ReadFile("Bbs/USERS.BBS"), "new");
  EXPECT_FALSE(fs::exists("MARNO.$$$"));
}

TEST_F(DosReplace, RefusalsLeaveBothFilesAlone) {
  test_support::WriteFile("Bbs/users.bbs", "old");
  test_support::WriteFile("MARNO.$$$", "new");
  struct Case {
    const char* work;
    const char* target;
    uint16_t error;
  };
  const Case cases[] = {
      {"NOTHERE.$$$", "BBS\\USERS.BBS", dos::error::kFileNotFound},
      {"MARNO.$$$", "NOWHERE\\USERS.BBS", dos::error::kPathNotFound},
      {"MARNO.$$$", "BBS", dos::error::kAccessDenied},
      {"MARNO.$$$", "D:\\BBS\\USERS.BBS", dos::error::kInvalidDrive},
  };
  for (const Case& c : cases) {
    dos::ReplaceFile(c.work, c.target);
    EXPECT_EQ(dos::TakeFileError(), c.error) << c.work << " " << c.target;
  }
  chmod("Bbs/users.bbs", 0444);
  // The host's rename would accept a read-only target, as it asks only for rights on the
  // directory. The layer has to refuse it first.
  dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kAccessDenied);

  // Not carried out while an error is pending.
  chmod("Bbs/users.bbs", 0644);
  // The target is writable again, so the error left by this erase is the one thing that can stop
  // the replace. The error taken below is the erase's own.
  dos::EraseFile("NOTHERE.$$$");
  dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kFileNotFound);

  EXPECT_EQ(test_support::ReadFile("Bbs/users.bbs"), "old");
  EXPECT_EQ(test_support::ReadFile("MARNO.$$$"), "new");
}

// Another process watching the userfile must find a whole file under its
// name at every instant, old or new, never none and never a part.
TEST_F(DosReplace, TheTargetIsNeverMissingOrPartial) {
  // Each text is one letter repeated, so a mixture of the two, a shortened file and an empty one
  // all differ from both.
  const std::string oldText(4096, 'o');
  const std::string newText(4096, 'n');
  test_support::WriteFile("Bbs/users.bbs", oldText);
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::atomic<int> partial{0};
  std::atomic<int> looks{0};
  std::thread watcher([&] {
    // The second condition makes the watcher look at least once, even if all 200 replaces are over
    // before the thread gets going.
    while (!done.load() || looks.load() == 0) {
      // Opens the file by name afresh on each look, since a stream kept open would go on showing
      // the file it first found.
      std::ifstream in("Bbs/users.bbs", std::ios::binary);
      if (!in) {
        ++missing;
      } else {
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string seen = bytes.str();
        if (seen != oldText && seen != newText) ++partial;
      }
      ++looks;
    }
  });
  for (int i = 0; i < 200; ++i) {
    // Even passes put in the new text and odd ones the old, so the contents change with each
    // replace.
    test_support::WriteFile("MARNO.$$$", i % 2 == 0 ? newText : oldText);
    dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
    ASSERT_EQ(dos::TakeFileError(), 0);
  }
  // The watcher ends only when this is set, so it must come before the join.
  done = true;
  watcher.join();
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(partial.load(), 0);
}

TEST_F(DosReplace, AcrossFileSystemsTheWorkFileIsCopiedBesideTheTarget) {
  struct stat here, shm;
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // The work file lies outside the test's directory, so its name is built from that directory's
  // name to keep it apart from others.
  const fs::path work =
      fs::path("/dev/shm") / (directory_.filename().string() + ".$$$");
  test_support::WriteFile(work, "copied records");
  test_support::WriteFile("Bbs/users.bbs", "old");
  chmod("Bbs/users.bbs", 0604);

  std::string workName = "C:" + work.string();
  for (char& c : workName) {
    if (c == '/') c = '\\';
  }
  dos::ReplaceFile(workName, "BBS\\USERS.BBS");
  EXPECT_EQ(dos::TakeFileError(), 0);
  // Noted before the clean-up, which removes the file in any case and would otherwise hide one
  // left behind.
  const bool workLeft = fs::exists(work);
  fs::remove(work);

  EXPECT_FALSE(workLeft);
  EXPECT_EQ(test_support::ReadFile("Bbs/users.bbs"), "copied records");
  EXPECT_EQ(Stat("Bbs/users.bbs").st_mode & 07777, 0604u);
  // Nothing but the target is left in its directory.
  int entries = 0;
  // A copy made beside the target on the way must have been renamed over it, not left as a second
  // entry.
  for (const auto& entry : fs::directory_iterator("Bbs")) {
    EXPECT_EQ(entry.path().filename(), "users.bbs");
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// The copy beside the target takes the work file's name; a work file of the
// target's own name would have the copy truncate the target itself.
TEST_F(DosReplace, AcrossFileSystemsAWorkFileOfTheTargetsNameIsRefused) {
  struct stat here, shm;
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const fs::path elsewhere =
      fs::path("/dev/shm") / (directory_.filename().string() + ".d");
  fs::create_directory(elsewhere);
  test_support::WriteFile(elsewhere / "users.bbs", "new");
  test_support::WriteFile("Bbs/users.bbs", "old");
  std::string workName = "C:" + (elsewhere / "USERS.BBS").string();
  for (char& c : workName) {
    if (c == '/') c = '\\';
  }
  dos::ReplaceFile(workName, "BBS\\USERS.BBS");
  // The results are gathered before the directory is removed, so the expectations below cannot
  // leave it behind in /dev/shm.
  const uint16_t failure = dos::TakeFileError();
  const std::string work = test_support::ReadFile(elsewhere / "users.bbs");
  fs::remove_all(elsewhere);

  EXPECT_EQ(failure, dos::error::kAccessDenied);
  EXPECT_EQ(test_support::ReadFile("Bbs/users.bbs"), "old");
  EXPECT_EQ(work, "new");
}

uint16_t faultLine;
void ReplaceWithoutWorkFile() {
  // As the line is counted from here, the checked call must stay on the very next line.
  faultLine = __LINE__ + 1;
  checked::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
}

TEST_F(DosReplace, CheckedReplaceFaults) {
  const machine::ProgramEnd end = machine::RunProgram(ReplaceWithoutWorkFile);
  EXPECT_TRUE(end.faulted);
  EXPECT_EQ(end.faultNumber, dos::error::kFileNotFound);
  EXPECT_EQ(end.faultLocation, faultLine);
}

TEST_F(DosReplace, BackEndFaultLeavesTheTarget) {
  test_support::WriteFile("Bbs/users.bbs", "old");
  test_support::WriteFile("MARNO.$$$", "new");
  // The fault strikes at the replace itself, and both files must come through it unchanged, so
  // that the caller can try again.
  machine::FailNext(machine::Operation::kReplace, dos::error::kDeviceFault);
  dos::ReplaceFile("MARNO.$$$", "BBS\\USERS.BBS");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kDeviceFault);
  EXPECT_EQ(test_support::ReadFile("Bbs/users.bbs"), "old");
  EXPECT_EQ(test_support::ReadFile("MARNO.$$$"), "new");
}

}  // namespace

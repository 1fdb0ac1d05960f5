// The file utilities on the real file system of a temporary directory, with
// failures injected by the test machine.
#include "files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "platform/testing/backend.h"
#include "tests/support/temp_directory.h"

namespace {

namespace pt = platform::testing;
namespace dos = platform::dos;
using test_support::Bytes;

// Checks the file utilities by their answers and, for those that reach the disk, by what they
// leave there and by the file error still pending afterwards. A test lays out real files with host
// calls, may arm a fault on the test machine, then runs the utility on DOS-style names. The
// pending error outlives the call that set it: PendingFileError only looks at it, while
// TakeFileError also clears it, so a case that expects a failure has to take it before the next
// case runs. Loops over faults call ClearFaults before arming, which keeps one case's fault out of
// the next.
class FilesTest : public test_support::TempDirectoryTest {
 protected:
  // Leaves a pending file error from an open that nobody took.
  static void LeavePendingError() {
    dos::File file;
    dos::OpenFile(file, "NOSUCH.FIL", 128);
    // Looking at the error does not clear it, so it is still pending when the caller goes on. A
    // failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_EQ(dos::PendingFileError(), platform::dos::error::kFileNotFound);
  }
  // Turns an absolute host path into its DOS form, so /tmp/a/Sub becomes C:\tmp\a\Sub. The root of
  // drive C: is thus the host's root directory.
  std::string DosName(const std::filesystem::path& host) {
    std::string name = "C:" + host.string();
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    return name;
  }
};

TEST_F(FilesTest, FileExistsOpensForReadingAndWriting) {
  WriteFile("plain.txt", {1, 2, 3});
  WriteFile("locked.txt", {1});
  // Without write permission the open for reading and writing is refused, so this file has to
  // count as missing although it is on the disk.
  chmod("locked.txt", 0444);
  std::filesystem::create_directory("folder");
  const std::string long79(79, 'L');
  WriteFile(long79, {});

  struct Case {
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {"PLAIN.TXT", true},    {"plain.txt", true}, {"MISSING.TXT", false},
      {"LOCKED.TXT", false},  {"FOLDER", false},   {"NODIR\\PLAIN.TXT", false},
      {long79 + "XYZ", true},  // cut to the first 79 characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(files::FileExists(c.name), c.exists);
    // A "no" comes from a failed open, whose error must be taken inside the call; otherwise it
    // would spoil the next file operation.
    EXPECT_EQ(dos::PendingFileError(), 0);
  }
}

TEST_F(FilesTest, FileExistsManyTimesGivesEveryHandleBack) {
  WriteFile("PLAIN.TXT", {1});
  // The count before and after shows a handle that was opened but not closed, even if the process
  // limit is too high for 3000 lost handles to make an open fail.
  const int before = OpenDescriptors();
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(files::FileExists("PLAIN.TXT")) << i;
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FilesTest, FileExistsTakesAnEarlierPendingError) {
  WriteFile("PLAIN.TXT", {1});
  LeavePendingError();
  // The file is there, yet the old error turns the answer to false. The same call takes that
  // error, which is why the second call below finds the file.
  EXPECT_FALSE(files::FileExists("PLAIN.TXT"));
  EXPECT_EQ(dos::PendingFileError(), 0);
  EXPECT_TRUE(files::FileExists("PLAIN.TXT"));
}

TEST_F(FilesTest, FileExistsLeavesNoErrorFromAFailedClose) {
  WriteFile("PLAIN.TXT", {1});
  // The answer is settled by the open, so a failing close neither changes it nor stays pending.
  // EraseIfExists differs: there a failed close is left for the caller.
  pt::FailNext(pt::Operation::kClose, dos::error::kDeviceFault);
  EXPECT_TRUE(files::FileExists("PLAIN.TXT"));
  EXPECT_EQ(dos::PendingFileError(), 0);
}

TEST_F(FilesTest, EraseIfExists) {
  WriteFile("GONE.TXT", {1, 2});
  WriteFile("KEPT.TXT", {1});
  chmod("KEPT.TXT", 0444);

  files::EraseIfExists("gone.txt");
  EXPECT_FALSE(Exists("GONE.TXT"));
  EXPECT_EQ(dos::PendingFileError(), 0);

  files::EraseIfExists("MISSING.TXT");
  EXPECT_EQ(dos::PendingFileError(), 0);

  // A read-only file cannot be opened, so it is not there to erase.
  files::EraseIfExists("KEPT.TXT");
  EXPECT_TRUE(Exists("KEPT.TXT"));
  EXPECT_EQ(dos::PendingFileError(), 0);
}

// In both cases the file survives. A failed close already keeps the erase from happening, and the
// caller learns of either failure only from the pending error, as the function returns nothing.
TEST_F(FilesTest, EraseIfExistsLeavesCloseAndDeleteFailuresPending) {
  struct Case {
    const char* name;
    pt::Operation failing;
  };
  const Case cases[] = {{"close", pt::Operation::kClose},
                        {"delete", pt::Operation::kErase}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("VICTIM.TXT", {1});
    pt::ClearFaults();
    pt::FailNext(c.failing, 5);
    files::EraseIfExists("VICTIM.TXT");
    EXPECT_TRUE(Exists("VICTIM.TXT"));
    // Taking the error also clears it; left pending, it would make the existence test of the next
    // case fail before its own fault was reached.
    EXPECT_EQ(dos::TakeFileError(), 5);
  }
}

TEST_F(FilesTest, DirectoryExistsForms) {
  std::filesystem::create_directory("Sub");
  WriteFile("FILE.TXT", {1});
  const std::filesystem::path here = std::filesystem::current_path();
  struct Case {
    std::string path;
    bool exists;
  };
  // A trailing backslash makes no difference, a plain file is not a directory, and an empty path
  // or a bare drive C: counts as existing. Names match without regard to case, as SUB finds Sub.
  const Case cases[] = {
      {"SUB", true},
      {"sub\\", true},
      {"NOPE", false},
      {"NOPE\\", false},
      {"FILE.TXT", false},
      {"", true},
      {"\\", true},
      {"C:\\", true},
      {"C:", true},
      {"D:\\", false},
      {"D:", false},
      {DosName(here / "Sub") + "\\", true},
      {DosName(here / "Missing"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::DirectoryExists(c.path), c.exists);
    // The test works by changing into the directory, so each answer, yes or no, must be followed
    // by a return to where the caller was.
    EXPECT_EQ(std::filesystem::current_path(), here);
    EXPECT_EQ(dos::PendingFileError(), 0);
  }
}

TEST_F(FilesTest, DirectoryExistsComesBackToALongCurrentDirectory) {
  std::filesystem::path deep = std::filesystem::current_path();
  // Each level adds 31 characters with its slash, 186 for the six, so the way back cannot be kept
  // in a string of 79 characters. The ASSERT below guards that premise.
  for (int i = 0; i < 6; ++i)
    deep /= "a-rather-long-directory-name-" + std::to_string(i);
  std::filesystem::create_directories(deep / "INNER");
  std::filesystem::current_path(deep);
  ASSERT_GT(DosName(deep).size(), 79u);

  for (const char* path : {"INNER", "C:\\", "\\", "MISSING", "D:\\"}) {
    SCOPED_TRACE(path);
    // The answer is ignored here, as only the return matters: after a success, after a move to the
    // root and after a failed change.
    files::DirectoryExists(path);
    EXPECT_EQ(std::filesystem::current_path(), deep);
    EXPECT_EQ(dos::PendingFileError(), 0);
  }
  EXPECT_TRUE(files::DirectoryExists("INNER"));
}

TEST_F(FilesTest, DirectoryExistsPendingErrors) {
  std::filesystem::create_directory("SUB");
  // The way back fails: the answer stands, the failure stays pending.
  pt::FailAt({pt::Operation::kChangeDirectory, "", 2}, 3);
  EXPECT_TRUE(files::DirectoryExists("SUB"));
  EXPECT_EQ(dos::TakeFileError(), 3);

  // A failure left from before counts as a failure of the test, and is taken.
  pt::ClearFaults();
  // With the way back failing, the process can still be inside SUB, where the next lookup of SUB
  // would fail for the wrong reason.
  std::filesystem::current_path(directory_);
  LeavePendingError();
  EXPECT_FALSE(files::DirectoryExists("SUB"));
  EXPECT_EQ(dos::PendingFileError(), 0);
  EXPECT_EQ(std::filesystem::current_path(), directory_);
}

TEST_F(FilesTest, CopyFileCopiesInBlocksOf2048) {
  struct Case {
    size_t size;
    // open, create, read and write per block, the copy's permissions and
    // its commit, 2 closes
    uint32_t operations;
  };
  // Six operations are fixed, and each round adds a read and a write, including the last round
  // that finds the end. So 0 bytes give 6 + 2 = 8, and 5000 bytes give blocks of 2048, 2048 and
  // 904 plus the end round, 6 + 4 * 2 = 14.
  const Case cases[] = {{0, 8}, {1, 10}, {2048, 10}, {2049, 12}, {5000, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes source = Pattern(c.size);
    WriteFile("SOURCE.DAT", source);
    WriteFile("TARGET.DAT", Pattern(9000));  // emptied by the create
    // The totals below are exact for one copy, so the operation count has to start again for each
    // case.
    pt::ClearFaults();
    const int before = OpenDescriptors();
    EXPECT_EQ(files::CopyFile("SOURCE.DAT", "TARGET.DAT"), 0);
    EXPECT_EQ(ReadFile("TARGET.DAT"), source);
    EXPECT_EQ(pt::OperationCount(), c.operations);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(dos::PendingFileError(), 0);
  }
}

TEST_F(FilesTest, CopyFileComparesNamesInFull) {
  const std::string first255(255, 'N');
  struct Case {
    std::string source, destination;
    uint8_t code;
  };
  // The second pair differs only in character 256, beyond the 255 that are compared, and so gets
  // code 1 like a file copied onto itself. Code 1 is given before any operation, since creating
  // the target would empty the source.
  const Case cases[] = {
      {"A.DAT", "A.DAT", 1},
      {first255 + "1", first255 + "2", 1},  // equal as far as names go
      {"A.DAT", "B.DAT", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination.substr(0, 10));
    WriteFile("A.DAT", {1, 2, 3});
    // Each round removes the copy, so the successful case must stay last for the check after the
    // loop to find B.DAT.
    std::filesystem::remove("B.DAT");
    pt::ClearFaults();
    EXPECT_EQ(files::CopyFile(c.source, c.destination), c.code);
    if (c.code == 1) {
      EXPECT_EQ(pt::OperationCount(), 0u);
    }
    EXPECT_EQ(ReadFile("A.DAT"), (Bytes{1, 2, 3}));
  }
  EXPECT_EQ(ReadFile("B.DAT"), (Bytes{1, 2, 3}));
}

TEST_F(FilesTest, CopyFileFailureCodes) {
  WriteFile("LOCKED.DAT", {1});
  chmod("LOCKED.DAT", 0444);
  WriteFile("SOURCE.DAT", Pattern(5000));
  const int before = OpenDescriptors();

  // Code 2 means the source could not be opened, which includes a read-only one. It is found
  // before the create, so no empty target is left behind.
  EXPECT_EQ(files::CopyFile("MISSING.DAT", "OUT.DAT"), 2);
  EXPECT_FALSE(Exists("OUT.DAT"));
  EXPECT_EQ(files::CopyFile("LOCKED.DAT", "OUT.DAT"), 2);
  EXPECT_FALSE(Exists("OUT.DAT"));
  // Code 3 means the target could not be created, here for a missing directory and then for a
  // read-only file.
  EXPECT_EQ(files::CopyFile("SOURCE.DAT", "NODIR\\OUT.DAT"), 3);
  EXPECT_EQ(files::CopyFile("SOURCE.DAT", "LOCKED.DAT"), 3);
  EXPECT_EQ(dos::PendingFileError(), 0);
  EXPECT_EQ(OpenDescriptors(), before);

  // The second write of the copy stops halfway: a full disk.
  pt::ClearFaults();
  pt::ShortWriteAt({pt::Operation::kWrite, "OUT.DAT", 2});
  EXPECT_EQ(files::CopyFile("SOURCE.DAT", "OUT.DAT"), 4);
  // The first block of 2048 is whole and the second stops at 1024. The partial copy stays on the
  // disk; code 4 does not remove it.
  EXPECT_EQ(ReadFile("OUT.DAT").size(), 2048u + 1024u);
  EXPECT_EQ(dos::PendingFileError(), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FilesTest, CopyFileLeavesSystemFailuresPending) {
  WriteFile("SOURCE.DAT", Pattern(5000));
  const int before = OpenDescriptors();
  struct Case {
    const char* name;
    pt::Aim failing;  // a read and a write per block of 2048
    uint8_t code;
    size_t copied;
  };
  using O = pt::Operation;
  // Code 0 alone does not prove a full copy: the failed second read gives 0 with only 2048 of 5000
  // bytes written. A caller has to look at the pending error as well.
  const Case cases[] = {
      {"a failed read ends the copy like the end of the file",
       {O::kRead, "SOURCE.DAT", 2},
       0,
       2048},
      {"a failed write counts as nothing written",
       {O::kWrite, "OUT.DAT", 1},
       4,
       0},
      {"the copy's permissions", {O::kSetAccess, "OUT.DAT", 1}, 0, 5000},
      {"the commit", {O::kCommit, "OUT.DAT", 1}, 0, 5000},
      {"the final close", {O::kClose, "OUT.DAT", 1}, 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pt::ClearFaults();
    pt::FailAt(c.failing, 162);
    EXPECT_EQ(files::CopyFile("SOURCE.DAT", "OUT.DAT"), c.code);
    EXPECT_EQ(dos::TakeFileError(), 162);
    EXPECT_EQ(ReadFile("OUT.DAT").size(), c.copied);
    // Both files must be closed on every one of these paths, also when the failing operation is
    // the close itself.
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST_F(FilesTest, AddBackslash) {
  struct Case {
    std::string path, result;
  };
  const std::string s78(78, 'd');
  // A slash of either kind at the end counts as present, but the one added is a backslash, even
  // after /SRV/BBS. The result holds at most 79 characters, so a path of 78 just has room for it.
  const Case cases[] = {
      {"C:\\QZ\\MSGBASE", "C:\\QZ\\MSGBASE\\"},
      {"C:\\QZ\\MSGBASE\\", "C:\\QZ\\MSGBASE\\"},
      {"", "\\"},
      {"\\", "\\"},
      {"/SRV/BBS/", "/SRV/BBS/"},
      {"C:/", "C:/"},
      {"/SRV/BBS", "/SRV/BBS\\"},
      {s78, s78 + "\\"},
      {s78 + "x", s78 + "x"},        // 79 characters: no room
      {s78 + "\\tail", s78 + "\\"},  // cut to 79 first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(formats::View(files::AddBackslash(c.path)), c.result);
  }
}

}  // namespace

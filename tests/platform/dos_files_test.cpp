// The DOS file services on the host: names, errors, records, directories.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dos.h"
#include "platform/runtime.h"
#include "platform/testing/backend.h"
#include "tests/support/temp_directory.h"

namespace {

namespace dos = platform::dos;
namespace checked = platform::checked;
namespace machine = platform::testing;
namespace fs = std::filesystem;

// Turns a host path into the name a program would give: "/tmp/x" becomes "C:\tmp\x". A host path
// that starts with a slash comes out rooted on the drive; a relative one, "a/b", comes out as the
// drive-relative "C:a\b".
std::string ToDos(const fs::path& host) {
  std::string name = "C:" + host.string();
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

// Shifts ASCII letters only, so digits, separators and the drive colon pass through: "C:\tmp\a1"
// becomes "C:\TMP\A1". The tests use it to put a whole path in a case that the host's own names do
// not have.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return text;
}

// Each test runs in a fresh directory that is its current directory.
class DosFiles : public test_support::TempDirectoryTest {
 protected:
  // Opens a file as the programs do and gives the error it left.
  uint16_t OpenError(const std::string& name, std::string* content = nullptr) {
    // The record size of 1 makes the counts of ReadBlock plain bytes, so a file of up to 256 bytes
    // comes back whole in one call.
    dos::File file;
    dos::OpenFile(file, name, 1);
    // Taking the error also clears it. An error left pending would stop the read below and spoil
    // the next name tried in the same test.
    const uint16_t error = dos::TakeFileError();
    if (error == 0) {
      EXPECT_GE(file.handle, 0);
      if (content != nullptr) {
        char buffer[256];
        const uint16_t got = dos::ReadBlock(file, buffer, sizeof buffer);
        content->assign(buffer, got);
      }
      dos::CloseFile(file);
      EXPECT_EQ(dos::TakeFileError(), 0);
    } else {
      // A failed open must leave -1 in the handle, so that the caller has nothing to close.
      EXPECT_EQ(file.handle, -1);
    }
    return error;
  }
};

TEST_F(DosFiles, NamesResolveAsDosNames) {
  fs::create_directories("bbs/Sub");
  test_support::WriteFile("bbs/Users.bbs", "users");
  test_support::WriteFile("bbs/Frozen.bbs", "frozen");
  chmod("bbs/Frozen.bbs", 0444);  // read-only for root as well
  struct Case {
    std::string name;
    uint16_t error;
  };
  // The error depends on where the name stops resolving. A missing last part is kFileNotFound. A
  // missing or non-directory part before it, an empty part between two separators, or a separator
  // at the end is kPathNotFound. A directory or a read-only file that does exist is kAccessDenied,
  // and a drive other than C is kInvalidDrive before the rest matters.
  const std::vector<Case> cases = {
      {"BBS\\USERS.BBS", 0},
      {"bbs/Users.bbs", 0},
      {"BbS/sUb\\..\\users.BBS", 0},
      {".\\BBS\\USERS.BBS", 0},
      {"C:BBS\\USERS.BBS", 0},
      {Upper(ToDos(directory_ / "bbs/users.bbs")), 0},
      {"BBS\\MISSING.BBS", dos::error::kFileNotFound},
      {"NOWHERE\\USERS.BBS", dos::error::kPathNotFound},
      {"BBS\\USERS.BBS\\X", dos::error::kPathNotFound},
      {"BBS\\\\USERS.BBS", dos::error::kPathNotFound},
      {"BBS\\", dos::error::kPathNotFound},
      {"BBS", dos::error::kAccessDenied},
      {"BBS\\SUB", dos::error::kAccessDenied},
      {"BBS\\FROZEN.BBS", dos::error::kAccessDenied},
      {"D:\\BBS\\USERS.BBS", dos::error::kInvalidDrive},
      {"a:USERS.BBS", dos::error::kInvalidDrive},
  };
  for (const Case& c : cases) {
    std::string content;
    EXPECT_EQ(OpenError(c.name, &content), c.error) << c.name;
    if (c.error == 0) {
      // The content shows that the name led to Users.bbs and not just to some file that opens;
      // Frozen.bbs holds other text.
      EXPECT_EQ(content, "users") << c.name;
    }
  }
}

// The three names differ only in case, so each of them matches all three entries when case is
// ignored. The contents tell which entry was opened. This needs a host file system that keeps case
// apart; elsewhere the three writes would land in one file.
TEST_F(DosFiles, ExactSpellingWinsOverOtherCase) {
  test_support::WriteFile("Data.dat", "mixed");
  test_support::WriteFile("DATA.DAT", "upper");
  test_support::WriteFile("data.dat", "lower");
  for (const auto& [name, content] :
       std::vector<std::pair<std::string, std::string>>{
           {"Data.dat", "mixed"},
           {"DATA.DAT", "upper"},
           {"data.dat", "lower"}}) {
    std::string got;
    ASSERT_EQ(OpenError(name, &got), 0) << name;
    EXPECT_EQ(got, content) << name;
  }
}

TEST_F(DosFiles, CreateTakesTheNameGivenOrTheEntryThatMatches) {
  test_support::WriteFile("old.dat", "old contents");
  dos::File file;
  // An entry that matches in another case is emptied and keeps its spelling, so no second file
  // OLD.DAT may appear beside old.dat.
  dos::CreateFile(file, "OLD.DAT", 1);
  ASSERT_EQ(dos::TakeFileError(), 0);
  dos::CloseFile(file);
  // Nothing matches this name, so the new entry takes the spelling given, capitals and small
  // letters alike.
  dos::CreateFile(file, "New.Dat", 1);
  ASSERT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(dos::WriteBlock(file, "abc", 3), 3);
  dos::CloseFile(file);
  EXPECT_EQ(dos::TakeFileError(), 0);

  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(".")) {
    entries.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order, so the names are sorted before they are compared.
  // Capitals sort before small letters, which puts New.Dat first.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"New.Dat", "old.dat"}));
  EXPECT_EQ(fs::file_size("old.dat"), 0u);
  EXPECT_EQ(test_support::ReadFile("New.Dat"), "abc");
}

TEST_F(DosFiles, CreateRefusesReadOnlyFilesDirectoriesAndMissingDirectories) {
  test_support::WriteFile("FROZEN.DAT", "keep");
  chmod("FROZEN.DAT", 0444);
  fs::create_directory("DIR");
  // Creating would empty an existing file, so a read-only one is refused just as a directory is.
  // For a new name, the directory it goes into must already exist.
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"FROZEN.DAT", dos::error::kAccessDenied},
      {"DIR", dos::error::kAccessDenied},
      {"MISSING\\NEW.DAT", dos::error::kPathNotFound},
      {"E:NEW.DAT", dos::error::kInvalidDrive},
  };
  for (const auto& [name, expected] : cases) {
    dos::File file;
    dos::CreateFile(file, name, 1);
    EXPECT_EQ(dos::TakeFileError(), expected) << name;
    EXPECT_EQ(file.handle, -1) << name;
  }
  // The refusal has to come before the file is truncated; an error reported afterwards would still
  // have lost the contents.
  EXPECT_EQ(test_support::ReadFile("FROZEN.DAT"), "keep");
}

// With a record size of 4, WriteRecord and ReadRecord move four bytes at a time, and seeks and
// sizes count records instead of bytes.
TEST_F(DosFiles, RecordsReadWriteSeekAndSize) {
  dos::File file;
  dos::CreateFile(file, "RECORDS.DAT", 4);
  for (const char* record : {"aaaa", "bbbb", "cccc"}) {
    dos::WriteRecord(file, record);
  }
  EXPECT_EQ(dos::FileSizeRecords(file), 3);
  // Records are numbered from 0, so record 1 starts at byte 4 and is "bbbb".
  dos::SeekRecord(file, 1);
  char record[4];
  dos::ReadRecord(file, record);
  EXPECT_EQ(std::string(record, 4), "bbbb");
  // The read moved the position on to record 2. Without this second seek the write would replace
  // "cccc".
  dos::SeekRecord(file, 1);
  dos::WriteRecord(file, "BBBB");
  // One check covers all the calls above, because the first error stays pending until it is taken.
  ASSERT_EQ(dos::TakeFileError(), 0);
  dos::CloseFile(file);
  EXPECT_EQ(test_support::ReadFile("RECORDS.DAT"), "aaaaBBBBcccc");

  // A partial record at the end is not counted, and reading it is short.
  std::ofstream("RECORDS.DAT", std::ios::app) << "dd";
  // The file is now 14 bytes long: three records of 4 and two bytes over, so the size is 14 / 4 =
  // 3.
  dos::OpenFile(file, "records.dat", 4);
  EXPECT_EQ(dos::FileSizeRecords(file), 3);
  char block[4 * 8];
  // Eight records are asked for and the three whole ones are counted. A short block is not an
  // error; the caller has to look at the count.
  EXPECT_EQ(dos::ReadBlock(file, block, 8), 3);
  EXPECT_EQ(dos::TakeFileError(), 0);
  // Record 3 starts at byte 12, where only "dd" is left. Unlike ReadBlock, ReadRecord reports a
  // record it cannot fill.
  dos::SeekRecord(file, 3);
  dos::ReadRecord(file, record);
  EXPECT_EQ(dos::TakeFileError(), dos::error::kReadPastEnd);
  dos::CloseFile(file);
  EXPECT_EQ(dos::TakeFileError(), 0);
}

// Records of a file larger than what the layer reads ahead at once, with a
// partial record at the end.
constexpr uint16_t kBigRecord = 1000;
// With the 300 bytes that BigFile adds, the file is 150 * 1000 + 300 = 150300 bytes long.
constexpr int kBigRecords = 150;

// Makes each record recognisable by a tag and four digits at its start. For k = 7, 10007 without
// its first digit is "0007", so the record is "r0007" followed by 995 times 'H'. The replaced text
// is five characters long only for k from 0 to 9999; outside that range the record would no longer
// be kBigRecord bytes.
std::string BigRecord(int k, char tag = 'r') {
  std::string record(kBigRecord, char('A' + k % 26));
  record.replace(0, 5, tag + std::to_string(10000 + k).substr(1));
  return record;
}

// The 300 bytes at the end are less than a record, so record 150 exists only in part.
std::string BigFile() {
  std::string bytes;
  for (int k = 0; k < kBigRecords; ++k) bytes += BigRecord(k);
  return bytes + std::string(300, 't');
}

TEST_F(DosFiles, ReadsGiveTheFileByteForByteInAnyOrder) {
  const std::string bytes = BigFile();
  test_support::WriteFile("DATA.DAT", bytes);
  dos::File file;
  dos::OpenFile(file, "DATA.DAT", kBigRecord);
  char record[kBigRecord];
  // The first pass goes straight through without seeking, so the position has to advance by
  // exactly one record for each read.
  for (int k = 0; k < kBigRecords; ++k) {
    dos::ReadRecord(file, record);
    ASSERT_EQ(std::string(record, kBigRecord), BigRecord(k)) << k;
  }
  ASSERT_EQ(dos::TakeFileError(), 0);
  dos::ReadRecord(file, record);  // the partial record
  // The error must be taken here, or it would stop the seeks and reads that follow.
  EXPECT_EQ(dos::TakeFileError(), dos::error::kReadPastEnd);
  // The order mixes the last record, jumps back, neighbours and the first record, so a read served
  // from bytes already held must notice when they are not the ones wanted. Record 65 covers bytes
  // 65000 to 65999 and so lies across the 65536 boundary.
  for (int k : {149, 3, 77, 78, 0, 148, 64, 65, 66}) {
    dos::SeekRecord(file, uint32_t(k));
    dos::ReadRecord(file, record);
    EXPECT_EQ(std::string(record, kBigRecord), BigRecord(k)) << k;
  }
  EXPECT_EQ(dos::TakeFileError(), 0);
  dos::CloseFile(file);

  // Blocks of bytes, as a copy reads them.
  dos::OpenFile(file, "DATA.DAT", 1);
  std::string copied;
  char block[2048];
  // The count starts at 1 only to enter the loop. The second condition ends it if the reads run
  // past the file's length without ever giving 0, so that such an error fails the comparison
  // instead of looping forever. Normally there are 73 full blocks, one of 796 bytes, and then 0.
  for (uint16_t got = 1; got != 0 && copied.size() <= bytes.size();) {
    got = dos::ReadBlock(file, block, sizeof block);
    copied.append(block, got);
  }
  EXPECT_EQ(copied, bytes);
  dos::CloseFile(file);
  EXPECT_EQ(dos::TakeFileError(), 0);
}

TEST_F(DosFiles, ReadsSeeEveryWriteMadeSinceTheyReadAhead) {
  test_support::WriteFile("DATA.DAT", BigFile());
  dos::File reader;
  dos::File writer;
  dos::OpenFile(reader, "DATA.DAT", kBigRecord);
  // The other spelling resolves to the same file, so the two handles share its bytes but not a
  // position.
  dos::OpenFile(writer, "data.dat", kBigRecord);
  char record[kBigRecord];
  // Seeks from the start of the file each time, so the result does not depend on earlier reads.
  // Errors are left pending for the checks further down.
  const auto readBack = [&](uint32_t k) {
    dos::SeekRecord(reader, k);
    dos::ReadRecord(reader, record);
    return std::string(record, kBigRecord);
  };
  // This read comes before the writes on purpose: it gives the layer the chance to hold records 1
  // to 3 in their old state.
  dos::ReadRecord(reader, record);
  // Through the reader's own handle, and through another handle of the file.
  dos::SeekRecord(reader, 1);
  dos::WriteRecord(reader, BigRecord(1, 'w').data());
  // Old and new contents differ in the tag alone, "r0001" against "w0001", so a stale read shows
  // at the first byte.
  EXPECT_EQ(readBack(1), BigRecord(1, 'w'));
  dos::SeekRecord(writer, 2);
  dos::WriteRecord(writer, BigRecord(2, 'w').data());
  EXPECT_EQ(readBack(2), BigRecord(2, 'w'));
  // The neighbour was not written and must still read as it was made.
  EXPECT_EQ(readBack(3), BigRecord(3));
  ASSERT_EQ(dos::TakeFileError(), 0);
  // A new file made under its name, one record long: the handles open
  // before keep the file they opened, and a new open finds the new one.
  dos::File created;
  dos::CreateFile(created, "DATA.DAT", kBigRecord);
  dos::WriteRecord(created, BigRecord(0, 'c').data());
  // The new file's record 0 is tagged 'c'. Reading 'r' shows that the old handle still sees the
  // old file, and record 2 below does not exist in the new one at all.
  EXPECT_EQ(readBack(0), BigRecord(0));
  EXPECT_EQ(readBack(2), BigRecord(2, 'w'));
  dos::File fresh;
  dos::OpenFile(fresh, "DATA.DAT", kBigRecord);
  dos::ReadRecord(fresh, record);
  EXPECT_EQ(std::string(record, kBigRecord), BigRecord(0, 'c'));
  ASSERT_EQ(dos::TakeFileError(), 0);
  // The new file is one record long, so a second read finds the end. Old records showing up here
  // would mean that data had been carried over from the former file.
  dos::ReadRecord(fresh, record);
  EXPECT_EQ(dos::TakeFileError(), dos::error::kReadPastEnd);
  for (dos::File* file : {&reader, &writer, &created, &fresh}) {
    dos::CloseFile(*file);
  }
  EXPECT_EQ(dos::TakeFileError(), 0);
}

TEST_F(DosFiles, FullDiskIsAShortWrite) {
  // Linux answers writes to this device with "no space left", which gives a full disk without
  // filling one.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  dos::File file;
  dos::OpenFile(file, "C:\\DEV\\FULL", 8);
  ASSERT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(dos::WriteBlock(file, "12345678", 1), 0);
  EXPECT_EQ(dos::TakeFileError(), 0);  // a block write only comes back short
  // A record is written whole or not at all as far as the caller is told, so the same shortfall
  // that a block write returns as a count becomes an error here.
  dos::WriteRecord(file, "12345678");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kDiskWriteError);
  dos::CloseFile(file);
}

TEST_F(DosFiles, FileNotOpenIs103) {
  char record[128] = {};
  struct Case {
    const char* what;
    void (*use)(dos::File&, char*);
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case. Each gets
  // a File that was never opened; the size call must also return -1, as 0 would look like an empty
  // file.
  const Case cases[] = {
      {"read", [](dos::File& f, char* r) { dos::ReadRecord(f, r); }},
      {"write", [](dos::File& f, char* r) { dos::WriteRecord(f, r); }},
      {"block", [](dos::File& f, char* r) { dos::ReadBlock(f, r, 1); }},
      {"seek", [](dos::File& f, char*) { dos::SeekRecord(f, 0); }},
      {"size",
       [](dos::File& f, char*) { EXPECT_EQ(dos::FileSizeRecords(f), -1); }},
      {"close", [](dos::File& f, char*) { dos::CloseFile(f); }},
  };
  for (const Case& c : cases) {
    dos::File file;
    c.use(file, record);
    EXPECT_EQ(dos::TakeFileError(), dos::error::kFileNotOpen) << c.what;
  }
}

TEST_F(DosFiles, PendingErrorStopsLaterOperationsButNotClose) {
  test_support::WriteFile("HERE.DAT", "here");
  dos::File open;
  dos::OpenFile(open, "HERE.DAT", 1);
  // PendingFileError looks at the error without clearing it, where TakeFileError does both. The
  // test depends on the difference, as the error must stay in place for the calls below.
  ASSERT_EQ(dos::PendingFileError(), 0);
  // Kept aside because CloseFile sets the handle to -1, and the descriptor itself is to be tested
  // afterwards.
  const int fd = open.handle;

  dos::File missing;
  dos::OpenFile(missing, "GONE.DAT", 1);
  ASSERT_EQ(dos::PendingFileError(), dos::error::kFileNotFound);

  // Not carried out, and the first error stays.
  dos::File created;
  dos::CreateFile(created, "NEW.DAT", 1);
  EXPECT_EQ(created.handle, -1);
  EXPECT_FALSE(fs::exists("NEW.DAT"));
  dos::EraseFile("HERE.DAT");
  EXPECT_TRUE(fs::exists("HERE.DAT"));
  char buffer[4];
  // Skipped calls still return something: 0 records for a block and -1 for a size, though the file
  // is open and holds four bytes.
  EXPECT_EQ(dos::ReadBlock(open, buffer, 4), 0);
  EXPECT_EQ(dos::FileSizeRecords(open), -1);

  // Close still gives the handle back; its success clears nothing.
  dos::CloseFile(open);
  EXPECT_EQ(open.handle, -1);
  // fcntl fails on a descriptor that is not open, which proves that the close reached the system
  // and did not just reset the handle.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(dos::PendingFileError(), dos::error::kFileNotFound);

  EXPECT_EQ(dos::TakeFileError(), dos::error::kFileNotFound);
  // The first take cleared the error, so the second finds none and the create that was skipped
  // before now goes through.
  EXPECT_EQ(dos::TakeFileError(), 0);
  dos::CreateFile(created, "NEW.DAT", 1);
  EXPECT_EQ(dos::TakeFileError(), 0);
  dos::CloseFile(created);
  EXPECT_TRUE(fs::exists("NEW.DAT"));
}

TEST_F(DosFiles, ClosingWithAnErrorPendingLeaksNoHandles) {
  test_support::WriteFile("HERE.DAT", "here");
  // The system hands out the lowest free descriptor. If each pass gives its handle back, all
  // passes get the same number; a leak would make it climb by one each time.
  int lowest = -1;
  for (int i = 0; i < 3000; ++i) {
    dos::File file;
    dos::OpenFile(file, "HERE.DAT", 1);
    ASSERT_EQ(dos::PendingFileError(), 0);
    if (lowest < 0) lowest = file.handle;
    EXPECT_EQ(file.handle, lowest);
    // Leaves kFileNotFound pending, so the close below runs in the state that stops other
    // operations.
    dos::EraseFile("NOT.THERE");
    dos::CloseFile(file);
    ASSERT_EQ(dos::TakeFileError(), dos::error::kFileNotFound);
  }
}

TEST_F(DosFiles, BackEndFaultsAreHonoured) {
  test_support::WriteFile("HERE.DAT", "");
  dos::File file;
  // The file exists and could be opened, so the error can come only from the fault set up here.
  machine::FailNext(machine::Operation::kOpen, dos::error::kAccessDenied);
  dos::OpenFile(file, "HERE.DAT", 2);
  EXPECT_EQ(dos::TakeFileError(), dos::error::kAccessDenied);
  EXPECT_EQ(file.handle, -1);

  dos::OpenFile(file, "HERE.DAT", 2);
  ASSERT_EQ(dos::TakeFileError(), 0);
  machine::FailNext(machine::Operation::kWrite, dos::error::kDeviceFault);
  dos::WriteRecord(file, "ab");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kDeviceFault);
  // A write that fails this way moves no bytes, and the next write therefore starts at the
  // beginning of the file.
  EXPECT_EQ(fs::file_size("HERE.DAT"), 0u);

  // A short write moves half and reports success; a record write that moves
  // half a record is a failed record write.
  machine::ShortWriteAt({machine::Operation::kWrite, "HERE.DAT"});
  // The record size is 2, so four records are 8 bytes. Half of them, "abcd", arrive and count as 2
  // records.
  EXPECT_EQ(dos::WriteBlock(file, "abcdefgh", 4), 2);
  EXPECT_EQ(dos::TakeFileError(), 0);
  machine::ShortWriteAt({machine::Operation::kWrite, "HERE.DAT"});
  // Half of this two-byte record is the single byte 'i', which stays in the file after "abcd" even
  // though the write is reported as failed.
  dos::WriteRecord(file, "ij");
  EXPECT_EQ(dos::TakeFileError(), dos::error::kDiskWriteError);
  EXPECT_EQ(test_support::ReadFile("HERE.DAT"), "abcdi");

  // A failed close still closes.
  const int fd = file.handle;
  machine::FailNext(machine::Operation::kClose, dos::error::kDeviceFault);
  dos::CloseFile(file);
  EXPECT_EQ(dos::TakeFileError(), dos::error::kDeviceFault);
  // The descriptor must be gone although the close reported an error, or a caller who sees the
  // error would be left holding it.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// Runs in a child with a mount namespace of its own: a write-protected disk
// is a tmpfs mounted read-only. Gives 0, the number of the first check that
// failed, or 100 when the child may not mount.
dos::File spare;  // the handle of the operations that must fail
int WriteProtectedChecks(const fs::path& floppy) {
  // The private, recursive remount of the root keeps the mounts made here from spreading to the
  // parent's namespace. These calls need privileges that a test run may lack, which is why failing
  // them gives 100 and not a check number.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("floppy", floppy.c_str(), "tmpfs", 0, nullptr) != 0) {
    return 100;
  }
  // The files have to be made while the disk is still writable; the remount below keeps its
  // contents and only forbids changes.
  test_support::WriteFile(floppy / "USERS.BBS", "abcd");
  test_support::WriteFile(floppy / "FROZEN.BBS", "abcd");
  test_support::WriteFile(floppy / "MARNO.$$$", "new!");
  chmod((floppy / "FROZEN.BBS").c_str(), 0444);
  if (mount("floppy", floppy.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
            nullptr) != 0) {
    return 100;
  }
  // The working directory changes after the mount, so that the plain names below are looked up on
  // the mounted disk.
  if (chdir(floppy.c_str()) != 0) return 100;
  dos::File file;
  char record[4];
  int check = 0;
  dos::OpenFile(file, "USERS.BBS", 4);  // 1: opens all the same
  // The comma operator counts first and tests second, so the number returned is that of the check
  // that has just failed. A check added in between shifts the numbers of all later ones.
  if (++check, dos::TakeFileError() != 0) return check;
  dos::ReadRecord(file, record);  // 2: and reads
  if (++check, dos::TakeFileError() != 0 || std::memcmp(record, "abcd", 4))
    return check;
  // The read left the position at the end of the file; back at record 0, the write aims at the
  // existing bytes.
  dos::SeekRecord(file, 0);
  dos::WriteRecord(file, "wxyz");  // 3: but does not write
  if (++check, dos::TakeFileError() != dos::error::kWriteProtected)
    return check;
  dos::CloseFile(file);
  if (++check, dos::TakeFileError() != 0) return check;  // 4
  // Plain function pointers cannot capture, so the handle they use is at namespace scope. The last
  // case differs from the others: a read-only file on a protected disk is refused for its own
  // attribute, with kAccessDenied, while USERS.BBS opened in check 1.
  const std::pair<void (*)(), uint16_t> refused[] = {
      {[] { dos::CreateFile(spare, "NEW.BBS", 1); },  // 5
       dos::error::kWriteProtected},
      {[] { dos::CreateFile(spare, "USERS.BBS", 1); },  // 6
       dos::error::kWriteProtected},
      {[] { dos::EraseFile("USERS.BBS"); }, dos::error::kWriteProtected},  // 7
      {[] { dos::RenameFile("USERS.BBS", "OLD.BBS"); },                    // 8
       dos::error::kWriteProtected},
      {[] { dos::ReplaceFile("MARNO.$$$", "USERS.BBS"); },  // 9
       dos::error::kWriteProtected},
      {[] { dos::OpenFile(spare, "FROZEN.BBS", 1); },  // 10
       dos::error::kAccessDenied},
  };
  for (const auto& [operation, expected] : refused) {
    operation();
    if (++check, dos::TakeFileError() != expected) return check;
  }
  if (++check, test_support::ReadFile("USERS.BBS") != "abcd")
    return check;  // 11
  return 0;
}

TEST_F(DosFiles, WriteProtectedDiskOpensButRefusesWrites) {
  fs::create_directory("floppy");
  // The mount and the change of directory happen in a child process, so the tests that follow do
  // not see them.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the child on the spot, without exit handlers or the rest of the test framework, so
  // the parent alone reports a result.
  if (child == 0) _exit(WriteProtectedChecks(directory_ / "floppy"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status exists only if the child ended normally; a child killed by a signal is caught
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "may not mount a tmpfs";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check that failed";
}

uint16_t faultLine;
void OpenMissingChecked() {
  dos::File file;
  // The expected line is that of the next statement. The checked call must stay directly below
  // this one; a line put between them, even a comment, makes the comparison fail.
  faultLine = __LINE__ + 1;
  checked::OpenFile(file, "MISSING.DAT", 1);
}
// The error of the unchecked erase is still pending when the checked create is reached. The create
// is not carried out, and the fault carries the erase's error number but the create's line.
void CreateAfterUncheckedFailure() {
  dos::EraseFile("MISSING.DAT");
  dos::File file;
  faultLine = __LINE__ + 1;
  checked::CreateFile(file, "NEW.DAT", 1);
}
// With no error pending, the checked calls and the bare Check return normally, and the program
// gets as far as its own end code.
void CheckWithNothingPending() {
  dos::File file;
  checked::CreateFile(file, "NEW.DAT", 1);
  checked::CloseFile(file);
  checked::Check();
  platform::runtime::EndProgram(7);
}

TEST_F(DosFiles, CheckedOperationsFaultWithThePendingNumberAtTheCall) {
  for (void (*entry)() : {OpenMissingChecked, CreateAfterUncheckedFailure}) {
    const machine::ProgramEnd end = machine::RunProgram(entry);
    EXPECT_TRUE(end.faulted);
    EXPECT_EQ(end.faultNumber, dos::error::kFileNotFound);
    EXPECT_EQ(end.faultLocation, faultLine);
    EXPECT_EQ(dos::PendingFileError(), 0);  // taken by the fault
  }
  // Shows that the create in the second program was skipped and did not run before the fault was
  // raised.
  EXPECT_FALSE(fs::exists("NEW.DAT"));

  const machine::ProgramEnd end = machine::RunProgram(CheckWithNothingPending);
  EXPECT_FALSE(end.faulted);
  EXPECT_EQ(end.terminationCode, 7);
  EXPECT_TRUE(fs::exists("NEW.DAT"));
}

TEST_F(DosFiles, RenameFollowsDos) {
  fs::create_directory("Dest");
  test_support::WriteFile("A.DAT", "a");
  test_support::WriteFile("B.DAT", "b");
  test_support::WriteFile("Dest/taken.dat", "t");
  // The host's rename would silently replace an existing target; here it must be refused, also
  // when the target matches only in another case, as "b.dat" does B.DAT. A missing source file and
  // a missing directory on either side keep their separate errors.
  const std::vector<std::tuple<std::string, std::string, uint16_t>> cases = {
      {"A.DAT", "B.DAT", dos::error::kAccessDenied},
      {"A.DAT", "b.dat", dos::error::kAccessDenied},
      {"A.DAT", "DEST\\TAKEN.DAT", dos::error::kAccessDenied},
      {"GONE.DAT", "C.DAT", dos::error::kFileNotFound},
      {"NOWHERE\\A.DAT", "C.DAT", dos::error::kPathNotFound},
      {"A.DAT", "NOWHERE\\A.DAT", dos::error::kPathNotFound},
      {"A.DAT", "D:A.DAT", dos::error::kInvalidDrive},
  };
  for (const auto& [from, to, expected] : cases) {
    dos::RenameFile(from, to);
    EXPECT_EQ(dos::TakeFileError(), expected) << from << " -> " << to;
  }
  EXPECT_EQ(test_support::ReadFile("A.DAT"), "a");
  EXPECT_EQ(test_support::ReadFile("B.DAT"), "b");
  EXPECT_EQ(test_support::ReadFile("Dest/taken.dat"), "t");

  // The source and the directory are matched in any case, while the new last part is taken as
  // written: the file arrives as Dest/Moved.Dat.
  dos::RenameFile("a.dat", "DEST\\Moved.Dat");
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_FALSE(fs::exists("A.DAT"));
  EXPECT_EQ(test_support::ReadFile("Dest/Moved.Dat"), "a");
}

TEST_F(DosFiles, RenameAcrossFileSystemsIs17) {
  struct stat here, shm;
  // Different device numbers mean two file systems. If both directories are on the same one, the
  // rename would simply succeed and the test would show nothing.
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  test_support::WriteFile("A.DAT", "a");
  const std::string other = "C:\\DEV\\SHM\\" + directory_.filename().string();
  dos::RenameFile("A.DAT", other);
  // A plain rename does not fall back on copying, so the source stays and nothing appears under
  // the new name.
  EXPECT_EQ(dos::TakeFileError(), dos::error::kNotSameDevice);
  EXPECT_TRUE(fs::exists("A.DAT"));
  EXPECT_FALSE(fs::exists("/dev/shm/" + directory_.filename().string()));
}

TEST_F(DosFiles, EraseRemovesOnlyWhatDosWould) {
  test_support::WriteFile("Gone.dat", "");
  test_support::WriteFile("FROZEN.DAT", "");
  // On the host, the right to delete a file comes from its directory, not from its own mode. The
  // refusal for a read-only file therefore has to be made by the layer.
  chmod("FROZEN.DAT", 0444);
  fs::create_directory("DIR");
  dos::EraseFile("GONE.DAT");
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_FALSE(fs::exists("Gone.dat"));
  for (const auto& [name, expected] :
       std::vector<std::pair<std::string, uint16_t>>{
           {"GONE.DAT", dos::error::kFileNotFound},
           {"FROZEN.DAT", dos::error::kAccessDenied},
           {"DIR", dos::error::kAccessDenied},
           {"NOWHERE\\X", dos::error::kPathNotFound}}) {
    dos::EraseFile(name);
    EXPECT_EQ(dos::TakeFileError(), expected) << name;
  }
  EXPECT_TRUE(fs::exists("FROZEN.DAT"));
  EXPECT_TRUE(fs::exists("DIR"));
}

std::string CurrentDirectory() {
  // Room for 79 characters and the closing zero; a longer directory name comes back cut to that
  // length.
  char path[80];
  dos::GetCurrentDirectory(0, path);
  return path;
}

TEST_F(DosFiles, ChangeDirectoryFollowsDos) {
  fs::create_directories("Outer/inner");
  test_support::WriteFile("FILE.DAT", "");
  const std::string start = CurrentDirectory();
  EXPECT_EQ(start, ToDos(fs::current_path()));
  char onC[80];
  // Drive number 3 is C and 0 is the current drive, so both calls must give the same name.
  dos::GetCurrentDirectory(3, onC);
  EXPECT_EQ(onC, start);

  // A separator at the end is accepted for a directory, though the same ending makes a file name
  // fail to open.
  dos::ChangeDirectory("OUTER\\INNER\\");
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(fs::current_path(), directory_ / "Outer/inner");
  dos::ChangeDirectory("..\\..");
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(CurrentDirectory(), start);

  // Nothing but a drive, or nothing at all, changes nothing.
  for (const char* same : {"", "C:", "c:"}) {
    dos::ChangeDirectory(same);
    EXPECT_EQ(dos::TakeFileError(), 0) << same;
    EXPECT_EQ(fs::current_path(), directory_) << same;
  }
  // A change of directory has no kFileNotFound: a missing last part, and even an existing file,
  // give kPathNotFound. A foreign drive is refused even when it stands alone, unlike "C:" above.
  const std::vector<std::pair<std::string, uint16_t>> failures = {
      {"MISSING", dos::error::kPathNotFound},
      {"FILE.DAT", dos::error::kPathNotFound},
      {"MISSING\\INNER", dos::error::kPathNotFound},
      {"A:", dos::error::kInvalidDrive},
      {"D:\\", dos::error::kInvalidDrive},
  };
  for (const auto& [path, expected] : failures) {
    dos::ChangeDirectory(path);
    EXPECT_EQ(dos::TakeFileError(), expected) << path;
    EXPECT_EQ(fs::current_path(), directory_) << path;
  }

  // After this the relative names no longer lead to the test's files, so the way back must be the
  // full name saved at the start.
  dos::ChangeDirectory("C:\\");
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(CurrentDirectory(), "C:\\");
  dos::ChangeDirectory(start);
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(fs::current_path(), directory_);
}

TEST_F(DosFiles, LongWorkingDirectoryRoundTrip) {
  // Three parts of 60 characters make the name longer than 79 whatever the temporary directory is
  // called, and the mixed case gives the last step something to resolve.
  const fs::path deep = directory_ / std::string(60, 'a') /
                        std::string(60, 'B') / std::string(60, 'c');
  fs::create_directories(deep);
  fs::current_path(deep);
  const std::string full = ToDos(deep);
  ASSERT_GT(full.size(), 79u);

  const std::string cut = CurrentDirectory();
  EXPECT_EQ(cut, full.substr(0, 79));

  // The way the directory test goes there and back.
  dos::ChangeDirectory("C:\\");
  ASSERT_EQ(dos::TakeFileError(), 0);
  // The cut name usually ends in the middle of a part and so matches no entry by itself. It must
  // still lead back to the directory it was given out for.
  dos::ChangeDirectory(cut);
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(fs::current_path(), deep);

  // Given in full, the long name resolves as any other.
  dos::ChangeDirectory(directory_.string());
  dos::ChangeDirectory(Upper(full));
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(fs::current_path(), deep);
}

TEST_F(DosFiles, SetDateValidatesAndAnswersTheMultitaskerCheck) {
  struct Case {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t answer;
  };
  // The cases sit on both sides of each limit: years 1980 to 2099, months from 1 to 12, and days
  // up to the length of the month, with 29 February valid in 2024 and 2000 but not in 2023. The
  // last case is year 17477, month 83, day 81, which is simply an invalid date as long as Desqview
  // is off.
  const Case cases[] = {
      {2024, 2, 29, 0},   {2023, 2, 29, 0xFF},  {2000, 2, 29, 0},
      {1980, 1, 1, 0},    {1979, 12, 31, 0xFF}, {2099, 12, 31, 0},
      {2100, 1, 1, 0xFF}, {2024, 4, 31, 0xFF},  {2024, 13, 1, 0xFF},
      {2024, 0, 1, 0xFF}, {2024, 1, 0, 0xFF},   {0x4445, 'S', 'Q', 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::SetDate(c.year, c.month, c.day), c.answer)
        << c.year << "-" << int(c.month) << "-" << int(c.day);
  }
  // With Desqview on, the one call refused above is answered with 0, while an ordinary wrong date
  // is still refused.
  machine::SetDesqview(true, 0xA000);
  EXPECT_EQ(dos::SetDate(0x4445, 'S', 'Q'), 0);
  EXPECT_EQ(dos::SetDate(2023, 2, 29), 0xFF);
}

}  // namespace

// Where record transfers happen: each handle's position, moved by seeks and
// by what each transfer really moved, and by nothing else.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos.h"
#include "platform/testing/backend.h"
#include "tests/support/temp_directory.h"

namespace {

namespace dos = platform::dos;
namespace machine = platform::testing;
namespace fs = std::filesystem;

class FilePositions : public test_support::TempDirectoryTest {
 protected:
  std::string Read(dos::File& file) {
    char record[4];
    dos::ReadRecord(file, record);
    return std::string(record, sizeof record);
  }
};

TEST_F(FilePositions, TransfersMoveThePositionByWhatTheyMoved) {
  dos::File file;
  dos::CreateFile(file, "R.DAT", 4);
  // A block write, then a record write behind it.
  EXPECT_EQ(dos::WriteBlock(file, "aaaabbbb", 2), 2);
  dos::WriteRecord(file, "cccc");
  // A seek past the end, then a write: the gap reads as zeros.
  dos::SeekRecord(file, 4);
  dos::WriteRecord(file, "eeee");
  ASSERT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(test_support::ReadFile("R.DAT"),
            std::string("aaaabbbbcccc\0\0\0\0eeee", 20));

  dos::SeekRecord(file, 0);
  char block[8];
  EXPECT_EQ(dos::ReadBlock(file, block, 2), 2);
  EXPECT_EQ(Read(file), "cccc");
  // A record write where the reads stopped.
  dos::WriteRecord(file, "DDDD");
  EXPECT_EQ(Read(file), "eeee");
  ASSERT_EQ(dos::TakeFileError(), 0);

  // A short read at the end moves over the bytes it got, so that a write
  // that follows lands behind them.
  dos::CloseFile(file);
  std::ofstream("R.DAT", std::ios::app) << "ff";
  dos::OpenFile(file, "R.DAT", 4);
  dos::SeekRecord(file, 5);
  Read(file);
  EXPECT_EQ(dos::TakeFileError(), dos::error::kReadPastEnd);
  dos::WriteRecord(file, "gggg");
  dos::CloseFile(file);
  ASSERT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(test_support::ReadFile("R.DAT").substr(16), "eeeeffgggg");
}

// An operation that is not carried out (failed by the back end, or held
// back by a pending error) leaves the position where it was.
TEST_F(FilePositions, OperationsNotCarriedOutLeaveThePosition) {
  std::ofstream("R.DAT") << "aaaabbbbcccc";
  dos::File file;
  dos::OpenFile(file, "R.DAT", 4);
  dos::SeekRecord(file, 1);
  for (machine::Operation kind :
       {machine::Operation::kRead, machine::Operation::kSeek,
        machine::Operation::kWrite}) {
    machine::FailNext(kind, dos::error::kDeviceFault);
    if (kind == machine::Operation::kRead) Read(file);
    if (kind == machine::Operation::kSeek) dos::SeekRecord(file, 2);
    if (kind == machine::Operation::kWrite) dos::WriteRecord(file, "XXXX");
    // Held back: the first error is still pending.
    Read(file);
    dos::SeekRecord(file, 0);
    EXPECT_EQ(dos::TakeFileError(), dos::error::kDeviceFault);
  }
  EXPECT_EQ(Read(file), "bbbb");
  dos::CloseFile(file);
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(test_support::ReadFile("R.DAT"), "aaaabbbbcccc");
}

// A descriptor number given out again belongs to a new file at its start.
TEST_F(FilePositions, AReopenedHandleStartsAtTheFirstRecord) {
  std::ofstream("A.DAT") << "aaaabbbb";
  std::ofstream("B.DAT") << "ccccdddd";
  dos::File a;
  dos::OpenFile(a, "A.DAT", 4);
  dos::SeekRecord(a, 1);
  const int number = a.handle;
  dos::CloseFile(a);
  dos::File b;
  dos::OpenFile(b, "B.DAT", 4);
  ASSERT_EQ(b.handle, number);
  EXPECT_EQ(Read(b), "cccc");
  dos::CloseFile(b);
  dos::CreateFile(b, "A.DAT", 4);
  dos::WriteRecord(b, "eeee");
  dos::CloseFile(b);
  EXPECT_EQ(dos::TakeFileError(), 0);
  EXPECT_EQ(test_support::ReadFile("A.DAT"), "eeee");
}

// A pipe has no positions: records pass through it in order, and a seek
// on it fails as a device fault.
TEST_F(FilePositions, APipeTransfersInOrderAndCannotSeek) {
  ASSERT_EQ(mkfifo("PIPE", 0644), 0);
  dos::File pipe;
  dos::OpenFile(pipe, "PIPE", 4);
  ASSERT_EQ(dos::TakeFileError(), 0);
  dos::WriteRecord(pipe, "aaaa");
  dos::WriteRecord(pipe, "bbbb");
  EXPECT_EQ(Read(pipe), "aaaa");
  EXPECT_EQ(Read(pipe), "bbbb");
  EXPECT_EQ(dos::TakeFileError(), 0);
  dos::SeekRecord(pipe, 0);
  EXPECT_EQ(dos::TakeFileError(), dos::error::kDeviceFault);
  dos::CloseFile(pipe);
  EXPECT_EQ(dos::TakeFileError(), 0);
}

}  // namespace

// The checks before any pass changes the userfile, and its copy USERS.BAK.
#include "files/files.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "processor/processor.h"

namespace processor {

namespace {

namespace checked = platform::checked;
namespace dos = platform::dos;
using formats::View;

constexpr int64_t kDiskBytesPerRecord = 1024;

// One run at a time on a board: a second one finds the lock of the first on
// either directory and leaves at once, before it has changed anything. Any
// other failure is left to the directory test, which answers for a path
// that leads nowhere.
void LockOrEnd(std::string_view directory) {
  dos::LockDirectory(directory);
  if (dos::TakeFileError() == dos::error::kSharingViolation) {
    EndRun(kUserfileInUse);
  }
}

}  // namespace

bool MakeBackup() {
  formats::CountedString<79> target;
  formats::Assign(target, View(state.Config.UserfilePath));
  formats::Append(target, kBackupBaseName);
  return files::CopyFile(View(state.UserfileName), View(target)) == 0;
}

void Preflight() {
  // The work file's directory, the current one, and the userfile's.
  LockOrEnd("");
  LockOrEnd(View(state.Config.UserfilePath));
  checked::CreateFile(state.WorkFile, kWorkFileName, formats::kUserRecordSize);

  if (!files::DirectoryExists(View(state.Config.UserfilePath))) {
    EndRun(kPathInvalid);
  }
  if (!files::FileExists(View(state.UserfileName))) EndRun(kUserfileNotFound);

  dos::File userfile;
  dos::OpenFile(userfile, View(state.UserfileName), formats::kUserRecordSize);
  if (dos::TakeFileError() != 0) EndRun(kUserfileCorrupt);
  const int32_t size = dos::FileSizeRecords(userfile);
  if (dos::TakeFileError() != 0 || size < 1) EndRun(kUserfileCorrupt);
  // The count is at least 1 here, so the difference is never negative; the
  // index wraps for a huge file, but the size test below uses the full count.
  const uint32_t count = static_cast<uint32_t>(size);
  state.LastIndex = static_cast<uint16_t>(count - 1);
  checked::CloseFile(userfile);
  // A board that holds the userfile open for writing would go on writing
  // into the file this run replaces. A failure of the test itself leaves
  // the later steps to meet whatever is wrong.
  dos::TestSharing(View(state.UserfileName));
  if (dos::TakeFileError() == dos::error::kSharingViolation) {
    EndRun(kUserfileInUse);
  }

  const int64_t diskNeed =
      static_cast<int64_t>(count - 1) * kDiskBytesPerRecord;
  if (diskNeed > dos::DiskFree()) EndRun(kNoDiskSpace);
  if (count - 1 > kMaxLastIndex) EndRun(kUserfileTooLarge);
  const uint64_t memoryNeed =
      static_cast<uint64_t>(count - 1) * sizeof(SortEntry);
  if (memoryNeed > platform::heap::FreeMemory()) EndRun(kNoMemory);

  if (!MakeBackup()) EndRun(kBackupFailed);
}

}  // namespace processor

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

void EndIfShared() {
  dos::TestSharing(View(state.UserfileName));
  if (dos::TakeFileError() == dos::error::kSharingViolation) {
    EndRun(kUserfileInUse);
  }
}

}  // namespace

void OpenUserfile(dos::File& userfile, checked::Site site) {
  dos::OpenFile(userfile, View(state.UserfileName), formats::kUserRecordSize);
  if (dos::PendingFileError() == dos::error::kSharingViolation) {
    dos::TakeFileError();
    EndRun(kUserfileInUse);
  }
  checked::Check(site);
}

bool MakeBackup() {
  formats::CountedString<79> target;
  formats::Assign(target, View(state.Config.UserfilePath));
  formats::Append(target, kBackupBaseName);
  return files::CopyFile(View(state.UserfileName), View(target)) == 0;
}

void Preflight() {
  // The work file's directory, the current one, and the directory that the
  // userfile really lies in, after a link at its name: two boards that
  // share one userfile through a link share that lock.
  LockOrEnd("");
  dos::LockFileDirectory(View(state.UserfileName));
  if (dos::TakeFileError() == dos::error::kSharingViolation) {
    EndRun(kUserfileInUse);
  }
  checked::CreateFile(state.WorkFile, kWorkFileName, formats::kUserRecordSize);

  if (!files::DirectoryExists(View(state.Config.UserfilePath))) {
    EndRun(kPathInvalid);
  }
  // A board that holds the userfile open for writing would go on writing
  // into the file this run replaces, and a lease another process holds
  // would stall the opens below: tested before the first of them. A
  // failure of the test itself leaves the later steps to meet whatever is
  // wrong.
  EndIfShared();
  if (!files::FileExists(View(state.UserfileName))) {
    EndIfShared();  // a lease taken since makes the open fail
    EndRun(kUserfileNotFound);
  }

  dos::File userfile;
  dos::OpenFile(userfile, View(state.UserfileName), formats::kUserRecordSize);
  const uint16_t refused = dos::TakeFileError();
  if (refused == dos::error::kSharingViolation) EndRun(kUserfileInUse);
  if (refused != 0) EndRun(kUserfileCorrupt);
  const int32_t size = dos::FileSizeRecords(userfile);
  if (dos::TakeFileError() != 0 || size < 1) EndRun(kUserfileCorrupt);
  // The count is at least 1 here, so the difference is never negative; the
  // index wraps for a huge file, but the size test below uses the full count.
  const uint32_t count = static_cast<uint32_t>(size);
  state.LastIndex = static_cast<uint16_t>(count - 1);
  checked::CloseFile(userfile);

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

// The kinds of file operation of the DOS layer, as the core tells its back
// end which one is about to run and as the test back end's fault plans
// name them.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::backend {

enum class FileOp {
  kAny,  // any of the others: only a fault plan names it, no operation is it
  kOpen,
  kCreate,
  kClose,
  kRead,
  kWrite,
  kSeek,
  kSize,
  kErase,
  kRename,
  kChangeDirectory,
  kReplace,
  kShareTest,  // TestSharing; 32 models a writer elsewhere
  kLock,       // LockDirectory, LockFileDirectory; 32 models a run elsewhere
  kCommit,     // CommitFile
  kSetAccess   // CopyAccess
};

// Whether the read-ahead lasts through an operation of this kind. It lasts
// only through a run of record transfers: any other operation may close its
// descriptor, or cut short or replace its file, and a later read is to see
// the file as it is. A new kind forgets it unless it is a transfer.
constexpr bool KeepsReadAhead(FileOp op) {
  return op == FileOp::kRead || op == FileOp::kWrite || op == FileOp::kSeek ||
         op == FileOp::kSize;
}

// What an operation works on, for a fault plan to aim at: the DOS names it
// was given (the second of a rename or a replace is the target), or the
// layer's handle of the open file it works on (-1 for none).
struct FileOpTarget {
  std::string_view name = {};
  std::string_view otherName = {};
  int32_t handle = -1;
};

}  // namespace platform::backend

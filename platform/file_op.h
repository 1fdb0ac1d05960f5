// The kinds of file operation of the DOS layer, as the core tells its back
// end which one is about to run and as the test back end's fault plans
// name them.
#pragma once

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

}  // namespace platform::backend

// MS-DOS file and directory services on the host's file system.
//
// Every operation follows one pattern: keep the screen current, let the back
// end fail the operation (the test back end's fault plan), give up at once
// while a file error is pending, then resolve the names (dos_names.h) and do
// the work through the host helpers (dos_host.h), which give every host
// failure as its DOS error number. The replace step is in dos_replace.cpp.
#include "platform/dos.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/dos_host.h"
#include "platform/dos_layer.h"
#include "platform/dos_names.h"
#include "platform/internal.h"
#include "platform/runtime.h"

namespace platform::internal {
namespace {
DosFilesState dosFilesState;
}
DosFilesState& DosFiles() { return dosFilesState; }
}  // namespace platform::internal

namespace platform::dos {
namespace {

using backend::FileOp;
using backend::FileOpTarget;

// The running process's own: its pending error and remembered directory.
internal::DosState& State() { return internal::Process().dos; }
// The host's descriptors, which every run shares; bound at compile time.
internal::DosFilesState& files = internal::dosFilesState;

// The read-ahead forgets what it holds (backend::KeepsReadAhead says when).
void ForgetReadAhead() { files.ahead.length = 0; }

}  // namespace

void Fail(uint16_t dosError) {
  internal::DosState& state = State();
  if (state.pendingError == 0) state.pendingError = dosError;
}

bool Begin(FileOp op, const FileOpTarget& target, bool& shortWrite) {
  backend::Flush(false);
  if (!backend::KeepsReadAhead(op)) ForgetReadAhead();
  shortWrite = false;
  const uint16_t injected = backend::BeforeFileOp(op, target, shortWrite);
  if (State().pendingError != 0) return false;
  if (injected != 0) {
    Fail(injected);
    return false;
  }
  return true;
}

bool Begin(FileOp op, const FileOpTarget& target) {
  bool shortWrite;
  return Begin(op, target, shortWrite);
}

void Settle(Resolved& found, uint16_t failure) {
  Release(found);
  if (failure != 0) Fail(failure);
}

namespace {

// ---------------------------------------------------------------------------
// Record transfers.

uint32_t RecordBytes(const File& file) {
  return file.recordSize == 0 ? 1u : file.recordSize;
}

// The layer's record of a program's open file, or nullptr when the handle
// is not one the layer gave out (never opened, or closed since).
internal::HostFile* Held(const File& file) {
  if (file.handle < 0 || file.handle >= internal::kMaxHostFiles) return nullptr;
  internal::HostFile& held = files.files[file.handle];
  return held.open ? &held : nullptr;
}

}  // namespace

// Gives a fresh descriptor to the file, at position 0, with the directory
// it lies in (taken over: the caller holds it no more). The table has room
// for as many descriptors as a process is normally allowed; one beyond it
// is the DOS answer to a full handle table.
void Hold(File& file, int fd, bool readOnly, const host::Entry& entry,
          int& directory) {
  if (fd >= internal::kMaxHostFiles) {
    host::Close(fd);
    return Fail(error::kTooManyOpenFiles);
  }
  internal::HostFile& held = files.files[fd];
  held = {};
  held.open = true;
  held.readOnly = readOnly;
  held.stream = entry.stream;
  held.run = internal::Process().run;
  held.device = entry.device;
  held.inode = entry.inode;
  held.directory = directory;
  directory = -1;
  file.handle = fd;
}

uint16_t HoldOpened(File& file, int fd, bool readOnly, int& directory) {
  host::Entry opened;
  if (const uint16_t failure = host::LookAtOpen(fd, opened)) {
    host::Close(fd);
    return failure;
  }
  Hold(file, fd, readOnly, opened, directory);
  return 0;
}

namespace {

void Drop(internal::HostFile& held) {
  if (held.directory >= 0) host::Close(held.directory);
  held = {};
}

// A write that reached the host, also through another descriptor of the
// same file, is copied into what the read-ahead holds of it.
void WriteThroughReadAhead(const internal::HostFile& held, int64_t at,
                           const void* data, size_t count) {
  internal::ReadAhead& ahead = files.ahead;
  if (ahead.length == 0) return;
  const internal::HostFile& owner = files.files[ahead.fd];
  if (&owner != &held && (held.inode == 0 || owner.device != held.device ||
                          owner.inode != held.inode)) {
    return;
  }
  const int64_t end = ahead.start + int64_t(ahead.length);
  const int64_t from = std::max(at, ahead.start);
  const int64_t to = std::min(at + int64_t(count), end);
  if (from >= to) return;
  std::memcpy(ahead.bytes + (from - ahead.start),
              static_cast<const uint8_t*>(data) + (from - at),
              size_t(to - from));
}

// Reads at a file's position for Read. A read that starts where the last
// one on the descriptor ended fills the read-ahead from there, so that the
// records after it come without a host call. Where that larger read fails,
// the read is made as asked, so a host error is met by the read of the
// record it lies in, as without the read-ahead; where it ends short, the
// file ends there and so would the read as asked.
uint16_t ReadAt(int fd, internal::HostFile& held, void* buffer, size_t count,
                size_t& got) {
  internal::ReadAhead& ahead = files.ahead;
  const int64_t at = held.position;
  const bool sequential = at == held.readEnd;
  held.readEnd = -1;
  bool read = false;
  if (ahead.length != 0 && ahead.fd == fd && at >= ahead.start &&
      at + int64_t(count) <= ahead.start + int64_t(ahead.length)) {
    std::memcpy(buffer, ahead.bytes + (at - ahead.start), count);
    got = count;
    read = true;
  } else if (sequential && count < internal::kReadAheadBytes) {
    ForgetReadAhead();
    size_t filled;
    if (host::ReadFully(fd, ahead.bytes, sizeof ahead.bytes, at, filled) == 0) {
      ahead.fd = fd;
      ahead.start = at;
      ahead.length = filled;
      got = std::min(count, filled);
      std::memcpy(buffer, ahead.bytes, got);
      read = true;
    }
  }
  if (!read) {
    if (const uint16_t failure = host::ReadFully(fd, buffer, count, at, got)) {
      return failure;
    }
  }
  held.readEnd = at + int64_t(got);
  return 0;
}

// The bytes move at the file's position, which then advances by what moved;
// a pipe or a device moves at its own.
int64_t TransferAt(const internal::HostFile& held) {
  return held.stream ? -1 : held.position;
}

// Moves bytes for WriteBlock and WriteRecord: gives 0 with the count
// moved, or the DOS error.
uint16_t Write(File& file, const void* buffer, size_t count, bool shortWrite,
               size_t& put) {
  internal::HostFile* held = Held(file);
  if (held == nullptr) return error::kFileNotOpen;
  if (held->readOnly) return error::kWriteProtected;
  if (const uint16_t failure =
          host::WriteFully(file.handle, buffer, shortWrite ? count / 2 : count,
                           TransferAt(*held), put)) {
    // Some of it may have reached the file.
    ForgetReadAhead();
    return failure;
  }
  if (!held->stream) WriteThroughReadAhead(*held, held->position, buffer, put);
  held->position += int64_t(put);
  return 0;
}

uint16_t Read(File& file, void* buffer, size_t count, size_t& got) {
  internal::HostFile* held = Held(file);
  if (held == nullptr) return error::kFileNotOpen;
  if (const uint16_t failure =
          held->stream ? host::ReadFully(file.handle, buffer, count, -1, got)
                       : ReadAt(file.handle, *held, buffer, count, got)) {
    return failure;
  }
  held->position += int64_t(got);
  return 0;
}

}  // namespace

// Closes a handle the program is done with. A handle the layer did not
// give out is left alone: it may be anybody's.
uint16_t CloseHandle(File& file) {
  internal::HostFile* held = Held(file);
  const int fd = file.handle;
  file.handle = -1;
  if (held == nullptr) return error::kFileNotOpen;
  if (files.ahead.fd == fd) ForgetReadAhead();
  Drop(*held);
  return host::Close(fd);
}

uint16_t CreateAfresh(int directory, const std::string& part, bool standing,
                      uint32_t mode, int& fd) {
  for (int attempt = 0; attempt < 4; ++attempt, standing = true) {
    if (standing) {
      const uint16_t erased = host::Erase(directory, part);
      if (erased != 0 && erased != error::kFileNotFound) return erased;
    }
    bool taken;
    const uint16_t failure = host::CreateNew(directory, part, mode, fd, taken);
    // Another name took the place in between: give that one up too.
    if (failure == 0 || !taken) return failure;
  }
  return error::kAccessDenied;
}

uint16_t CopyContents(int from, int to, uint16_t shortWrite) {
  static uint8_t buffer[65536];
  for (int64_t at = 0;;) {
    size_t got;
    if (const uint16_t failure =
            host::ReadFully(from, buffer, sizeof buffer, at, got)) {
      return failure;
    }
    if (got == 0) return 0;
    size_t put;
    if (const uint16_t failure = host::WriteFully(to, buffer, got, at, put)) {
      return failure;
    }
    if (put != got) return shortWrite;
    at += int64_t(got);
  }
}

uint16_t SharedAt(int directory, const std::string& part,
                  const host::Entry& entry) {
  if (host::LeasedElsewhere(entry)) return error::kSharingViolation;
  int fd;
  if (const uint16_t failure = host::OpenToRead(directory, part, fd)) {
    return failure == error::kSharingViolation ? failure : 0;
  }
  // The test is of the file the walk found, not of one put at the name since.
  host::Entry opened;
  uint16_t shared = 0;
  if (host::LookAtOpen(fd, opened) == 0 && host::SameFile(opened, entry)) {
    shared = host::SharedForWriting(fd);
  }
  host::Close(fd);
  return shared;
}

// The work of each operation on what its names resolved to; each gives 0
// or the DOS error, and the operation releases what was held.

uint16_t OpenAt(Resolved& found, File& file) {
  if (found.error != 0) return found.error;
  if (!found.exists) return error::kFileNotFound;
  host::Entry end;
  if (const uint16_t failure = FollowLinks(found, end)) return failure;
  if (!found.exists) return error::kFileNotFound;  // a link to nothing
  if (end.directory || host::IsReadOnly(end)) return error::kAccessDenied;
  // Asked before the open, which would start the lease's break.
  if (end.regular && host::LeasedElsewhere(end)) {
    return error::kSharingViolation;
  }
  int fd;
  bool readOnly;
  if (const uint16_t failure =
          host::OpenForUpdate(found.directory, found.part, fd, readOnly)) {
    return failure;
  }
  // What is open is what was checked, not a file put at the name since.
  host::Entry opened;
  if (host::LookAtOpen(fd, opened) != 0 || !host::SameFile(opened, end)) {
    host::Close(fd);
    return error::kAccessDenied;
  }
  Hold(file, fd, readOnly, opened, found.directory);
  return 0;
}

namespace {

uint16_t CreateAt(Resolved& found, File& file) {
  if (found.error != 0) return found.error;
  if (found.exists) {
    host::Entry here;
    if (const uint16_t failure =
            host::Look(found.directory, found.part, false, here)) {
      if (failure != error::kFileNotFound) return failure;
    } else if (!here.link) {
      if (here.directory || host::IsReadOnly(here)) {
        return error::kAccessDenied;
      }
      if (here.stream) {
        // A pipe or a device has nothing to truncate and is written as it
        // is, as DOS writes to a device.
        int fd;
        if (const uint16_t failure =
                host::OpenStreamToWrite(found.directory, found.part, fd)) {
          return failure;
        }
        return HoldOpened(file, fd, false, found.directory);
      }
    }
  }
  // Whatever stands at the name is given up as a name and a new file made
  // there: the new file is always this run's own, never one that another
  // process holds open or that a link leads to.
  int fd;
  if (const uint16_t failure =
          CreateAfresh(found.directory, found.part, found.exists,
                       files.createPrivate ? 0600 : 0666, fd)) {
    return failure;
  }
  return HoldOpened(file, fd, false, found.directory);
}

uint16_t EraseAt(Resolved& found) {
  if (found.error != 0) return found.error;
  if (!found.exists) return error::kFileNotFound;
  // A link is erased as a name; what it leads to decides, as DOS would
  // have seen that file.
  host::Entry entry;
  if (const uint16_t failure =
          host::Look(found.directory, found.part, true, entry)) {
    return failure;
  }
  if (entry.directory || host::IsReadOnly(entry)) return error::kAccessDenied;
  return host::Erase(found.directory, found.part);
}

// A failure of the test itself tells nothing: the caller's next step meets
// whatever is wrong.
uint16_t SharingAt(Resolved& found) {
  if (found.error != 0) return found.error;
  if (!found.exists) return error::kFileNotFound;
  host::Entry end;
  if (FollowLinks(found, end) != 0 || !found.exists || !end.regular) return 0;
  return SharedAt(found.directory, found.part, end);
}

// Locks a held directory until the run ends. One directory named twice (the
// userfile in the current directory) is locked once: a second lock of our
// own would meet the first.
uint16_t LockHeld(int directory) {
  int fd;
  if (const uint16_t failure = host::OpenDirectory(directory, fd)) {
    return AsDirectoryFailure(failure);
  }
  host::Entry entry;
  const bool known = host::LookAtOpen(fd, entry) == 0;
  for (int held = 0; known && held < internal::kMaxHostFiles; ++held) {
    host::Entry other;
    if (files.files[held].open && files.files[held].lock &&
        host::LookAtOpen(held, other) == 0 && host::SameFile(other, entry)) {
      host::Close(fd);
      return 0;
    }
  }
  // The lock goes with the descriptor, which the kernel closes however the
  // process ends, so a run killed dead leaves no lock behind. A file system
  // without such locks has nothing to hold, and the run goes on as it would
  // have.
  bool locked;
  const uint16_t failure = host::LockExclusive(fd, locked);
  if (!locked) {
    host::Close(fd);
    return failure;
  }
  if (fd >= internal::kMaxHostFiles) {
    host::Close(fd);
    return error::kTooManyOpenFiles;
  }
  internal::HostFile& held = files.files[fd];
  held = {};
  held.open = true;
  held.readOnly = true;
  held.run = internal::Process().run;
  held.lock = true;
  return 0;
}

uint16_t RenameAt(Resolved& source, Resolved& target) {
  if (source.error != 0) return source.error;
  if (!source.exists) return error::kFileNotFound;
  if (target.error != 0) return target.error;
  if (target.exists) return error::kAccessDenied;
  return host::RenameNoReplace(source.directory, source.part, target.directory,
                               target.part);
}

}  // namespace

// ---------------------------------------------------------------------------

uint16_t TakeFileError() {
  internal::DosState& state = State();
  const uint16_t taken = state.pendingError;
  state.pendingError = 0;
  return taken;
}

uint16_t PendingFileError() { return State().pendingError; }

void OpenFile(File& file, std::string_view name, uint16_t recordSize) {
  if (!Begin(FileOp::kOpen, {name})) return;
  if (file.handle >= 0) CloseHandle(file);
  file.recordSize = recordSize;
  Resolved found = Resolve(name, false);
  const uint16_t failure =
      OnCopies() ? OpenCopyAt(found, file) : OpenAt(found, file);
  Settle(found, failure);
}

void CreateFile(File& file, std::string_view name, uint16_t recordSize) {
  if (!Begin(FileOp::kCreate, {name})) return;
  if (file.handle >= 0) CloseHandle(file);
  file.recordSize = recordSize;
  Resolved found = Resolve(name, false);
  const uint16_t failure =
      OnCopies() ? CreateCopyAt(found, file) : CreateAt(found, file);
  Settle(found, failure);
}

void CloseFile(File& file) {
  bool shortWrite;
  backend::Flush(false);
  const uint16_t injected = backend::BeforeFileOp(
      FileOp::kClose, {.handle = file.handle}, shortWrite);
  if (file.handle < 0) return Fail(error::kFileNotOpen);
  // The handle goes back to the host even when the close is not carried
  // out, so that a run with a pending error cannot run out of handles.
  const uint16_t failure = CloseHandle(file);
  if (injected != 0) return Fail(injected);
  if (failure != 0) Fail(failure);
}

uint16_t ReadBlock(File& file, void* buffer, uint16_t records) {
  if (!Begin(FileOp::kRead, {.handle = file.handle})) return 0;
  size_t got;
  if (const uint16_t failure =
          Read(file, buffer, size_t(records) * RecordBytes(file), got)) {
    Fail(failure);
    return 0;
  }
  return uint16_t(got / RecordBytes(file));
}

uint16_t WriteBlock(File& file, const void* buffer, uint16_t records) {
  bool shortWrite;
  if (!Begin(FileOp::kWrite, {.handle = file.handle}, shortWrite)) return 0;
  size_t put;
  if (const uint16_t failure = Write(
          file, buffer, size_t(records) * RecordBytes(file), shortWrite, put)) {
    Fail(failure);
    return 0;
  }
  return uint16_t(put / RecordBytes(file));
}

void ReadRecord(File& file, void* record) {
  if (!Begin(FileOp::kRead, {.handle = file.handle})) return;
  size_t got;
  if (const uint16_t failure = Read(file, record, RecordBytes(file), got)) {
    return Fail(failure);
  }
  if (got != RecordBytes(file)) Fail(error::kReadPastEnd);
}

void WriteRecord(File& file, const void* record) {
  bool shortWrite;
  if (!Begin(FileOp::kWrite, {.handle = file.handle}, shortWrite)) return;
  size_t put;
  if (const uint16_t failure =
          Write(file, record, RecordBytes(file), shortWrite, put)) {
    return Fail(failure);
  }
  if (put != RecordBytes(file)) Fail(error::kDiskWriteError);
}

void SeekRecord(File& file, uint32_t record) {
  if (!Begin(FileOp::kSeek, {.handle = file.handle})) return;
  internal::HostFile* held = Held(file);
  if (held == nullptr) return Fail(error::kFileNotOpen);
  const int64_t offset = int64_t(record) * int64_t(RecordBytes(file));
  if (held->stream) {
    if (const uint16_t failure = host::SeekStream(file.handle, offset)) {
      return Fail(failure);
    }
  }
  held->position = offset;
}

int32_t FileSizeRecords(File& file) {
  if (!Begin(FileOp::kSize, {.handle = file.handle})) return -1;
  if (Held(file) == nullptr) {
    Fail(error::kFileNotOpen);
    return -1;
  }
  host::Entry entry;
  if (const uint16_t failure = host::LookAtOpen(file.handle, entry)) {
    Fail(failure);
    return -1;
  }
  const int64_t records = entry.size / RecordBytes(file);
  return records > INT32_MAX ? INT32_MAX : int32_t(records);
}

void EraseFile(std::string_view name) {
  if (!Begin(FileOp::kErase, {name})) return;
  Resolved found = Resolve(name, false);
  const uint16_t failure = OnCopies() ? EraseCopyAt(found) : EraseAt(found);
  Settle(found, failure);
}

void TestSharing(std::string_view name) {
  if (!Begin(FileOp::kShareTest, {name})) return;
  Resolved found = Resolve(name, false);
  const uint16_t failure = SharingAt(found);
  Settle(found, failure);
}

void LockDirectory(std::string_view path) {
  if (!Begin(FileOp::kLock, {path})) return;
  Resolved found = Resolve(path, true);
  uint16_t failure = found.error;
  if (failure == 0 && !found.exists) failure = error::kPathNotFound;
  if (failure == 0) failure = LockHeld(found.directory);
  Settle(found, failure);
}

void LockFileDirectory(std::string_view name) {
  if (!Begin(FileOp::kLock, {name})) return;
  Resolved found = Resolve(name, false);
  uint16_t failure = found.error;
  host::Entry end;
  if (failure == 0 && found.exists) failure = FollowLinks(found, end);
  if (failure == 0) failure = LockHeld(found.directory);
  Settle(found, failure);
}

void RenameFile(std::string_view from, std::string_view to) {
  if (!Begin(FileOp::kRename, {from, to})) return;
  Resolved source = Resolve(from, false);
  Resolved target = Resolve(to, false);
  const uint16_t failure =
      OnCopies() ? RenameCopyAt(source, target) : RenameAt(source, target);
  Release(source);
  Settle(target, failure);
}

void CommitFile(File& file) {
  if (!Begin(FileOp::kCommit, {.handle = file.handle})) return;
  internal::HostFile* held = Held(file);
  if (held == nullptr) return Fail(error::kFileNotOpen);
  uint16_t failure = host::FlushFile(file.handle);
  if (failure == 0 && held->directory >= 0) {
    failure = host::FlushDirectory(held->directory);
  }
  if (failure != 0) Fail(failure);
}

void CopyAccess(File& file, File& model) {
  if (!Begin(FileOp::kSetAccess, {.handle = file.handle})) return;
  internal::HostFile* held = Held(file);
  if (held == nullptr || Held(model) == nullptr) {
    return Fail(error::kFileNotOpen);
  }
  host::Entry entry;
  uint16_t failure = host::LookAtOpen(model.handle, entry);
  // The owner first: giving one may clear the set-id bits.
  if (failure == 0) {
    failure = host::SetOwner(file.handle, entry.owner, entry.group);
  }
  if (failure == 0) failure = host::SetMode(file.handle, entry.mode & 0777);
  if (failure != 0) Fail(failure);
}

void KeepNewFilesPrivate() { files.createPrivate = true; }

void ChangeDirectory(std::string_view path) {
  if (!Begin(FileOp::kChangeDirectory, {path})) return;
  const internal::DosState& state = State();
  if (state.lastDirectory >= 0 && path == state.lastAnswer) {
    if (const uint16_t failure = host::ChangeTo(state.lastDirectory)) {
      Fail(AsDirectoryFailure(failure));
    }
    return;
  }
  const ParsedName parsed = ParseName(path);
  const int drive = DriveOf(parsed);
  if (drive < 0) return Fail(error::kInvalidDrive);
  // Nothing, or a drive alone: it selects the drive, which is already
  // current, and its directory stays.
  if (parsed.partCount == 0 && !parsed.absolute) return;
  Resolved found = Resolve(path, true);
  uint16_t failure = found.error;
  if (failure == 0 && !found.exists) failure = error::kPathNotFound;
  // Another drive keeps no current directory of its own here: the change
  // only finds that the directory is there.
  if (failure == 0 && drive == DriveMap().current) {
    failure = AsDirectoryFailure(host::ChangeTo(found.directory));
  }
  Settle(found, failure);
}

void GetCurrentDirectory(uint8_t drive, char (&path)[80]) {
  backend::Flush(false);
  const Drives& drives = DriveMap();
  if (drive != 0 && drive != drives.current + 1) {
    // Not the current drive: the root of it, as the runtime reports it.
    const char letter = char('A' + (drive - 1) % 26);
    path[0] = letter;
    path[1] = ':';
    path[2] = '\\';
    path[3] = '\0';
    return;
  }
  internal::DosState& state = State();
  std::string answer(1, char('A' + drives.current));
  answer += ":\\";
  std::string host;
  if (state.lastDirectory >= 0) host::Close(state.lastDirectory);
  state.lastDirectory = -1;
  if (host::WorkingDirectory(host) == 0) {
    host::HoldCurrent(state.lastDirectory);
    // Below the drive's directory; outside every drive's, the host path.
    std::string top = "/";
    if (!drives.outside && drives.root[drives.current] >= 0) {
      top = host::PathOf(drives.root[drives.current]);
      if (!top.empty() && top.back() != '/') top += '/';
    }
    size_t from = host.starts_with('/') ? 1 : 0;
    if (top != "/" && (host + "/").starts_with(top)) {
      from = std::min(host.size(), top.size());
    }
    for (size_t i = from; i < host.size(); ++i) {
      answer += host[i] == '/' ? '\\' : host[i];
    }
  }
  if (answer.size() > 79) answer.resize(79);
  std::memcpy(path, answer.c_str(), answer.size() + 1);
  std::memcpy(state.lastAnswer, path, answer.size() + 1);
}

uint8_t CurrentDrive() { return DriveMap().current; }

int64_t DiskFree() {
  backend::Flush(false);
  return backend::FreeSpace();
}

uint16_t DosVersion() { return backend::DosVersion(); }

uint8_t SetDate(uint16_t year, uint8_t month, uint8_t day) {
  // A multitasker answers this date, which is not a valid one, itself.
  if (year == 0x4445 && month == 'S' && day == 'Q' &&
      backend::DesqviewPresent()) {
    return 0;
  }
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) {
    return 0xFF;
  }
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30,
                                      31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0;  // 2000 is one; 1900 and 2100 lie outside
  const uint8_t last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  // A valid date is accepted but never set: the host's clock is not ours.
  return day <= last ? 0 : 0xFF;
}

void Execute(std::string_view program, std::string_view tail) {
  backend::Execute(program, tail);
}

void SwapVectors() { backend::SwapVectors(); }

}  // namespace platform::dos

namespace platform::checked {

void Check(Site site) {
  if (dos::PendingFileError() != 0) {
    runtime::RuntimeFault(dos::TakeFileError(), runtime::LocationOf(site));
  }
}

void OpenFile(dos::File& file, std::string_view name, uint16_t recordSize,
              Site site) {
  dos::OpenFile(file, name, recordSize);
  Check(site);
}

void CreateFile(dos::File& file, std::string_view name, uint16_t recordSize,
                Site site) {
  dos::CreateFile(file, name, recordSize);
  Check(site);
}

void CloseFile(dos::File& file, Site site) {
  dos::CloseFile(file);
  Check(site);
}

void ReadRecord(dos::File& file, void* record, Site site) {
  dos::ReadRecord(file, record);
  Check(site);
}

void WriteRecord(dos::File& file, const void* record, Site site) {
  dos::WriteRecord(file, record);
  Check(site);
}

void SeekRecord(dos::File& file, uint32_t record, Site site) {
  dos::SeekRecord(file, record);
  Check(site);
}

int32_t FileSizeRecords(dos::File& file, Site site) {
  const int32_t records = dos::FileSizeRecords(file);
  Check(site);
  return records;
}

void RenameFile(std::string_view from, std::string_view to, Site site) {
  dos::RenameFile(from, to);
  Check(site);
}

}  // namespace platform::checked

namespace platform::internal {

void CloseFilesOfRun(uint8_t run) {
  for (int fd = 0; fd < kMaxHostFiles; ++fd) {
    HostFile& held = dosFilesState.files[fd];
    if (!held.open || held.run < run) continue;
    if (dosFilesState.ahead.fd == fd) dosFilesState.ahead.length = 0;
    if (held.directory >= 0) dos::host::Close(held.directory);
    held = {};
    dos::host::Close(fd);
  }
  DosState& dos = Process().dos;
  if (dos.lastDirectory >= 0) dos::host::Close(dos.lastDirectory);
  dos.lastDirectory = -1;
  EndActing(run);
  dosFilesState.createPrivate = false;
  if (dosFilesState.onCopies && dosFilesState.copiesRun >= run) {
    for (PrivateCopy& copy : dosFilesState.copies) {
      if (copy.used && copy.fd >= 0) dos::host::Close(copy.fd);
      copy = {};
    }
    dosFilesState.onCopies = false;
  }
}

}  // namespace platform::internal

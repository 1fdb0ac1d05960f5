// MS-DOS file and directory services on the host's file system.
//
// Every operation follows one pattern: keep the screen current, let the back
// end fail the operation (the test back end's fault plan), give up at once
// while a file error is pending, then do the work with host calls and turn a
// host failure into a DOS error number through the one table below.
#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/backend.h"
#include "platform/dos_names.h"
#include "platform/internal.h"
#include "platform/runtime.h"

namespace platform::internal {
namespace {
DosFilesState dosFilesState;
}
}  // namespace platform::internal

namespace platform::dos {
namespace {

using backend::FileOp;

// The running process's own: its pending error and remembered directory.
internal::DosState& State() { return internal::Process().dos; }
// The host's descriptors, which every run shares; bound at compile time.
internal::DosFilesState& files = internal::dosFilesState;

// ---------------------------------------------------------------------------
// Host errors as DOS errors. ENOENT only reaches this table for the last part
// of a name: the directories on the way are looked up one by one beforehand,
// so a missing one has already been reported as 3.
struct ErrorMapping {
  int hostError;
  uint16_t dosError;
};
constexpr ErrorMapping kErrorTable[] = {
    {ENOENT, error::kFileNotFound},
    // A part on the way is a file, or the path is one DOS could not spell.
    {ENOTDIR, error::kPathNotFound},
    {ENAMETOOLONG, error::kPathNotFound},
    {ELOOP, error::kPathNotFound},  // symbolic links that lead nowhere
    // The process's or the system's descriptor table is full.
    {EMFILE, error::kTooManyOpenFiles},
    {ENFILE, error::kTooManyOpenFiles},
    // Refusals: permissions, a directory used as a file, a name that exists.
    {EACCES, error::kAccessDenied},
    {EPERM, error::kAccessDenied},
    {EISDIR, error::kAccessDenied},
    {EEXIST, error::kAccessDenied},
    {ENOTEMPTY, error::kAccessDenied},
    {EBUSY, error::kAccessDenied},
    {ETXTBSY, error::kAccessDenied},
    {EINVAL, error::kAccessDenied},  // e.g. a directory moved into itself
    // Writes treat a full disk as a short write; anywhere else (a new
    // directory entry) DOS answers a full directory with access denied.
    {ENOSPC, error::kAccessDenied},
    {EDQUOT, error::kAccessDenied},
    {EXDEV, error::kNotSameDevice},
    {EBADF, error::kFileNotOpen},  // a handle the host does not know
    {EROFS, error::kWriteProtected},
    // The medium went away: a removed device or a network file system that
    // no longer answers.
    {ENXIO, error::kDriveNotReady},
    {ENODEV, error::kDriveNotReady},
    {ENOMEDIUM, error::kDriveNotReady},
    {ESTALE, error::kDriveNotReady},
    {ETIMEDOUT, error::kDriveNotReady},
    {EIO, error::kDeviceFault},
};

// Anything the table does not know is a device fault: the operation failed
// for a reason the program can do nothing about.
constexpr uint16_t DosError(int hostError) {
  for (const ErrorMapping& mapping : kErrorTable) {
    if (mapping.hostError == hostError) return mapping.dosError;
  }
  return error::kDeviceFault;
}

// The first failure is the one reported; later ones are not carried out.
void Fail(uint16_t dosError) {
  internal::DosState& state = State();
  if (state.pendingError == 0) state.pendingError = dosError;
}
void FailHost(int hostError) { Fail(DosError(hostError)); }

// The read-ahead forgets what it holds. It lasts only through a run of
// record transfers: any other operation may close its descriptor, or cut
// short or replace its file, and a later read is to see the file as it is.
void ForgetReadAhead() { files.ahead.length = 0; }

// The common start of an operation; false when it is not to be carried out.
bool Begin(FileOp op, bool& shortWrite) {
  backend::Flush(false);
  if (op != FileOp::kRead && op != FileOp::kWrite && op != FileOp::kSeek &&
      op != FileOp::kSize) {
    ForgetReadAhead();
  }
  shortWrite = false;
  const uint16_t injected = backend::BeforeFileOp(op, shortWrite);
  if (State().pendingError != 0) return false;
  if (injected != 0) {
    Fail(injected);
    return false;
  }
  return true;
}
bool Begin(FileOp op) {
  bool shortWrite;
  return Begin(op, shortWrite);
}

// ---------------------------------------------------------------------------
// Names.

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// An empty directory is the current one, so relative names stay relative
// and no host path grows longer than the name given.
std::string Join(const std::string& directory, std::string_view part) {
  if (directory.empty()) return std::string(part);
  std::string joined = directory;
  if (joined.back() != '/') joined += '/';
  joined += part;
  return joined;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The target of a symbolic link, as a path usable from here; false when the
// entry is no link (or cannot be read as one).
bool ReadLink(const std::string& path, std::string& next) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  std::string target(size_t(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0 || size_t(length) >= target.size()) return false;
  target.resize(size_t(length));
  next = target[0] == '/' ? target : Join(DirectoryOf(path), target);
  return true;
}

// Whether a process may follow the chain of symbolic links that starts at
// the path (none at all is trusted). Root follows a link only when it
// belongs to root or to the owner of the entry the chain ends at: a link of
// anybody else may have been planted in a directory he can write, to make
// root write a file he could not. Other users meet the kernel's own
// permission checks at the end of the chain.
bool LinksTrusted(const std::string& path) {
  if (geteuid() != 0) return true;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
  struct stat end;
  const bool ends = stat(path.c_str(), &end) == 0;
  std::string hop = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(hop.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    if (info.st_uid != 0 && (!ends || info.st_uid != end.st_uid)) return false;
    if (!ReadLink(hop, hop)) break;
  }
  return true;
}

// Looks a name part up in a host directory: the entry of exactly that name,
// else the first (in byte order, so the choice is stable) that differs only
// in letter case. Gives 0 with the entry's name, or the host error.
int FindEntry(const std::string& directory, std::string_view part,
              std::string& entry) {
  struct stat info;
  const std::string exact = Join(directory, part);
  if (lstat(exact.c_str(), &info) == 0) {
    entry = part;
    return 0;
  }
  if (errno != ENOENT) return errno;
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return errno;
  bool found = false;
  while (dirent* item = readdir(listing)) {
    const std::string_view name = item->d_name;
    if (SameFolded(name, part) && (!found || name < entry)) {
      entry = name;
      found = true;
    }
  }
  closedir(listing);
  return found ? 0 : ENOENT;
}

struct Resolved {
  uint16_t error;    // 0, or why the name leads nowhere
  std::string host;  // the host path of the entry, or of the one to create
  bool exists;       // the last part names an existing entry
};

// Turns a DOS name into a host path. A name for a directory may end in a
// separator and may be empty (the current directory); a file name may not.
// The parts are looked up one by one, so that a directory missing on the
// way is told apart (3) from a missing last part (2, or the name of a file
// to create).
Resolved Resolve(std::string_view name, bool directory) {
  Resolved result{};
  const ParsedName parsed = ParseName(name);
  if (!OnCurrentDrive(parsed)) {
    result.error = error::kInvalidDrive;
    return result;
  }
  if (parsed.partCount == 0) {
    if (!directory) {
      result.error =
          parsed.absolute ? error::kPathNotFound : error::kFileNotFound;
      return result;
    }
    // assign(1, c) here and below: GCC 12 gives a false -Wrestrict warning
    // for the assignment of a string literal.
    result.host.assign(1, parsed.absolute ? '/' : '.');
    result.exists = true;
    return result;
  }
  if (parsed.tooManyParts) {
    result.error = error::kPathNotFound;  // no DOS string holds it
    return result;
  }
  std::string path;
  if (parsed.absolute) path.assign(1, '/');
  for (size_t i = 0; i < parsed.partCount; ++i) {
    const std::string_view part = parsed.parts[i];
    const bool final = i + 1 == parsed.partCount;
    const bool last = final && !parsed.finalSeparator;  // nothing follows
    if (part.empty()) {
      // Two separators in a row.
      result.error = error::kPathNotFound;
      return result;
    }
    std::string entry;
    const int found = FindEntry(path, part, entry);
    if (found == ENOENT && last) {
      result.host = Join(path, part);
      return result;
    }
    if (found != 0) {
      result.error = (found == ENOENT || found == ENOTDIR)
                         ? error::kPathNotFound
                         : DosError(found);
      return result;
    }
    path = Join(path, entry);
    // A directory on the way is followed here; the last part of a file's
    // name is left to the operation, since a create replaces a link there.
    if ((!last || directory) && !LinksTrusted(path)) {
      result.error = error::kAccessDenied;
      return result;
    }
    if (final && !directory && parsed.finalSeparator) {
      // A file's name that ends in a separator.
      result.error = error::kPathNotFound;
      return result;
    }
  }
  result.host = path;
  result.exists = true;
  return result;
}

// A file without any write permission bit carries the DOS read-only
// attribute: nobody may write it, whatever the host would allow root.
bool IsReadOnly(const struct stat& info) { return (info.st_mode & 0222) == 0; }

// Refuses an existing entry that DOS would not open, create over or erase
// as a file. Gives 0 or the DOS error, and tells whether the entry is a
// pipe or a device rather than a file of bytes at positions.
uint16_t RefuseAsFile(const std::string& host, bool* stream = nullptr) {
  struct stat info;
  if (stat(host.c_str(), &info) != 0) return DosError(errno);
  if (S_ISDIR(info.st_mode) || IsReadOnly(info)) return error::kAccessDenied;
  if (stream != nullptr) {
    *stream = S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ||
              S_ISCHR(info.st_mode);
  }
  return 0;
}

// Creates or truncates the file at a name, never through a link: a
// symbolic link, or a file with more than one hard link, at the name gives
// the name up first, so that whatever it led to stays as it was. Gives the
// descriptor, or -1 with errno.
int CreateAtName(const std::string& host, int access, mode_t mode) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat info;
    if (lstat(host.c_str(), &info) == 0 &&
        (S_ISLNK(info.st_mode) ||
         (S_ISREG(info.st_mode) && info.st_nlink > 1)) &&
        unlink(host.c_str()) != 0 && errno != ENOENT) {
      return -1;
    }
    const int fd = open(
        host.c_str(),
        access | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
    // ELOOP: a symbolic link took the name in between; take it again.
    if (fd >= 0 || errno != ELOOP) return fd;
  }
  return -1;
}

// Whether another process holds a file open for writing: 32 when it does,
// else 0. The kernel grants a read lease only while no descriptor of the
// file is open for writing anywhere; ours is given back at once. Where no
// lease can be had (a file system without them, a file of somebody else's
// that this process may not lease) the answer is 0: nothing can be told.
uint16_t SharedForWriting(const std::string& host) {
  if (!LinksTrusted(host)) return 0;
  const int fd =
      open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 0;  // the caller's next step meets what is wrong
  uint16_t shared = 0;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    // A writer that opens while the lease is held makes the kernel signal
    // the holder: SIGURG, which is ignored, rather than SIGIO, which ends
    // the process.
    fcntl(fd, F_SETSIG, SIGURG);
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      fcntl(fd, F_SETLEASE, F_UNLCK);
    } else if (errno == EAGAIN) {
      shared = error::kSharingViolation;
    }
  }
  close(fd);
  return shared;
}

// ---------------------------------------------------------------------------
// Host transfers.

uint32_t RecordBytes(const File& file) {
  return file.recordSize == 0 ? 1u : file.recordSize;
}

// A transfer at a given offset, or at the descriptor's own offset when the
// offset is negative (a pipe, a device, a copy from start to end).
ssize_t TransferRead(int fd, void* buffer, size_t count, int64_t at) {
  return at < 0 ? read(fd, buffer, count) : pread(fd, buffer, count, at);
}
ssize_t TransferWrite(int fd, const void* buffer, size_t count, int64_t at) {
  return at < 0 ? write(fd, buffer, count) : pwrite(fd, buffer, count, at);
}

// Reads until the count is reached or the file ends; -1 on a host error.
ssize_t ReadFully(int fd, void* buffer, size_t count, int64_t at = -1) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got =
        TransferRead(fd, static_cast<char*>(buffer) + done, count - done,
                     at < 0 ? at : at + int64_t(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += size_t(got);
  }
  return ssize_t(done);
}

// Writes the count or as much as fits: a full disk or a file that cannot
// grow ends the write short without an error, as DOS does. -1 on a host
// error.
ssize_t WriteFully(int fd, const void* buffer, size_t count, int64_t at = -1) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put =
        TransferWrite(fd, static_cast<const char*>(buffer) + done, count - done,
                      at < 0 ? at : at + int64_t(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return -1;
    }
    if (put == 0) break;
    done += size_t(put);
  }
  return ssize_t(done);
}

// The layer's record of a program's open file, or nullptr when the handle
// is not one the layer gave out (never opened, or closed since).
internal::HostFile* Held(const File& file) {
  if (file.handle < 0 || file.handle >= internal::kMaxHostFiles) return nullptr;
  internal::HostFile& held = files.files[file.handle];
  return held.open ? &held : nullptr;
}

// Gives a fresh descriptor to the file, at position 0. The table has room
// for as many descriptors as a process is normally allowed; one beyond it
// is the DOS answer to a full handle table.
void Hold(File& file, int fd, bool readOnly, bool stream) {
  if (fd >= internal::kMaxHostFiles) {
    close(fd);
    return Fail(error::kTooManyOpenFiles);
  }
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  internal::HostFile& held = files.files[fd];
  held = {};
  held.open = true;
  held.readOnly = readOnly;
  held.stream = stream;
  held.run = internal::Process().run;
  if (known) {
    held.device = uint64_t(info.st_dev);
    held.inode = uint64_t(info.st_ino);
  }
  file.handle = fd;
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
ssize_t ReadAt(int fd, internal::HostFile& held, void* buffer, size_t count) {
  internal::ReadAhead& ahead = files.ahead;
  const int64_t at = held.position;
  const bool sequential = at == held.readEnd;
  held.readEnd = -1;
  ssize_t got = -1;
  if (ahead.length != 0 && ahead.fd == fd && at >= ahead.start &&
      at + int64_t(count) <= ahead.start + int64_t(ahead.length)) {
    std::memcpy(buffer, ahead.bytes + (at - ahead.start), count);
    got = ssize_t(count);
  } else if (sequential && count < internal::kReadAheadBytes) {
    ForgetReadAhead();
    const ssize_t filled = ReadFully(fd, ahead.bytes, sizeof ahead.bytes, at);
    if (filled >= 0) {
      ahead.fd = fd;
      ahead.start = at;
      ahead.length = size_t(filled);
      got = std::min(ssize_t(count), filled);
      std::memcpy(buffer, ahead.bytes, size_t(got));
    }
  }
  if (got < 0) got = ReadFully(fd, buffer, count, at);
  if (got >= 0) held.readEnd = at + got;
  return got;
}

// The bytes move at the file's position, which then advances by what moved;
// a pipe or a device moves at its own.
int64_t TransferAt(const internal::HostFile& held) {
  return held.stream ? -1 : held.position;
}

// Moves bytes for WriteBlock and WriteRecord; -1 when the failure is set.
ssize_t Write(File& file, const void* buffer, size_t count, bool shortWrite) {
  internal::HostFile* held = Held(file);
  if (held == nullptr) {
    Fail(error::kFileNotOpen);
    return -1;
  }
  if (held->readOnly) {
    Fail(error::kWriteProtected);
    return -1;
  }
  const ssize_t put = WriteFully(
      file.handle, buffer, shortWrite ? count / 2 : count, TransferAt(*held));
  if (put < 0) {
    // Some of it may have reached the file.
    ForgetReadAhead();
    FailHost(errno);
    return put;
  }
  if (!held->stream)
    WriteThroughReadAhead(*held, held->position, buffer, size_t(put));
  held->position += put;
  return put;
}

ssize_t Read(File& file, void* buffer, size_t count) {
  internal::HostFile* held = Held(file);
  if (held == nullptr) {
    Fail(error::kFileNotOpen);
    return -1;
  }
  const ssize_t got = held->stream ? ReadFully(file.handle, buffer, count)
                                   : ReadAt(file.handle, *held, buffer, count);
  if (got < 0) {
    FailHost(errno);
    return got;
  }
  held->position += got;
  return got;
}

// Closes a handle the program is done with; gives the host error or 0. A
// handle the layer did not give out is left alone: it may be anybody's.
int CloseHandle(File& file) {
  internal::HostFile* held = Held(file);
  const int fd = file.handle;
  file.handle = -1;
  if (held == nullptr) return EBADF;
  if (files.ahead.fd == fd) ForgetReadAhead();
  *held = {};
  if (close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

bool FlushToDisk(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  const int saved = errno;
  close(fd);
  errno = saved;
  return done;
}

// Changes to a host directory of any length: a path the kernel finds too
// long is walked one directory at a time.
int ChangeToHost(const std::string& path) {
  if (chdir(path.c_str()) == 0) return 0;
  if (errno != ENAMETOOLONG || path.empty() || path[0] != '/') return errno;
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 1;
  while (fd >= 0 && start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      const std::string part = path.substr(start, end - start);
      const int next =
          openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const int saved = errno;
      close(fd);
      fd = next;
      errno = saved;
    }
    start = end + 1;
  }
  if (fd < 0) return errno;
  const int changed = fchdir(fd) == 0 ? 0 : errno;
  close(fd);
  return changed;
}

// Follows a chain of symbolic links from a path to the entry at its end,
// which need not exist (a link to a file still to be made).
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40 && ReadLink(path, path); ++hops) {
  }
  return path;
}

// Renames without replacing: an existing target is refused with EEXIST.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system without the flag: a hard link cannot replace a name.
  if (link(from.c_str(), to.c_str()) == 0) {
    return unlink(from.c_str()) == 0 ? 0 : errno;
  }
  if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return errno;
  // No hard links there (or a directory): look, then rename.
  struct stat info;
  if (lstat(to.c_str(), &info) == 0) return EEXIST;
  return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The copy for a replace across file systems: a full, flushed copy of the
// work file beside the target, renamed over it in one step. Gives 0 or the
// DOS error; the work file is left for the caller.
uint16_t CopyOver(const std::string& work, const std::string& target,
                  const struct stat& model, bool haveOwner) {
  const int source = open(work.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (source < 0) return DosError(errno);
  // A fixed name, the work file's own, so that a copy cut short by a crash
  // is taken up again by the next replace instead of piling up beside the
  // userfile under ever new names.
  const std::string temporary = Join(DirectoryOf(target), "MARNO.$$$");
  const int copy = CreateAtName(temporary, O_WRONLY, 0600);
  if (copy < 0) {
    const uint16_t failure = DosError(errno);
    close(source);
    return failure;
  }
  uint16_t failure = 0;
  char buffer[65536];
  while (failure == 0) {
    const ssize_t got = ReadFully(source, buffer, sizeof buffer);
    if (got < 0) {
      failure = DosError(errno);
      break;
    }
    if (got == 0) break;
    const ssize_t put = WriteFully(copy, buffer, size_t(got));
    if (put < 0)
      failure = DosError(errno);
    else if (put != got)
      failure = error::kDiskWriteError;
  }
  if (failure == 0 && haveOwner &&
      fchown(copy, model.st_uid, model.st_gid) != 0 && errno != EPERM) {
    failure = DosError(errno);
  }
  if (failure == 0 && fchmod(copy, model.st_mode & 07777) != 0) {
    failure = DosError(errno);
  }
  if (failure == 0 && fsync(copy) != 0) failure = DosError(errno);
  if (close(copy) != 0 && failure == 0) failure = DosError(errno);
  close(source);
  if (failure == 0) failure = SharedForWriting(target);
  if (failure == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
    failure = DosError(errno);
  }
  if (failure != 0) unlink(temporary.c_str());
  return failure;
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
  if (!Begin(FileOp::kOpen)) return;
  if (file.handle >= 0) CloseHandle(file);
  file.recordSize = recordSize;
  const Resolved found = Resolve(name, false);
  if (found.error != 0) return Fail(found.error);
  if (!found.exists) return Fail(error::kFileNotFound);
  if (!LinksTrusted(found.host)) return Fail(error::kAccessDenied);
  bool stream = false;
  if (const uint16_t refused = RefuseAsFile(found.host, &stream)) {
    return Fail(refused);
  }
  int fd = open(found.host.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  // On a read-only file system DOS still opens an existing file and
  // refuses only its writes.
  bool readOnly = false;
  if (fd < 0 && errno == EROFS) {
    fd = open(found.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    readOnly = true;
  }
  if (fd < 0) return FailHost(errno);
  Hold(file, fd, readOnly, stream);
}

void CreateFile(File& file, std::string_view name, uint16_t recordSize) {
  if (!Begin(FileOp::kCreate)) return;
  if (file.handle >= 0) CloseHandle(file);
  file.recordSize = recordSize;
  const Resolved found = Resolve(name, false);
  if (found.error != 0) return Fail(found.error);
  bool stream = false;
  struct stat entry;
  // A symbolic link at the name is replaced, whatever it leads to.
  if (found.exists && lstat(found.host.c_str(), &entry) == 0 &&
      !S_ISLNK(entry.st_mode)) {
    if (const uint16_t refused = RefuseAsFile(found.host, &stream)) {
      return Fail(refused);
    }
  }
  const int fd = CreateAtName(found.host, O_RDWR, 0666);
  if (fd < 0) return FailHost(errno);
  Hold(file, fd, false, stream);
}

void CloseFile(File& file) {
  bool shortWrite;
  backend::Flush(false);
  const uint16_t injected = backend::BeforeFileOp(FileOp::kClose, shortWrite);
  if (file.handle < 0) return Fail(error::kFileNotOpen);
  // The handle goes back to the host even when the close is not carried
  // out, so that a run with a pending error cannot run out of handles.
  const int failure = CloseHandle(file);
  if (injected != 0) return Fail(injected);
  if (failure != 0) FailHost(failure);
}

uint16_t ReadBlock(File& file, void* buffer, uint16_t records) {
  if (!Begin(FileOp::kRead)) return 0;
  const ssize_t got = Read(file, buffer, size_t(records) * RecordBytes(file));
  if (got < 0) return 0;
  return uint16_t(size_t(got) / RecordBytes(file));
}

uint16_t WriteBlock(File& file, const void* buffer, uint16_t records) {
  bool shortWrite;
  if (!Begin(FileOp::kWrite, shortWrite)) return 0;
  const ssize_t put =
      Write(file, buffer, size_t(records) * RecordBytes(file), shortWrite);
  if (put < 0) return 0;
  return uint16_t(size_t(put) / RecordBytes(file));
}

void ReadRecord(File& file, void* record) {
  if (!Begin(FileOp::kRead)) return;
  const ssize_t got = Read(file, record, RecordBytes(file));
  if (got >= 0 && size_t(got) != RecordBytes(file)) Fail(error::kReadPastEnd);
}

void WriteRecord(File& file, const void* record) {
  bool shortWrite;
  if (!Begin(FileOp::kWrite, shortWrite)) return;
  const ssize_t put = Write(file, record, RecordBytes(file), shortWrite);
  if (put >= 0 && size_t(put) != RecordBytes(file)) {
    Fail(error::kDiskWriteError);
  }
}

void SeekRecord(File& file, uint32_t record) {
  if (!Begin(FileOp::kSeek)) return;
  internal::HostFile* held = Held(file);
  if (held == nullptr) return Fail(error::kFileNotOpen);
  const int64_t offset = int64_t(record) * int64_t(RecordBytes(file));
  // Only a pipe or a device has a position of its own to move (or to
  // refuse to move).
  if (held->stream && lseek(file.handle, off_t(offset), SEEK_SET) < 0) {
    return FailHost(errno);
  }
  held->position = offset;
}

int32_t FileSizeRecords(File& file) {
  if (!Begin(FileOp::kSize)) return -1;
  if (Held(file) == nullptr) {
    Fail(error::kFileNotOpen);
    return -1;
  }
  struct stat info;
  if (fstat(file.handle, &info) != 0) {
    FailHost(errno);
    return -1;
  }
  const int64_t records = int64_t(info.st_size) / RecordBytes(file);
  return records > INT32_MAX ? INT32_MAX : int32_t(records);
}

void EraseFile(std::string_view name) {
  if (!Begin(FileOp::kErase)) return;
  const Resolved found = Resolve(name, false);
  if (found.error != 0) return Fail(found.error);
  if (!found.exists) return Fail(error::kFileNotFound);
  if (const uint16_t refused = RefuseAsFile(found.host)) return Fail(refused);
  if (unlink(found.host.c_str()) != 0) FailHost(errno);
}

void TestSharing(std::string_view name) {
  if (!Begin(FileOp::kShareTest)) return;
  const Resolved found = Resolve(name, false);
  if (found.error != 0) return Fail(found.error);
  if (!found.exists) return Fail(error::kFileNotFound);
  if (const uint16_t shared = SharedForWriting(found.host)) Fail(shared);
}

void LockDirectory(std::string_view path) {
  if (!Begin(FileOp::kLock)) return;
  const Resolved found = Resolve(path, true);
  if (found.error != 0) return Fail(found.error);
  if (!found.exists) return Fail(error::kPathNotFound);
  const int fd = open(found.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return Fail(errno == ENOENT ? error::kPathNotFound : DosError(errno));
  }
  // One directory named twice (the userfile in the current directory) is
  // locked once: a second lock of our own would meet the first.
  struct stat info;
  const bool known = fstat(fd, &info) == 0;
  for (int held = 0; known && held < internal::kMaxHostFiles; ++held) {
    struct stat other;
    if (files.files[held].open && files.files[held].lock &&
        fstat(held, &other) == 0 && other.st_dev == info.st_dev &&
        other.st_ino == info.st_ino) {
      close(fd);
      return;
    }
  }
  // The lock goes with the descriptor, which the kernel closes however the
  // process ends, so a run killed dead leaves no lock behind.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int failure = errno;
    close(fd);
    // Any other answer is a file system without such locks: there is
    // nothing to hold, and the run goes on as it would have.
    if (failure == EWOULDBLOCK) Fail(error::kSharingViolation);
    return;
  }
  if (fd >= internal::kMaxHostFiles) {
    close(fd);
    return Fail(error::kTooManyOpenFiles);
  }
  internal::HostFile& held = files.files[fd];
  held = {};
  held.open = true;
  held.readOnly = true;
  held.run = internal::Process().run;
  held.lock = true;
}

void RenameFile(std::string_view from, std::string_view to) {
  if (!Begin(FileOp::kRename)) return;
  const Resolved source = Resolve(from, false);
  if (source.error != 0) return Fail(source.error);
  if (!source.exists) return Fail(error::kFileNotFound);
  const Resolved target = Resolve(to, false);
  if (target.error != 0) return Fail(target.error);
  if (target.exists) return Fail(error::kAccessDenied);
  if (const int failure = RenameNoReplace(source.host, target.host)) {
    FailHost(failure);
  }
}

void ChangeDirectory(std::string_view path) {
  if (!Begin(FileOp::kChangeDirectory)) return;
  const internal::DosState& state = State();
  if (!state.lastHostDirectory.empty() && path == state.lastAnswer) {
    if (const int failure = ChangeToHost(state.lastHostDirectory)) {
      Fail(failure == ENOENT ? error::kPathNotFound : DosError(failure));
    }
    return;
  }
  const ParsedName parsed = ParseName(path);
  if (!OnCurrentDrive(parsed)) return Fail(error::kInvalidDrive);
  // Nothing, or a drive alone: it selects the drive, which is already
  // current, and its directory stays.
  if (parsed.partCount == 0 && !parsed.absolute) return;
  const Resolved found = Resolve(path, true);
  if (found.error != 0) return Fail(found.error);
  if (!found.exists) return Fail(error::kPathNotFound);
  if (chdir(found.host.c_str()) != 0) {
    Fail(errno == ENOENT ? error::kPathNotFound : DosError(errno));
  }
}

void GetCurrentDirectory(uint8_t drive, char (&path)[80]) {
  backend::Flush(false);
  if (drive != 0 && drive != 3) {
    // No such drive: the root of it, as the runtime reports it.
    const char letter = char('A' + (drive - 1) % 26);
    path[0] = letter;
    path[1] = ':';
    path[2] = '\\';
    path[3] = '\0';
    return;
  }
  internal::DosState& state = State();
  std::string answer = "C:\\";
  char* host = getcwd(nullptr, 0);
  state.lastHostDirectory.clear();
  if (host != nullptr) {
    state.lastHostDirectory = host;
    for (const char* c = host + (host[0] == '/' ? 1 : 0); *c != '\0'; ++c) {
      answer += *c == '/' ? '\\' : *c;
    }
    free(host);
  }
  if (answer.size() > 79) answer.resize(79);
  std::memcpy(path, answer.c_str(), answer.size() + 1);
  std::memcpy(state.lastAnswer, path, answer.size() + 1);
}

uint8_t CurrentDrive() { return 2; }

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

void ReplaceFile(std::string_view workName, std::string_view targetName) {
  if (!Begin(FileOp::kReplace)) return;
  const Resolved work = Resolve(workName, false);
  if (work.error != 0) return Fail(work.error);
  if (!work.exists) return Fail(error::kFileNotFound);
  const Resolved named = Resolve(targetName, false);
  if (named.error != 0) return Fail(named.error);
  if (named.exists && !LinksTrusted(named.host)) {
    return Fail(error::kAccessDenied);
  }
  if (const uint16_t refused = RefuseAsFile(work.host)) return Fail(refused);
  // The work file is one this run made. A link that took its name since
  // would have the link's target chowned and chmodded here, and the link
  // put in the userfile's place.
  struct stat workEntry;
  if (lstat(work.host.c_str(), &workEntry) != 0 ||
      !S_ISREG(workEntry.st_mode)) {
    return Fail(error::kAccessDenied);
  }
  // The file a link points to is the one replaced; the link stays.
  const std::string target =
      named.exists ? FollowLinks(named.host) : named.host;
  struct stat old;
  const bool targetExists = stat(target.c_str(), &old) == 0;
  if (targetExists && (S_ISDIR(old.st_mode) || IsReadOnly(old))) {
    return Fail(error::kAccessDenied);
  }
  const int fd = open(work.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FailHost(errno);
  struct stat model;
  int failure = fstat(fd, &model) == 0 ? 0 : errno;
  if (failure == 0 && fsync(fd) != 0 && errno != EINVAL) failure = errno;
  if (failure == 0 && targetExists) {
    // Owner and group first: a change of owner may clear the set-id bits.
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) {
      failure = errno;
    }
    if (failure == 0 && fchmod(fd, old.st_mode & 07777) != 0) failure = errno;
    model.st_mode = old.st_mode;
  }
  close(fd);
  if (failure != 0) return FailHost(failure);
  // As late as can be: a board that opened the userfile for writing while
  // the passes ran would go on writing into the replaced file.
  if (targetExists) {
    if (const uint16_t shared = SharedForWriting(target)) return Fail(shared);
  }
  if (rename(work.host.c_str(), target.c_str()) != 0) {
    if (errno != EXDEV) return FailHost(errno);
    if (targetExists) model = old;
    if (const uint16_t copyFailure =
            CopyOver(work.host, target, model, targetExists)) {
      return Fail(copyFailure);
    }
    if (!FlushToDisk(DirectoryOf(target).empty() ? "." : DirectoryOf(target),
                     O_DIRECTORY)) {
      return FailHost(errno);
    }
    if (unlink(work.host.c_str()) != 0) FailHost(errno);
    return;
  }
  if (!FlushToDisk(DirectoryOf(target).empty() ? "." : DirectoryOf(target),
                   O_DIRECTORY)) {
    FailHost(errno);
  }
}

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

void ReplaceFile(std::string_view workName, std::string_view targetName,
                 Site site) {
  dos::ReplaceFile(workName, targetName);
  Check(site);
}

}  // namespace platform::checked

namespace platform::internal {

void CloseFilesOfRun(uint8_t run) {
  for (int fd = 0; fd < kMaxHostFiles; ++fd) {
    HostFile& held = dosFilesState.files[fd];
    if (!held.open || held.run < run) continue;
    if (dosFilesState.ahead.fd == fd) dosFilesState.ahead.length = 0;
    held = {};
    close(fd);
  }
}

}  // namespace platform::internal

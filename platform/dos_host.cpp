// The host calls of the DOS layer, and the one table that turns a host
// failure into a DOS error number.
#include "platform/dos_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos.h"
#include "platform/dos_names.h"

namespace platform::dos::host {
namespace {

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
// The DOS error of the host call that has just failed.
uint16_t LastError() { return DosError(errno); }

Entry EntryOf(const struct stat& info) {
  Entry entry{};
  entry.directory = S_ISDIR(info.st_mode);
  entry.regular = S_ISREG(info.st_mode);
  entry.link = S_ISLNK(info.st_mode);
  entry.stream =
      S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
  entry.mode = uint32_t(info.st_mode & 07777);
  entry.owner = uint32_t(info.st_uid);
  entry.group = uint32_t(info.st_gid);
  entry.device = uint64_t(info.st_dev);
  entry.inode = uint64_t(info.st_ino);
  entry.links = uint64_t(info.st_nlink);
  entry.size = int64_t(info.st_size);
  return entry;
}

ssize_t TransferRead(int fd, void* buffer, size_t count, int64_t at) {
  return at < 0 ? read(fd, buffer, count) : pread(fd, buffer, count, at);
}
ssize_t TransferWrite(int fd, const void* buffer, size_t count, int64_t at) {
  return at < 0 ? write(fd, buffer, count) : pwrite(fd, buffer, count, at);
}

}  // namespace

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

uint16_t Look(const std::string& path, Entry& entry) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return LastError();
  entry = EntryOf(info);
  return 0;
}

uint16_t LookAtLink(const std::string& path, Entry& entry) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return LastError();
  entry = EntryOf(info);
  return 0;
}

uint16_t LookAtOpen(int fd, Entry& entry) {
  struct stat info;
  if (fstat(fd, &info) != 0) return LastError();
  entry = EntryOf(info);
  return 0;
}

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

std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40 && ReadLink(path, path); ++hops) {
  }
  return path;
}

// Root follows a link only when it belongs to root or to the owner of the
// entry the chain ends at: a link of anybody else may have been planted in
// a directory he can write, to make root write a file he could not. Other
// users meet the kernel's own permission checks at the end of the chain.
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

// The first in byte order among the entries that differ only in letter
// case, so the choice is stable.
uint16_t FindEntry(const std::string& directory, std::string_view part,
                   std::string& entry) {
  struct stat info;
  const std::string exact = Join(directory, part);
  if (lstat(exact.c_str(), &info) == 0) {
    entry = part;
    return 0;
  }
  if (errno != ENOENT) return LastError();
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return LastError();
  bool found = false;
  while (dirent* item = readdir(listing)) {
    const std::string_view name = item->d_name;
    if (SameNameFolded(name, part) && (!found || name < entry)) {
      entry = name;
      found = true;
    }
  }
  closedir(listing);
  return found ? 0 : error::kFileNotFound;
}

uint16_t RefuseAsFile(const std::string& path, bool* stream) {
  Entry entry;
  if (const uint16_t failure = Look(path, entry)) return failure;
  if (entry.directory || IsReadOnly(entry)) return error::kAccessDenied;
  if (stream != nullptr) *stream = entry.stream;
  return 0;
}

uint16_t OpenForUpdate(const std::string& path, int& fd, bool& readOnly) {
  readOnly = false;
  fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == EROFS) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    readOnly = true;
  }
  return fd < 0 ? LastError() : 0;
}

uint16_t OpenToRead(const std::string& path, int& fd) {
  fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  return fd < 0 ? LastError() : 0;
}

uint16_t OpenDirectory(const std::string& path, int& fd) {
  fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? LastError() : 0;
}

uint16_t CreateAtName(const std::string& path, Creating kind, int& fd) {
  const int access = kind == Creating::kCopy ? O_WRONLY : O_RDWR;
  const mode_t mode = kind == Creating::kCopy ? 0600 : 0666;
  fd = -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 &&
        (S_ISLNK(info.st_mode) ||
         (S_ISREG(info.st_mode) && info.st_nlink > 1)) &&
        unlink(path.c_str()) != 0 && errno != ENOENT) {
      return LastError();
    }
    fd = open(path.c_str(),
              access | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
              mode);
    if (fd >= 0) return 0;
    // ELOOP: a symbolic link took the name in between; take it again.
    if (errno != ELOOP) return LastError();
  }
  return LastError();
}

uint16_t Close(int fd) {
  if (close(fd) != 0 && errno != EINTR) return LastError();
  return 0;
}

uint16_t ReadFully(int fd, void* buffer, size_t count, int64_t at,
                   size_t& done) {
  done = 0;
  while (done < count) {
    const ssize_t got =
        TransferRead(fd, static_cast<char*>(buffer) + done, count - done,
                     at < 0 ? at : at + int64_t(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (got == 0) break;
    done += size_t(got);
  }
  return 0;
}

uint16_t WriteFully(int fd, const void* buffer, size_t count, int64_t at,
                    size_t& done) {
  done = 0;
  while (done < count) {
    const ssize_t put =
        TransferWrite(fd, static_cast<const char*>(buffer) + done, count - done,
                      at < 0 ? at : at + int64_t(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return LastError();
    }
    if (put == 0) break;
    done += size_t(put);
  }
  return 0;
}

uint16_t SeekStream(int fd, int64_t offset) {
  return lseek(fd, off_t(offset), SEEK_SET) < 0 ? LastError() : 0;
}

uint16_t FlushFile(int fd) {
  return fsync(fd) != 0 && errno != EINVAL ? LastError() : 0;
}

uint16_t FlushDirectory(const std::string& path) {
  const int fd = open(path.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  const uint16_t failure =
      fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : LastError();
  close(fd);
  return failure;
}

uint16_t SetOwner(int fd, uint32_t owner, uint32_t group) {
  if (fchown(fd, uid_t(owner), gid_t(group)) != 0 && errno != EPERM) {
    return LastError();
  }
  return 0;
}

uint16_t SetMode(int fd, uint32_t mode) {
  return fchmod(fd, mode_t(mode & 07777)) != 0 ? LastError() : 0;
}

// The kernel grants a read lease only while no descriptor of the file is
// open for writing anywhere; ours is given back at once. Where no lease can
// be had (a file system without them, a file of somebody else's that this
// process may not lease) nothing can be told.
uint16_t SharedForWriting(const std::string& path) {
  if (!LinksTrusted(path)) return 0;
  const int fd =
      open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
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

uint16_t LockExclusive(int fd, bool& held) {
  held = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!held && errno == EWOULDBLOCK) return error::kSharingViolation;
  return 0;
}

uint16_t Erase(const std::string& path) {
  return unlink(path.c_str()) != 0 ? LastError() : 0;
}

uint16_t RenameOver(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) != 0 ? LastError() : 0;
}

uint16_t RenameNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return LastError();
  }
  // A file system without the flag: a hard link cannot replace a name.
  if (link(from.c_str(), to.c_str()) == 0) {
    return unlink(from.c_str()) == 0 ? 0 : LastError();
  }
  if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return LastError();
  // No hard links there (or a directory): look, then rename.
  struct stat info;
  if (lstat(to.c_str(), &info) == 0) return error::kAccessDenied;
  return RenameOver(from, to);
}

uint16_t ChangeTo(const std::string& path) {
  if (chdir(path.c_str()) == 0) return 0;
  if (errno != ENAMETOOLONG || path.empty() || path[0] != '/') {
    return LastError();
  }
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
  if (fd < 0) return LastError();
  const uint16_t changed = fchdir(fd) == 0 ? 0 : LastError();
  close(fd);
  return changed;
}

uint16_t WorkingDirectory(std::string& path) {
  char* found = getcwd(nullptr, 0);
  if (found == nullptr) return LastError();
  path = found;
  free(found);
  return 0;
}

}  // namespace platform::dos::host

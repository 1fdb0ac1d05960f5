// The host calls of the DOS layer, and the one table that turns a host
// failure into a DOS error number.
#include "platform/dos_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos_errors.h"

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
    // Symbolic links that lead nowhere, or a link where none is followed.
    {ELOOP, error::kPathNotFound},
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
    // An open that would have to wait for another process to give up its
    // lease: the file is that process's for now.
    {EWOULDBLOCK, error::kSharingViolation},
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

constexpr int kWalk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An open of an existing entry: never through a link at the part, never
// waiting on a lease (the descriptor blocks again once it is open).
int OpenExisting(int directory, const std::string& part, int access) {
  const int fd =
      openat(directory, part.c_str(),
             access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

uint16_t HoldRoot(int& directory) {
  directory = open("/", kWalk);
  return directory < 0 ? LastError() : 0;
}

uint16_t HoldCurrent(int& directory) {
  directory = open(".", kWalk);
  return directory < 0 ? LastError() : 0;
}

uint16_t HoldDirectoryPath(const std::string& path, int& directory) {
  directory = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return directory < 0 ? LastError() : 0;
}

uint16_t HoldAgain(int directory, int& copy) {
  copy = fcntl(directory, F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? LastError() : 0;
}

uint16_t HoldInside(int directory, const std::string& part, int& inside) {
  inside = openat(directory, part.c_str(), kWalk);
  return inside < 0 ? LastError() : 0;
}

uint16_t Look(int directory, const std::string& part, bool follow,
              Entry& entry) {
  struct stat info;
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (fstatat(directory, part.empty() ? "." : part.c_str(), &info, flags) !=
      0) {
    return LastError();
  }
  entry = EntryOf(info);
  return 0;
}

uint16_t LookAtOpen(int fd, Entry& entry) {
  struct stat info;
  if (fstat(fd, &info) != 0) return LastError();
  entry = EntryOf(info);
  return 0;
}

uint16_t ReadLink(int directory, const std::string& part, std::string& target) {
  char buffer[4096];
  const ssize_t length =
      readlinkat(directory, part.c_str(), buffer, sizeof buffer);
  if (length < 0) return LastError();
  if (size_t(length) >= sizeof buffer) return error::kPathNotFound;
  target.assign(buffer, size_t(length));
  return 0;
}

uint16_t OpenListing(int directory, Listing& listing) {
  listing.stream = nullptr;
  const int fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    const uint16_t failure = LastError();
    close(fd);
    return failure;
  }
  listing.stream = stream;
  return 0;
}

bool NextName(Listing& listing, std::string_view& name) {
  if (listing.stream == nullptr) return false;
  const dirent* item = readdir(static_cast<DIR*>(listing.stream));
  if (item == nullptr) return false;
  name = item->d_name;
  return true;
}

void CloseListing(Listing& listing) {
  if (listing.stream != nullptr) closedir(static_cast<DIR*>(listing.stream));
  listing.stream = nullptr;
}

uint16_t OpenForUpdate(int directory, const std::string& part, int& fd,
                       bool& readOnly) {
  readOnly = false;
  fd = OpenExisting(directory, part, O_RDWR);
  if (fd < 0 && errno == EROFS) {
    fd = OpenExisting(directory, part, O_RDONLY);
    readOnly = true;
  }
  return fd < 0 ? LastError() : 0;
}

uint16_t OpenToRead(int directory, const std::string& part, int& fd) {
  fd = OpenExisting(directory, part, O_RDONLY);
  return fd < 0 ? LastError() : 0;
}

uint16_t OpenDirectory(int directory, int& fd) {
  fd = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? LastError() : 0;
}

uint16_t CreateNew(int directory, const std::string& part, uint32_t mode,
                   int& fd, bool& taken) {
  fd = openat(directory, part.c_str(),
              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
              mode_t(mode));
  taken = fd < 0 && errno == EEXIST;
  return fd < 0 ? LastError() : 0;
}

// A pipe has no lease, and a pipe's open for writing waits for its reader,
// as it always has.
uint16_t OpenStreamToWrite(int directory, const std::string& part, int& fd) {
  fd = openat(directory, part.c_str(),
              O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  return fd < 0 ? LastError() : 0;
}

uint16_t Close(int fd) {
  if (close(fd) != 0 && errno != EINTR) return LastError();
  return 0;
}

uint16_t CreateAnonymous(int& fd) {
  fd = memfd_create("marno", MFD_CLOEXEC);
  if (fd >= 0) return 0;
  // A kernel without memory files: a file of the temporary directory that
  // never had a name there.
  const char* temporary = getenv("TMPDIR");
  if (temporary == nullptr || *temporary == '\0') temporary = "/tmp";
  fd = open(temporary, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  return fd < 0 ? LastError() : 0;
}

// AT_EACCESS: the file-system identity that the opens use, also while a
// process of root acts for another user.
uint16_t MayChangeIn(int directory) {
  return faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0
                                                                 : LastError();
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

uint16_t FlushDirectory(int directory) {
  const int fd = openat(directory, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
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
uint16_t SharedForWriting(int fd) {
  Entry entry;
  if (LookAtOpen(fd, entry) != 0 || !entry.regular) return 0;
  // A writer that opens while the lease is held makes the kernel signal
  // the holder: SIGURG, which is ignored, rather than SIGIO, which ends
  // the process.
  fcntl(fd, F_SETSIG, SIGURG);
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return 0;
  }
  return errno == EAGAIN ? error::kSharingViolation : 0;
}

// /proc/locks lists every lease of the host with the holder's process and
// the file as major:minor:inode. A lease of somebody else's (a board's
// write lease, a file server's read lease for its client) would make our
// open for writing wait for the kernel's lease-break time.
bool LeasedElsewhere(const Entry& entry) {
  const int fd = open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char file[64];
  snprintf(file, sizeof file, " %02x:%02x:%llu ",
           unsigned(major(dev_t(entry.device))),
           unsigned(minor(dev_t(entry.device))),
           static_cast<unsigned long long>(entry.inode));
  const long self = long(getpid());
  static char table[1 << 16];
  std::string line;
  bool leased = false;
  size_t got;
  while (!leased && ReadFully(fd, table, sizeof table, -1, got) == 0 &&
         got > 0) {
    for (size_t i = 0; i < got && !leased; ++i) {
      if (table[i] != '\n') {
        line += table[i];
        continue;
      }
      line += ' ';
      long holder = 0;
      const char* lease = std::strstr(line.c_str(), " LEASE ");
      if (lease != nullptr && std::strstr(line.c_str(), file) != nullptr &&
          sscanf(lease, " LEASE %*s %*s %ld", &holder) == 1 && holder != self) {
        leased = true;
      }
      line.clear();
    }
  }
  close(fd);
  return leased;
}

uint16_t LockExclusive(int fd, bool& held) {
  held = flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (!held && errno == EWOULDBLOCK) return error::kSharingViolation;
  return 0;
}

uint16_t Erase(int directory, const std::string& part) {
  return unlinkat(directory, part.c_str(), 0) != 0 ? LastError() : 0;
}

uint16_t RenameOver(int fromDirectory, const std::string& from, int toDirectory,
                    const std::string& to) {
  return renameat(fromDirectory, from.c_str(), toDirectory, to.c_str()) != 0
             ? LastError()
             : 0;
}

uint16_t RenameNoReplace(int fromDirectory, const std::string& from,
                         int toDirectory, const std::string& to) {
  if (renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(),
                RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return LastError();
  }
  // A file system without the flag: a hard link cannot replace a name.
  if (linkat(fromDirectory, from.c_str(), toDirectory, to.c_str(), 0) == 0) {
    return unlinkat(fromDirectory, from.c_str(), 0) == 0 ? 0 : LastError();
  }
  if (errno == EEXIST || errno == EXDEV || errno == ENOENT) return LastError();
  // No hard links there (or a directory): look, then rename.
  struct stat info;
  if (fstatat(toDirectory, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    return error::kAccessDenied;
  }
  return RenameOver(fromDirectory, from, toDirectory, to);
}

uint16_t ChangeTo(int directory) {
  return fchdir(directory) == 0 ? 0 : LastError();
}

uint16_t WorkingDirectory(std::string& path) {
  char* found = getcwd(nullptr, 0);
  if (found == nullptr) return LastError();
  path = found;
  free(found);
  return 0;
}

std::string PathOf(int directory) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", directory);
  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path);
  if (length <= 0 || size_t(length) >= sizeof path) return "";
  return std::string(path, size_t(length));
}

const char* Environment(const char* name) { return getenv(name); }

void TellOnStandardError(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  size_t done;
  WriteFully(STDERR_FILENO, whole.data(), whole.size(), -1, done);
}

// ---------------------------------------------------------------------------
// Identity. The file-system identity is the thread's own and the layer has
// one thread; the supplementary groups are the process's.
namespace {
struct Acting {
  bool on = false;
  uid_t user = 0;
  gid_t group = 0;
  int savedCount = 0;
  gid_t saved[NGROUPS_MAX];
};
Acting acting;

bool SetFileSystemIdentity(uid_t user, gid_t group) {
  setfsgid(group);
  setfsuid(user);
  // Both report the earlier value, never a failure: ask again.
  return uid_t(setfsuid(uid_t(-1))) == user &&
         gid_t(setfsgid(gid_t(-1))) == group;
}
}  // namespace

bool IsRoot() { return geteuid() == 0; }

bool ActAs(uint32_t user) {
  if (!IsRoot() || acting.on) return false;
  // His groups as a login gives them; a user the host cannot name gets no
  // group beyond nogroup.
  gid_t group = 65534;
  static gid_t groups[NGROUPS_MAX];
  int count = 0;
  char buffer[16384];
  passwd record;
  passwd* found = nullptr;
  if (getpwuid_r(uid_t(user), &record, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    group = found->pw_gid;
    count = NGROUPS_MAX;
    if (getgrouplist(found->pw_name, group, groups, &count) < 0) count = 0;
  }
  if (count == 0) groups[count++] = group;
  acting.savedCount = getgroups(NGROUPS_MAX, acting.saved);
  if (acting.savedCount < 0) acting.savedCount = 0;
  if (setgroups(size_t(count), groups) != 0) return false;
  acting.on = true;
  acting.user = uid_t(user);
  acting.group = group;
  if (!SetFileSystemIdentity(acting.user, acting.group)) {
    ActAsSelf();
    return false;
  }
  return true;
}

void ActAsSelf() {
  if (!acting.on) return;
  SetFileSystemIdentity(geteuid(), getegid());
  setgroups(size_t(acting.savedCount), acting.saved);
  acting.on = false;
}

void RootForAMoment(bool on) {
  if (!acting.on) return;
  if (on) {
    SetFileSystemIdentity(geteuid(), getegid());
  } else if (!SetFileSystemIdentity(acting.user, acting.group)) {
    // Never go on with root's rights for the user's files.
    _exit(1);
  }
}

uint32_t ActingUser() { return uint32_t(setfsuid(uid_t(-1))); }

}  // namespace platform::dos::host

// The host calls of the DOS layer, each as thin as it can be. One result
// convention: an operation gives 0 or the DOS error that its host failure
// means (through the one table of host errors), and what it finds comes
// back through its out parameters.
//
// Every call that names an entry names it as one part inside a directory
// the caller holds by descriptor: a path handed to the kernel twice can lead
// somewhere else the second time, a held directory cannot. For the DOS
// layer's own files; program code never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos::host {

// What the host tells of an entry.
struct Entry {
  bool directory = false;
  bool regular = false;
  bool link = false;    // only where links are not followed
  bool stream = false;  // a pipe, a socket or a character device
  uint32_t mode = 0;    // the permission and set-id bits
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;  // hard links
  int64_t size = 0;
};
// A file without any write permission bit carries the DOS read-only
// attribute: nobody may write it, whatever the host would allow root.
constexpr bool IsReadOnly(const Entry& entry) {
  return (entry.mode & 0222) == 0;
}
constexpr bool SameFile(const Entry& a, const Entry& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Directories held for walking (O_PATH: they need only search permission,
// and can neither be read nor locked through).
uint16_t HoldRoot(int& directory);
uint16_t HoldCurrent(int& directory);
uint16_t HoldAgain(int directory, int& copy);
// A directory the person who started the program named by its host path.
uint16_t HoldDirectoryPath(const std::string& path, int& directory);
// The directory named by one part inside a held one, never through a link.
uint16_t HoldInside(int directory, const std::string& part, int& inside);

// One part inside a held directory.
uint16_t Look(int directory, const std::string& part, bool follow,
              Entry& entry);
uint16_t LookAtOpen(int fd, Entry& entry);
// The target of the symbolic link at the part, as the link holds it.
uint16_t ReadLink(int directory, const std::string& part, std::string& target);
// The names in a held directory, one after another: Next gives false at the
// end. Listing needs read permission on the directory.
struct Listing {
  void* stream = nullptr;
};
uint16_t OpenListing(int directory, Listing& listing);
bool NextName(Listing& listing, std::string_view& name);
void CloseListing(Listing& listing);

// Descriptors. Opens of an existing entry never follow a link at the part
// and never wait on another process's lease: an open that would have to
// wait for one fails with 32 at once.
// An existing file for reading and writing; on a read-only file system for
// reading only, as DOS opens it there and refuses only its writes.
uint16_t OpenForUpdate(int directory, const std::string& part, int& fd,
                       bool& readOnly);
uint16_t OpenToRead(int directory, const std::string& part, int& fd);
// A held directory for what needs a real descriptor (a lock, a flush).
uint16_t OpenDirectory(int directory, int& fd);
// Makes a new file at a free name, never opening what stands there (taken
// tells that something did); mode is the file's permission before the
// umask.
uint16_t CreateNew(int directory, const std::string& part, uint32_t mode,
                   int& fd, bool& taken);
// Opens a pipe or a device at the part for writing, as creating over one
// does: it has nothing to truncate.
uint16_t OpenStreamToWrite(int directory, const std::string& part, int& fd);
uint16_t Close(int fd);  // a close cut short by a signal has closed
// A new file that no directory holds and only this process reaches, in
// memory where the host has that: it goes with its last descriptor, also
// when the process is killed.
uint16_t CreateAnonymous(int& fd);
// Whether the user now in force may make and remove names in a held
// directory, as a create, an erase or a rename there needs.
uint16_t MayChangeIn(int directory);

// Transfers at an offset, or at the descriptor's own when it is negative (a
// pipe, a device, a copy from start to end). A read goes on until the count
// or the end of the file; a write until the count or as much as fits, since
// a full disk or a file that cannot grow ends it short without an error,
// as DOS does.
uint16_t ReadFully(int fd, void* buffer, size_t count, int64_t at,
                   size_t& done);
uint16_t WriteFully(int fd, const void* buffer, size_t count, int64_t at,
                    size_t& done);
// Moves the descriptor's own position: only a pipe or a device has one to
// move, or to refuse to move.
uint16_t SeekStream(int fd, int64_t offset);
// Flushes to the disk; what cannot be flushed has nothing to flush.
uint16_t FlushFile(int fd);
uint16_t FlushDirectory(int directory);
// Owner and group (where the process may not give them, they stay as they
// are), and the permission bits.
uint16_t SetOwner(int fd, uint32_t owner, uint32_t group);
uint16_t SetMode(int fd, uint32_t mode);

// Whether another process holds the file open for writing: 32 when it
// does, else 0, also where nothing can be told.
uint16_t SharedForWriting(int fd);
// Whether another process holds a lease on the file, from the kernel's
// table of locks; asked before any open that would break the lease.
bool LeasedElsewhere(const Entry& entry);
// An exclusive lock on a directory's descriptor, never waiting: 32 when
// another process holds it. A file system without such locks gives 0 and
// nothing held.
uint16_t LockExclusive(int fd, bool& held);

// Names inside held directories.
uint16_t Erase(int directory, const std::string& part);
// Renames over an existing target in one step; 17 across file systems.
uint16_t RenameOver(int fromDirectory, const std::string& from, int toDirectory,
                    const std::string& to);
// Renames without replacing: an existing target is refused with 5.
uint16_t RenameNoReplace(int fromDirectory, const std::string& from,
                         int toDirectory, const std::string& to);

// The working directory.
uint16_t ChangeTo(int directory);
uint16_t WorkingDirectory(std::string& path);
// The host path of a held directory, for what is shown to a person.
std::string PathOf(int directory);

// The environment variable of that name, or nullptr.
const char* Environment(const char* name);
// A line for the person who started the program, on standard error.
void TellOnStandardError(std::string_view line);

// Identity. Root is the only process whose links the layer checks, and the
// only one that may act for another user.
bool IsRoot();
// Acts for a user: his file-system user and group and his supplementary
// groups, until ActAsSelf. False where the host would not take them.
bool ActAs(uint32_t user);
void ActAsSelf();
// Root's own file-system identity for one call that only root may make
// (giving a file its owner), then back to the user acted for.
void RootForAMoment(bool on);
uint32_t ActingUser();  // the file-system user now in force

}  // namespace platform::dos::host

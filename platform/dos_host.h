// The host calls of the DOS layer, each as thin as it can be. One result
// convention: an operation gives 0 or the DOS error that its host failure
// means (through the one table of host errors), and what it finds comes
// back through its out parameters; a question (is it a link, may it be
// followed) answers yes or no. Host paths in, host paths out. For the DOS
// layer's own files; program code never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::dos::host {

// Host paths. An empty directory is the current one, so relative names stay
// relative and no host path grows longer than the name given.
std::string Join(const std::string& directory, std::string_view part);
std::string DirectoryOf(const std::string& path);  // "" for the current one

// What the host tells of an entry.
struct Entry {
  bool directory = false;
  bool regular = false;
  bool link = false;    // only from LookAtLink
  bool stream = false;  // a pipe, a socket or a character device
  uint32_t mode = 0;    // the permission and set-id bits
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;  // hard links
  int64_t size = 0;
};
uint16_t Look(const std::string& path, Entry& entry);  // follows links
uint16_t LookAtLink(const std::string& path, Entry& entry);
uint16_t LookAtOpen(int fd, Entry& entry);
// A file without any write permission bit carries the DOS read-only
// attribute: nobody may write it, whatever the host would allow root.
constexpr bool IsReadOnly(const Entry& entry) {
  return (entry.mode & 0222) == 0;
}

// Links. ReadLink gives the target of a symbolic link as a path usable from
// here, or false when the entry is no link.
bool ReadLink(const std::string& path, std::string& next);
// Follows a chain of symbolic links to the entry at its end, which need not
// exist (a link to a file still to be made).
std::string FollowLinks(std::string path);
// Whether this process may follow the chain of links that starts at the
// path (none at all is trusted).
bool LinksTrusted(const std::string& path);

// Looks a name part up in a directory: the entry of exactly that name, else
// the first (in byte order) that differs only in letter case.
uint16_t FindEntry(const std::string& directory, std::string_view part,
                   std::string& entry);
// Refuses an existing entry that DOS would not open, create over or erase
// as a file (a directory, a read-only file); tells whether it is a stream.
uint16_t RefuseAsFile(const std::string& path, bool* stream = nullptr);

// Descriptors.
// An existing file for reading and writing; on a read-only file system for
// reading only, as DOS opens it there and refuses only its writes.
uint16_t OpenForUpdate(const std::string& path, int& fd, bool& readOnly);
// For reading, never through a symbolic link at the name.
uint16_t OpenToRead(const std::string& path, int& fd);
uint16_t OpenDirectory(const std::string& path, int& fd);
// Creates or truncates the file at a name, never through a link: a symbolic
// link, or a file with more than one hard link, at the name gives the name
// up first, so that whatever it led to stays as it was. A program's file is
// for reading and writing under the usual permissions; a copy is for
// writing and private until its permissions are set.
enum class Creating { kProgramFile, kCopy };
uint16_t CreateAtName(const std::string& path, Creating kind, int& fd);
uint16_t Close(int fd);  // a close cut short by a signal has closed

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
uint16_t FlushDirectory(const std::string& path);
// Owner and group (where the process may not give them, they stay as
// they are) and then the mode: a change of owner may clear the set-id bits.
uint16_t SetOwner(int fd, uint32_t owner, uint32_t group);
uint16_t SetMode(int fd, uint32_t mode);

// Whether another process holds a file open for writing: 32 when it does,
// else 0, also where nothing can be told.
uint16_t SharedForWriting(const std::string& path);
// An exclusive lock on a directory's descriptor, never waiting: 32 when
// another process holds it. A file system without such locks gives 0 and
// nothing held.
uint16_t LockExclusive(int fd, bool& held);

// Names.
uint16_t Erase(const std::string& path);
// Renames over an existing target in one step; 17 across file systems.
uint16_t RenameOver(const std::string& from, const std::string& to);
// Renames without replacing: an existing target is refused with 5.
uint16_t RenameNoReplace(const std::string& from, const std::string& to);

// The working directory. ChangeTo reaches a directory of any length: a path
// the kernel finds too long is walked one directory at a time.
uint16_t ChangeTo(const std::string& path);
uint16_t WorkingDirectory(std::string& path);

}  // namespace platform::dos::host

// MS-DOS services: files and directories, disk space, version, the date
// service that DESQview answers, and running a child program.
//
// Names are DOS names ("C:\QZ\MSGBASE\USERS.BBS", "MARNO.CFG"), at most 79
// characters; both separators work and each part matches a host entry
// case-insensitively. Drive C: is the host root. A process of root follows
// a symbolic link on the way only when the link belongs to root or to the
// owner of what it leads to: any other may have been planted by a user who
// could not write that file himself, and is refused as access denied (5).
//
// Every file operation here is unchecked: a failure sets the pending file
// error, which TakeFileError returns and resets. While an error is pending,
// further operations are not carried out (they fail with that error), except
// that CloseFile always gives the handle back. The checked forms end the run
// as a runtime fault with the pending error's number.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "platform/dos_errors.h"

namespace platform::dos {

struct File {
  int32_t handle = -1;  // -1: not open
  uint16_t recordSize = 128;
};

uint16_t TakeFileError();
uint16_t PendingFileError();  // looks without taking

// Open an existing file for reading and writing (the default open mode).
void OpenFile(File& file, std::string_view name, uint16_t recordSize);
// Create or truncate, for reading and writing; an open file is closed first.
// The file is always a new one of this process's own: whatever stands at
// the name (a file, a symbolic link, a hard link of another file) is given
// up as a name, and whatever it led to stays as it was; a pipe or a device
// is written as it is.
void CreateFile(File& file, std::string_view name, uint16_t recordSize);
void CloseFile(File& file);
// Commit (INT 21h 68h): the file's data and its directory entry on disk.
void CommitFile(File& file);
// Gives an open file the permission bits of another open file, and its
// owner and group where this process may give them.
void CopyAccess(File& file, File& model);
// From now on the files this process creates are readable by their owner
// alone until they are given other permissions: they hold what the files
// they copy hold.
void KeepNewFilesPrivate();
// A process of root acts for the user who controls the named settings
// file: its owner, or the owner of a directory on the way to it, other than
// root. It then opens, creates, renames and erases with his rights alone,
// and takes its own back only to give a replaced file its old owner. A file
// that two different users control (or that cannot be looked at) fails
// with 5, and the process acts for nobody from then on; one that only root
// controls leaves root as it is. Processes of other users are left to the
// host's permissions.
void ActForController(std::string_view settingsName);
// A dry run: from now on this process creates, writes, renames and erases
// no file of the host. The first open of a file copies it into a private
// file in memory, which its name then leads to; a create makes such a file;
// erases, renames and replaces act on the copies. Each first makes the
// tests of the host's files that change nothing (a directory or a
// read-only file at the name, a directory this user may not change, a file
// another process holds open for writing), so that it fails where the real
// one would fail for them. Locks, the sharing test, the directories and
// the free space are the host's. The copies go with the process however it
// ends, leaving no name anywhere.
void WorkOnCopies();

// Block transfer of whole records; gives the number of records moved.
uint16_t ReadBlock(File& file, void* buffer, uint16_t records);
uint16_t WriteBlock(File& file, const void* buffer, uint16_t records);
// One record; short gives error 100 (read) or 101 (write).
void ReadRecord(File& file, void* record);
void WriteRecord(File& file, const void* record);
void SeekRecord(File& file, uint32_t record);
// Size in whole records (rounded down); -1 after a failure.
int32_t FileSizeRecords(File& file);

void EraseFile(std::string_view name);

// File sharing, as far as the host can tell it. TestSharing fails with 32
// when another process holds the named file open for writing; a file
// system that cannot tell (no leases, a file of somebody else's that this
// process may not lease) counts as not shared. LockDirectory locks a
// directory for this process until it ends, however it ends, never
// waiting: it fails with 32 when another process holds the lock. A file
// system without locks lets it succeed. Both change nothing on disk.
void TestSharing(std::string_view name);
void LockDirectory(std::string_view path);
// Locks the directory that the named file really lies in, after the links
// at its name (or the one it would be made in), as LockDirectory does: two
// names that lead to one file through a link share one lock.
void LockFileDirectory(std::string_view name);
// Fails with 5 when the target exists, with 17 across file systems.
void RenameFile(std::string_view from, std::string_view to);

// Directories. Drive 0 is the current drive, 1 is A:, 3 is C:.
void ChangeDirectory(std::string_view path);
// The full form "C:\PATH" of a drive's current directory, at most 79
// characters of it (the host's own form is kept behind it for the return).
void GetCurrentDirectory(uint8_t drive, char (&path)[80]);
uint8_t CurrentDrive();  // 0 = A:, 2 = C:
// Free bytes of the current drive for an unprivileged writer, or -1.
int64_t DiskFree();

// The drive letters the sysop gives host directories, as the board's
// emulator mounts them, from MARNOX_DRIVES ("C=/srv/board/c:D=/srv/d"):
// unmapped, C: is the host root and the only drive. Taken once, first thing
// in main. A bad map (not LETTER=DIRECTORY, a letter twice, a directory
// that is not there or not one) is told on standard error after the
// program's name, and gives false: the program then ends before it touches
// any file.
bool MapDrives(std::string_view program);

// The layer's fixed DOS version: major in the low byte, minor in the high.
uint16_t DosVersion();

// INT 21h 2Bh, set date: gives AL, FFh for an invalid date. It never sets
// the host clock; a multitasker answers the 'DESQ' date with another value.
uint8_t SetDate(uint16_t year, uint8_t month, uint8_t day);

// Runs the program installed beside this executable with the tail as its one
// argument and waits for it. A missing or unrunnable program does nothing.
void Execute(std::string_view program, std::string_view tail);
// Hands the terminal and the signal dispositions back as they were found
// (before a child), or takes them again and redraws (after it).
void SwapVectors();

}  // namespace platform::dos

namespace platform::checked {
// The same operations ending the run as a runtime fault on any error.
// The fault location is the line of the call.
using Site = std::source_location;
void OpenFile(dos::File& file, std::string_view name, uint16_t recordSize,
              Site site = Site::current());
void CreateFile(dos::File& file, std::string_view name, uint16_t recordSize,
                Site site = Site::current());
void CloseFile(dos::File& file, Site site = Site::current());
void ReadRecord(dos::File& file, void* record, Site site = Site::current());
void WriteRecord(dos::File& file, const void* record,
                 Site site = Site::current());
void SeekRecord(dos::File& file, uint32_t record, Site site = Site::current());
int32_t FileSizeRecords(dos::File& file, Site site = Site::current());
void RenameFile(std::string_view from, std::string_view to,
                Site site = Site::current());
// Ends the run when an error is pending.
void Check(Site site = Site::current());
}  // namespace platform::checked

namespace platform::dos {
// Puts a finished work file in the place of an existing file so that the
// target names a complete file at every instant: the work file is flushed,
// renamed over the target in one step (across file systems it is first
// copied beside the target under the work file's own name, the last part of
// workName, and flushed; a work file of the target's name is refused there
// with 5), and the directory is flushed. The new file keeps the old one's
// permission bits, and its owner and group where the process may set them; a
// symbolic link keeps pointing at the replaced file. Right before the rename
// the target is tested as TestSharing does: a target that another process holds
// open for writing fails the replace with 32 and is left as it was. Unchecked,
// as the other operations.
void ReplaceFile(std::string_view workName, std::string_view targetName);
}  // namespace platform::dos

namespace platform::checked {
void ReplaceFile(std::string_view workName, std::string_view targetName,
                 Site site = Site::current());
}  // namespace platform::checked

namespace platform::dos {
// The host path that a DOS file name resolves to, absolute, its links
// followed, in code page 437 (what has no code there shows as '?'), for a
// sysop's log; gives its length, 0 when the name leads nowhere on the host.
// Changes nothing and leaves no file error pending.
constexpr std::size_t kHostNameSize = 4096;
std::size_t HostNameOf(std::string_view dosName,
                       char (&hostName)[kHostNameSize]);
}  // namespace platform::dos

// DOS names: the parse of a name into its drive, root and parts, which
// needs no file system, and the resolution of a parsed name against the
// host's directories. For the DOS layer's own files and their tests;
// program code never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_host.h"

namespace platform::dos {

// A name of up to 255 characters has at most 128 parts ("A\B\...").
constexpr size_t kMaxNameParts = 128;

// A name as written, cut into its pieces; the parts view the name itself.
// Both separators cut. A part may be empty (two separators in a row); a
// name with no part names the root or the current directory of its drive.
struct ParsedName {
  char drive = 0;         // the letter before ':' as written, 0 for none
  bool absolute = false;  // from the drive's root
  size_t partCount = 0;
  std::string_view parts[kMaxNameParts];
  bool finalSeparator = false;  // a separator after the last part
  bool tooManyParts = false;    // more parts than any DOS string holds
};
ParsedName ParseName(std::string_view name);

// The drives. Unmapped, C: is the host root and the only drive. A sysop
// may give drive letters host directories, as the board's emulator mounts
// them: then C: (or any letter) is that directory, and a DOS name never
// climbs above its drive's directory with "..". The map is taken once, at
// the start, from MARNOX_DRIVES; each directory is held from then on.
struct Drives {
  bool loaded = false;
  int root[26] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  uint8_t current = 2;  // 0 = A:
  // The working directory lies in no mapped directory: names relative to
  // it are the host's, as without a map.
  bool outside = false;
};
Drives& DriveMap();
// The drive a parsed name is on (0 = A:), or -1 for one that does not
// exist.
int DriveOf(const ParsedName& parsed);
// Holds the root directory of an existing drive.
uint16_t HoldDriveRoot(int drive, int& directory);
// Whether a parsed name is on the current drive.
bool OnCurrentDrive(const ParsedName& parsed);

// Letter case as DOS ignores it: only A-Z and a-z; other bytes as they are.
bool SameNameFolded(std::string_view a, std::string_view b);

// A name resolved into what the walk holds: the directory that the entry
// lies in, held by descriptor, and the entry's name in it. Every use of
// the entry goes through the held directory, so that a rename elsewhere on
// the path between the resolution and the use changes nothing.
struct Resolved {
  uint16_t error = 0;   // 0, or why the name leads nowhere
  int directory = -1;   // held; for a directory's name, that directory
  std::string part;     // the entry as the directory holds it, or as given
                        // for one to create; empty for a directory's name
  bool exists = false;  // the last part names an existing entry
};
// Turns a DOS name into a held place on its drive (unmapped, C: is the
// host root and the current drive), each part matches a host entry
// case-insensitively, and a process of root follows only the symbolic links on
// the way that it may trust. A name for a directory may end in a separator and
// may be empty (the current directory); a file name may not. The caller
// releases what is held, also after an error.
Resolved Resolve(std::string_view name, bool directory);
void Release(Resolved& resolved);
// A directory that is not there is missing on the way, whichever part: a
// missing file (2) is a missing path (3).
uint16_t AsDirectoryFailure(uint16_t failure);

// Follows the symbolic links at the part to the entry that the chain ends
// at, which need not exist (a link to a file still to be made): afterwards
// the place names no link. Root follows a link only when it belongs to root
// or to the owner of that entry; otherwise 5. end describes the entry when
// it exists.
uint16_t FollowLinks(Resolved& place, host::Entry& end);

// One step up from a held directory towards the host's root: gives what
// the directory is, then holds its parent in its place; at the root
// (top) nothing moves. Gives 0 or the DOS error.
uint16_t StepUp(int& directory, host::Entry& entry, bool& top);

// The host path of a place, for what is shown to a person.
std::string HostPathOf(const Resolved& place);

}  // namespace platform::dos

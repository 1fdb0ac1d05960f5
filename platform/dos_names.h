// DOS names: the parse of a name into its drive, root and parts, which
// needs no file system, and the resolution of a parsed name against the
// host's directories. For the DOS layer's own files and their tests;
// program code never includes this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Whether a parsed name is on the current drive, C:, the only one there is.
bool OnCurrentDrive(const ParsedName& parsed);

// Letter case as DOS ignores it: only A-Z and a-z; other bytes as they are.
bool SameNameFolded(std::string_view a, std::string_view b);

struct Resolved {
  uint16_t error = 0;   // 0, or why the name leads nowhere
  std::string host;     // the host path of the entry, or of the one to create
  bool exists = false;  // the last part names an existing entry
};
// Turns a DOS name into a host path: drive C: is the host root and the
// current drive, each part matches a host entry case-insensitively, and a
// process of root follows only the symbolic links on the way that it may
// trust. A name for a directory may end in a separator and may be empty
// (the current directory); a file name may not.
Resolved Resolve(std::string_view name, bool directory);

}  // namespace platform::dos

// The drive letters of a board that runs under an emulator whose drives are
// host directories: the board's own DOS paths (C:\QZ\MSGBASE\) then find
// its files without a host path typed into the settings.
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace platform::dos {
namespace {

constexpr const char* kVariable = "MARNOX_DRIVES";

// The drive whose directory holds the working directory, the deepest one
// where one mapped directory lies inside another; none marks it outside.
void FindCurrentDrive(Drives& drives) {
  drives.current = 2;
  drives.outside = false;
  int here;
  if (host::HoldCurrent(here) != 0) return;
  bool top = false;
  for (int depth = 0; depth < 4096 && !top; ++depth) {
    host::Entry entry;
    if (StepUp(here, entry, top) != 0) break;
    for (int drive = 0; drive < 26; ++drive) {
      int root;
      if (drives.root[drive] < 0 && drive != 2) continue;
      if (HoldDriveRoot(drive, root) != 0) continue;
      host::Entry rootEntry;
      const bool same = host::LookAtOpen(root, rootEntry) == 0 &&
                        host::SameFile(rootEntry, entry);
      host::Close(root);
      if (same) {
        drives.current = uint8_t(drive);
        host::Close(here);
        return;
      }
    }
  }
  host::Close(here);
  drives.outside = true;
}

bool Refuse(std::string_view program, const std::string& why) {
  host::TellOnStandardError(std::string(program) + ": " + kVariable + ": " +
                            why);
  return false;
}

}  // namespace

bool MapDrives(std::string_view program) {
  Drives& drives = DriveMap();
  if (drives.loaded) return true;
  drives.loaded = true;
  const char* given = host::Environment(kVariable);
  if (given == nullptr || *given == '\0') return true;
  const std::string_view map = given;
  size_t start = 0;
  while (start <= map.size()) {
    size_t stop = map.find(':', start);
    if (stop == std::string_view::npos) stop = map.size();
    const std::string_view entry = map.substr(start, stop - start);
    start = stop + 1;
    if (entry.empty()) continue;
    const char letter = entry[0] >= 'a' && entry[0] <= 'z'
                            ? char(entry[0] - 'a' + 'A')
                            : entry[0];
    if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != '=') {
      std::string why(1, '\'');
      why.append(entry);
      why.append("' is not LETTER=DIRECTORY");
      return Refuse(program, why);
    }
    const int drive = letter - 'A';
    const std::string directory(entry.substr(2));
    const std::string name = std::string(1, letter) + ":";
    if (drives.root[drive] >= 0) {
      return Refuse(program, name + " is given twice");
    }
    if (directory[0] != '/') {
      return Refuse(program,
                    name + " '" + directory + "' is not an absolute path");
    }
    // Held from now on, so that the drive stays the directory it was. The
    // path is the sysop's own, given where the program is started: its
    // links are followed as a shell follows them.
    int root;
    if (const uint16_t failure = host::HoldDirectoryPath(directory, root)) {
      return Refuse(program, name + " " + directory +
                                 (failure == error::kFileNotFound ||
                                          failure == error::kPathNotFound
                                      ? " does not exist or is no directory"
                                      : " cannot be opened"));
    }
    drives.root[drive] = root;
  }
  FindCurrentDrive(drives);
  return true;
}

}  // namespace platform::dos

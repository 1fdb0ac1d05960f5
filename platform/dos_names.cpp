// DOS names: the pure parse and the resolution against the host.
#include "platform/dos_names.h"

#include "platform/dos.h"

namespace platform::dos {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
char Fold(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

ParsedName ParseName(std::string_view name) {
  ParsedName parsed;
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    parsed.drive = rest[0];
    rest.remove_prefix(2);
  }
  if (!rest.empty() && IsSeparator(rest[0])) {
    parsed.absolute = true;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return parsed;
  if (IsSeparator(rest.back())) {
    parsed.finalSeparator = true;
    rest.remove_suffix(1);
  }
  // What is left holds at least one part, perhaps an empty one.
  while (true) {
    size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (parsed.partCount == kMaxNameParts) {
      parsed.tooManyParts = true;
      return parsed;
    }
    parsed.parts[parsed.partCount++] = rest.substr(0, end);
    if (end == rest.size()) return parsed;
    rest.remove_prefix(end + 1);
  }
}

Drives& DriveMap() {
  static Drives drives;
  return drives;
}

int DriveOf(const ParsedName& parsed) {
  const Drives& drives = DriveMap();
  if (parsed.drive == 0) return drives.current;
  const char letter = Fold(parsed.drive);
  if (letter < 'a' || letter > 'z') return -1;
  const int drive = letter - 'a';
  if (drives.root[drive] >= 0 || drive == 2) return drive;
  return -1;
}

uint16_t HoldDriveRoot(int drive, int& directory) {
  const int held = DriveMap().root[drive];
  if (held >= 0) return host::HoldAgain(held, directory);
  return host::HoldRoot(directory);  // C: unmapped
}

bool OnCurrentDrive(const ParsedName& parsed) {
  return DriveOf(parsed) == DriveMap().current;
}

bool SameNameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

namespace {

// As the kernel counts them: a chain longer than this is a loop.
constexpr int kMaxHops = 40;

void Drop(int& fd) {
  if (fd >= 0) host::Close(fd);
  fd = -1;
}

// The entry of exactly that name, else the first (in byte order) that
// differs only in letter case, so the choice is stable.
uint16_t FindEntry(int directory, std::string_view part, std::string& entry) {
  host::Entry found;
  const std::string exact(part);
  const uint16_t looked = host::Look(directory, exact, false, found);
  if (looked == 0) {
    entry = exact;
    return 0;
  }
  if (looked != error::kFileNotFound) return looked;
  host::Listing listing;
  if (const uint16_t failure = host::OpenListing(directory, listing)) {
    return failure;
  }
  bool matched = false;
  std::string_view name;
  while (host::NextName(listing, name)) {
    if (SameNameFolded(name, part) && (!matched || name < entry)) {
      entry = name;
      matched = true;
    }
  }
  host::CloseListing(listing);
  return matched ? 0 : error::kFileNotFound;
}

uint16_t Enter(int& directory, std::string_view part, bool folded, int& hops);

// The root of the drive the name being resolved is on: a DOS ".." there
// stays, as it does at a DOS root. -1 while a link's target is walked,
// whose ".." is the host's.
int walkRoot = -1;

// The links from (directory, part) on, each read from the directory that
// holds it. Root trusts a link of root's or of the owner of the entry the
// chain ends at: anybody else's may have been planted in a directory he
// can write, to make root write a file he could not.
uint16_t Chain(int& directory, std::string& part, host::Entry& end,
               bool& exists, int& hops) {
  uint32_t owners[kMaxHops];
  int links = 0;
  exists = false;
  while (true) {
    host::Entry entry;
    const uint16_t looked = host::Look(directory, part, false, entry);
    if (looked == error::kFileNotFound) break;
    if (looked != 0) return looked;
    if (!entry.link) {
      end = entry;
      exists = true;
      break;
    }
    if (links == kMaxHops || ++hops > kMaxHops) return error::kPathNotFound;
    std::string target;
    if (const uint16_t failure = host::ReadLink(directory, part, target)) {
      return failure;
    }
    // The target read is the link's that was looked at: one put in its
    // place in between would pass under the first one's owner.
    host::Entry again;
    if (host::Look(directory, part, false, again) != 0 ||
        !host::SameFile(entry, again)) {
      return error::kAccessDenied;
    }
    owners[links++] = entry.owner;
    if (target.empty()) return error::kFileNotFound;
    if (target[0] == '/') {
      Drop(directory);
      if (const uint16_t failure = host::HoldRoot(directory)) return failure;
    }
    // Every part but the last is a directory on the way; a target that
    // ends in a separator names a directory, which is its own entry ".".
    size_t start = 0;
    std::string last = ".";
    while (start < target.size()) {
      size_t stop = target.find('/', start);
      if (stop == std::string::npos) stop = target.size();
      const std::string_view piece(target.data() + start, stop - start);
      start = stop + 1;
      if (piece.empty()) continue;
      if (stop == target.size()) {
        last = std::string(piece);
        break;
      }
      const int root = walkRoot;
      walkRoot = -1;
      const uint16_t failure = Enter(directory, piece, false, hops);
      walkRoot = root;
      if (failure != 0) return failure;
    }
    part = last;
  }
  if (host::IsRoot()) {
    for (int i = 0; i < links; ++i) {
      if (owners[i] != 0 && (!exists || owners[i] != end.owner)) {
        return error::kAccessDenied;
      }
    }
  }
  return 0;
}

// Moves the held directory into the one the part names, through the links
// there that may be followed. A DOS part matches whatever its case; a part
// of a link's target is a host name as it stands.
uint16_t Enter(int& directory, std::string_view part, bool folded, int& hops) {
  std::string name;
  if (folded && part == ".." && walkRoot >= 0) {
    host::Entry here;
    host::Entry top;
    if (host::LookAtOpen(directory, here) == 0 &&
        host::LookAtOpen(walkRoot, top) == 0 && host::SameFile(here, top)) {
      return 0;
    }
  }
  if (folded) {
    if (const uint16_t failure = FindEntry(directory, part, name)) {
      return AsDirectoryFailure(failure);
    }
  } else {
    name = part;
  }
  int inner;
  if (const uint16_t failure = host::HoldAgain(directory, inner)) {
    return failure;
  }
  host::Entry end;
  bool exists;
  uint16_t failure = Chain(inner, name, end, exists, hops);
  if (failure == 0 && (!exists || !end.directory)) {
    failure = error::kPathNotFound;
  }
  int next = -1;
  if (failure == 0)
    failure = AsDirectoryFailure(host::HoldInside(inner, name, next));
  // What is held is what was checked: a directory put at the name since
  // is not entered.
  host::Entry held;
  if (failure == 0 &&
      (host::LookAtOpen(next, held) != 0 || !host::SameFile(held, end))) {
    failure = error::kAccessDenied;
  }
  Drop(inner);
  if (failure != 0) {
    Drop(next);
    return failure;
  }
  Drop(directory);
  directory = next;
  return 0;
}

// The parts are looked up one by one, so that a directory missing on the
// way is told apart (3) from a missing last part (2, or the name of a file
// to create). The last part of a file's name is left to the operation,
// since a create replaces a link there.
Resolved ResolveOnDrive(const ParsedName& parsed, bool directory, int drive,
                        int root) {
  Resolved result;
  if (parsed.partCount == 0 && !directory) {
    result.error =
        parsed.absolute ? error::kPathNotFound : error::kFileNotFound;
    return result;
  }
  if (parsed.tooManyParts) {
    result.error = error::kPathNotFound;  // no DOS string holds it
    return result;
  }
  // A drive other than the current one has no current directory of its
  // own here: its names start at its root.
  result.error = parsed.absolute || drive != DriveMap().current
                     ? host::HoldAgain(root, result.directory)
                     : host::HoldCurrent(result.directory);
  if (result.error != 0) return result;
  int hops = 0;
  for (size_t i = 0; i < parsed.partCount; ++i) {
    const std::string_view part = parsed.parts[i];
    const bool final = i + 1 == parsed.partCount;
    if (part.empty()) {
      // Two separators in a row.
      result.error = error::kPathNotFound;
      return result;
    }
    if (final && directory) {
      // The directory named: missing, it is a name without an entry.
      std::string entry;
      const uint16_t found = FindEntry(result.directory, part, entry);
      if (found == error::kFileNotFound && !parsed.finalSeparator) {
        result.part = part;
        return result;
      }
    }
    if (!final || directory || parsed.finalSeparator) {
      result.error = Enter(result.directory, part, true, hops);
      if (result.error != 0) return result;
      if (final && !directory) {
        // A file's name that ends in a separator.
        result.error = error::kPathNotFound;
        return result;
      }
      continue;
    }
    const uint16_t found = FindEntry(result.directory, part, result.part);
    if (found == error::kFileNotFound) {
      result.part = part;
      return result;
    }
    if (found != 0) {
      result.error = found;
      return result;
    }
  }
  result.exists = true;
  return result;
}

}  // namespace

Resolved Resolve(std::string_view name, bool directory) {
  const ParsedName parsed = ParseName(name);
  const int drive = DriveOf(parsed);
  Resolved result;
  if (drive < 0) {
    result.error = error::kInvalidDrive;
    return result;
  }
  int root = -1;
  result.error = HoldDriveRoot(drive, root);
  if (result.error != 0) return result;
  // Names relative to a working directory outside every drive's directory
  // are the host's.
  const bool hostsOwn =
      !parsed.absolute && drive == DriveMap().current && DriveMap().outside;
  walkRoot = hostsOwn ? -1 : root;
  result = ResolveOnDrive(parsed, directory, drive, root);
  walkRoot = -1;
  host::Close(root);
  return result;
}

void Release(Resolved& resolved) { Drop(resolved.directory); }

uint16_t AsDirectoryFailure(uint16_t failure) {
  return failure == error::kFileNotFound ? error::kPathNotFound : failure;
}

uint16_t FollowLinks(Resolved& place, host::Entry& end) {
  if (place.part.empty()) {
    place.exists = true;
    return host::Look(place.directory, ".", false, end);
  }
  int hops = 0;
  bool exists;
  const uint16_t failure =
      Chain(place.directory, place.part, end, exists, hops);
  place.exists = exists;
  return failure;
}

uint16_t StepUp(int& directory, host::Entry& entry, bool& top) {
  host::Entry parent;
  uint16_t failure = host::Look(directory, ".", false, entry);
  if (failure == 0) failure = host::Look(directory, "..", false, parent);
  if (failure != 0) return failure;
  top = host::SameFile(entry, parent);
  if (top) return 0;
  int up;
  if (const uint16_t failed = host::HoldInside(directory, "..", up)) {
    return failed;
  }
  host::Close(directory);
  directory = up;
  return 0;
}

std::string HostPathOf(const Resolved& place) {
  std::string path = host::PathOf(place.directory);
  if (place.part.empty() || place.part == ".") return path;
  if (path.empty() || path.back() != '/') path += '/';
  return path + place.part;
}

}  // namespace platform::dos

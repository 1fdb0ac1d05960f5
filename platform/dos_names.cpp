// DOS names: the pure parse and the resolution against the host.
#include "platform/dos_names.h"

#include "platform/dos.h"
#include "platform/dos_host.h"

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

bool OnCurrentDrive(const ParsedName& parsed) {
  return parsed.drive == 0 || Fold(parsed.drive) == 'c';
}

bool SameNameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// The parts are looked up one by one, so that a directory missing on the
// way is told apart (3) from a missing last part (2, or the name of a file
// to create). A directory on the way is followed only through links this
// process may trust; the last part of a file's name is left to the
// operation, since a create replaces a link there.
Resolved Resolve(std::string_view name, bool directory) {
  Resolved result;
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
    // assign(1, c): GCC 12 gives a false -Wrestrict warning for the
    // assignment of a string literal.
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
    const uint16_t found = host::FindEntry(path, part, entry);
    if (found == error::kFileNotFound && last) {
      result.host = host::Join(path, part);
      return result;
    }
    if (found != 0) {
      result.error =
          found == error::kFileNotFound ? error::kPathNotFound : found;
      return result;
    }
    path = host::Join(path, entry);
    if ((!last || directory) && !host::LinksTrusted(path)) {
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

}  // namespace platform::dos

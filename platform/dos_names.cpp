// DOS names: the parse, which needs no file system.
#include "platform/dos_names.h"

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

}  // namespace platform::dos

// The host path behind a DOS name, for a log that a sysop reads on the host.
#include <cstring>
#include <string>

#include "platform/cp437.h"
#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_names.h"

namespace platform::dos {
namespace {

// One character of UTF-8, or -1 for a byte that starts none.
char32_t NextCharacter(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  int length = lead < 0x80         ? 1
               : (lead >> 5) == 6  ? 2
               : (lead >> 4) == 14 ? 3
               : (lead >> 3) == 30 ? 4
                                   : 0;
  if (length == 0 || at + length > text.size()) {
    ++at;
    return static_cast<char32_t>(-1);
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return static_cast<char32_t>(-1);
    }
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  at += length;
  return c;
}

}  // namespace

size_t HostNameOf(std::string_view dosName, char (&hostName)[kHostNameSize]) {
  hostName[0] = '\0';
  // The host path as the run resolves it: absolute, through the links the
  // run follows, to the file it works on (or the name it would make).
  Resolved found = Resolve(dosName, false);
  host::Entry end;
  if (found.error == 0 && found.exists) found.error = FollowLinks(found, end);
  const std::string path = found.error == 0 ? HostPathOf(found) : "";
  Release(found);
  if (path.empty()) return 0;
  // In the programs' own character set, so that it is written as they write
  // every text; a control character (a newline in a name) would break the
  // line it stands in and shows as '?', as does what has no code.
  size_t length = 0;
  for (size_t at = 0; at < path.size() && length + 1 < kHostNameSize;) {
    const char32_t c = NextCharacter(path, at);
    const int code = c < 0x20 || c == 0x7F ? -1
                     : c < 0x7F            ? static_cast<int>(c)
                                           : cp437::FromUnicode(c);
    hostName[length++] = code < 0 ? '?' : static_cast<char>(code);
  }
  hostName[length] = '\0';
  return length;
}

}  // namespace platform::dos

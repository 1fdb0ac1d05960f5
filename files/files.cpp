// File utilities. Every operation here is unchecked: a routine either takes
// the pending file error to decide its result, or leaves it for the caller's
// next checked operation.
#include "files/files.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"

namespace files {

namespace {

namespace dos = platform::dos;

constexpr size_t kNameCapacity = 79;
constexpr size_t kCompareCapacity = 255;
constexpr uint16_t kProbeRecordSize = 128;
constexpr uint16_t kCopyBufferBytes = 2048;
constexpr char kBackslash = '\\';
constexpr char kSlash = '/';

// The copy buffer is static so a copy costs no stack.
struct State {
  uint8_t buffer[kCopyBufferBytes];
};
State state;

std::string_view Cut(std::string_view text, size_t capacity) {
  return text.substr(0, std::min(text.size(), capacity));
}

}  // namespace

bool FileExists(std::string_view name) {
  dos::File file;
  dos::OpenFile(file, Cut(name, kNameCapacity), kProbeRecordSize);
  const bool found = dos::TakeFileError() == 0;
  if (found) {
    // The test leaves no pending error: a close that fails after a good
    // open must not end the caller's next checked operation.
    dos::CloseFile(file);
    dos::TakeFileError();
  }
  return found;
}

void EraseIfExists(std::string_view name) {
  const std::string_view cut = Cut(name, kNameCapacity);
  dos::File file;
  dos::OpenFile(file, cut, kProbeRecordSize);
  if (dos::TakeFileError() != 0) return;
  // A failure of either step stays pending, so the caller's next checked
  // operation (the rename of the replace step) ends the run on it.
  dos::CloseFile(file);
  dos::EraseFile(cut);
}

bool DirectoryExists(std::string_view path) {
  char remembered[80] = {};
  dos::GetCurrentDirectory(0, remembered);
  std::string_view target = Cut(path, kNameCapacity);
  if (!target.empty() && target.back() == kBackslash) {
    target.remove_suffix(1);
  }
  dos::ChangeDirectory(target);
  const bool exists = dos::TakeFileError() == 0;
  // The full form names the drive too, so this one call restores both.
  dos::ChangeDirectory(std::string_view(remembered, std::strlen(remembered)));
  return exists;
}

uint8_t CopyFile(std::string_view source, std::string_view destination) {
  if (Cut(source, kCompareCapacity) == Cut(destination, kCompareCapacity)) {
    return 1;
  }
  dos::File from;
  dos::OpenFile(from, Cut(source, kNameCapacity), 1);
  if (dos::TakeFileError() != 0) return 2;
  dos::File to;
  dos::CreateFile(to, Cut(destination, kNameCapacity), 1);
  if (dos::TakeFileError() != 0) {
    dos::CloseFile(from);
    return 3;
  }
  // A read or write that the system fails moves nothing, which ends the
  // loop; its error stays pending for the caller.
  uint16_t read = 0;
  uint16_t written = 0;
  do {
    read = dos::ReadBlock(from, state.buffer, kCopyBufferBytes);
    written = dos::WriteBlock(to, state.buffer, read);
  } while (read != 0 && written == read);
  // A copy is no more readable than what it copies, and it is on disk
  // before the caller goes on to change the original. Their failures stay
  // pending for the caller, as those of the reads and writes do.
  if (written == read) {
    dos::CopyAccess(to, from);
    dos::CommitFile(to);
  }
  dos::CloseFile(from);
  dos::CloseFile(to);
  return written == read ? 0 : 4;
}

formats::CountedString<79> AddBackslash(std::string_view path) {
  formats::CountedString<79> result;
  formats::Assign(result, path);
  const std::string_view chars = formats::View(result);
  // '/' separates names on this host as well: a directory typed the way a
  // shell completes it ("/srv/bbs/") already ends in a separator, and a
  // backslash behind it would make the userfile's name end in an empty part.
  if (chars.empty() || (chars.back() != kBackslash && chars.back() != kSlash)) {
    formats::Append(result, std::string_view(&kBackslash, 1));
  }
  return result;
}

void Startup() {}

}  // namespace files

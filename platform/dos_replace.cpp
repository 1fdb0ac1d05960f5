// The replace step: a finished work file put in the place of an existing
// file, so that the target names a complete file at every instant.
#include <string>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_layer.h"
#include "platform/dos_names.h"

namespace platform::dos {
namespace {

using backend::FileOp;

// The copy for a replace across file systems: a full, flushed copy of the
// work file beside the target, renamed over it in one step. It takes the
// work file's own name there, so that a copy cut short by a crash is taken
// up again by the next replace instead of piling up beside the target under
// ever new names. Gives 0 or the DOS error; the work file is left for the
// caller.
uint16_t CopyOver(const std::string& work, std::string_view workPart,
                  const std::string& target, const host::Entry& model,
                  bool haveOwner) {
  const std::string directory = host::DirectoryOf(target);
  // A work file of the target's own name cannot be copied in beside it.
  if (SameNameFolded(workPart, target.substr(target.rfind('/') + 1))) {
    return error::kAccessDenied;
  }
  int source;
  if (const uint16_t failure = host::OpenToRead(work, source)) return failure;
  const std::string temporary = host::Join(directory, workPart);
  int copy;
  if (const uint16_t failure =
          host::CreateAtName(temporary, host::Creating::kCopy, copy)) {
    host::Close(source);
    return failure;
  }
  uint16_t failure = 0;
  char buffer[65536];
  while (failure == 0) {
    size_t got;
    failure = host::ReadFully(source, buffer, sizeof buffer, -1, got);
    if (failure != 0 || got == 0) break;
    size_t put;
    failure = host::WriteFully(copy, buffer, got, -1, put);
    if (failure == 0 && put != got) failure = error::kDiskWriteError;
  }
  if (failure == 0 && haveOwner) {
    failure = host::SetOwner(copy, model.owner, model.group);
  }
  if (failure == 0) failure = host::SetMode(copy, model.mode);
  if (failure == 0) failure = host::FlushFile(copy);
  const uint16_t closed = host::Close(copy);
  if (failure == 0) failure = closed;
  host::Close(source);
  if (failure == 0) failure = host::SharedForWriting(target);
  if (failure == 0) failure = host::RenameOver(temporary, target);
  if (failure != 0) host::Erase(temporary);
  return failure;
}

uint16_t FlushDirectoryOf(const std::string& path) {
  const std::string directory = host::DirectoryOf(path);
  return host::FlushDirectory(directory.empty() ? "." : directory);
}

}  // namespace

void ReplaceFile(std::string_view workName, std::string_view targetName) {
  if (!Begin(FileOp::kReplace)) return;
  const Resolved work = Resolve(workName, false);
  if (work.error != 0) return Fail(work.error);
  if (!work.exists) return Fail(error::kFileNotFound);
  const Resolved named = Resolve(targetName, false);
  if (named.error != 0) return Fail(named.error);
  if (named.exists && !host::LinksTrusted(named.host)) {
    return Fail(error::kAccessDenied);
  }
  if (const uint16_t refused = host::RefuseAsFile(work.host)) {
    return Fail(refused);
  }
  // The work file is one this run made. A link that took its name since
  // would have the link's target chowned and chmodded here, and the link
  // put in the target's place.
  host::Entry workEntry;
  if (host::LookAtLink(work.host, workEntry) != 0 || !workEntry.regular) {
    return Fail(error::kAccessDenied);
  }
  // The file a link points to is the one replaced; the link stays.
  const std::string target =
      named.exists ? host::FollowLinks(named.host) : named.host;
  host::Entry old;
  const bool targetExists = host::Look(target, old) == 0;
  if (targetExists && (old.directory || host::IsReadOnly(old))) {
    return Fail(error::kAccessDenied);
  }
  int fd;
  if (const uint16_t failure = host::OpenToRead(work.host, fd)) {
    return Fail(failure);
  }
  host::Entry model;
  uint16_t failure = host::LookAtOpen(fd, model);
  if (failure == 0) failure = host::FlushFile(fd);
  if (failure == 0 && targetExists) {
    failure = host::SetOwner(fd, old.owner, old.group);
    if (failure == 0) failure = host::SetMode(fd, old.mode);
    model.mode = old.mode;
  }
  host::Close(fd);
  if (failure != 0) return Fail(failure);
  // As late as can be: a board that opened the userfile for writing while
  // the passes ran would go on writing into the replaced file.
  if (targetExists) {
    if (const uint16_t shared = host::SharedForWriting(target)) {
      return Fail(shared);
    }
  }
  failure = host::RenameOver(work.host, target);
  if (failure == error::kNotSameDevice) {
    if (targetExists) model = old;
    // The work file's name as the caller gave it: the layer knows no
    // program's file names.
    const ParsedName parsed = ParseName(workName);
    failure = CopyOver(work.host, parsed.parts[parsed.partCount - 1], target,
                       model, targetExists);
    if (failure == 0) failure = FlushDirectoryOf(target);
    if (failure == 0) failure = host::Erase(work.host);
    if (failure != 0) Fail(failure);
    return;
  }
  if (failure != 0) return Fail(failure);
  if (const uint16_t flushed = FlushDirectoryOf(target)) Fail(flushed);
}

}  // namespace platform::dos

namespace platform::checked {

void ReplaceFile(std::string_view workName, std::string_view targetName,
                 Site site) {
  dos::ReplaceFile(workName, targetName);
  Check(site);
}

}  // namespace platform::checked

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

// The owner only root may give: root's own identity for that one call, on
// a descriptor of the run's own file. Then the mode, which a change of
// owner may have cut.
uint16_t GiveAccess(int fd, const host::Entry& model, bool owner) {
  uint16_t failure = 0;
  if (owner) {
    host::RootForAMoment(true);
    failure = host::SetOwner(fd, model.owner, model.group);
    if (failure == 0) failure = host::SetMode(fd, model.mode);
    host::RootForAMoment(false);
    return failure;
  }
  return host::SetMode(fd, model.mode);
}

// The copy for a replace across file systems: a full, flushed copy of the
// work file beside the target, renamed over it in one step. It takes the
// work file's own name there, so that a copy cut short by a crash is taken
// up again by the next replace instead of piling up beside the target under
// ever new names; it is made anew, private until it is complete. Gives 0 or
// the DOS error; the work file is left for the caller.
uint16_t CopyOver(int work, std::string_view workPart, const Resolved& target,
                  const host::Entry& model, bool haveOwner) {
  const std::string temporary(workPart);
  // A work file of the target's own name cannot be copied in beside it.
  if (SameNameFolded(workPart, target.part)) return error::kAccessDenied;
  host::Entry left;
  const bool standing =
      host::Look(target.directory, temporary, false, left) == 0;
  int copy = -1;
  uint16_t failure =
      CreateAfresh(target.directory, temporary, standing, 0600, copy);
  if (failure != 0) return failure;
  failure = CopyContents(work, copy, error::kDiskWriteError);
  if (failure == 0) failure = GiveAccess(copy, model, haveOwner);
  if (failure == 0) failure = host::FlushFile(copy);
  const uint16_t closed = host::Close(copy);
  if (failure == 0) failure = closed;
  host::Entry old;
  if (failure == 0 && haveOwner &&
      host::Look(target.directory, target.part, false, old) == 0) {
    failure = SharedAt(target.directory, target.part, old);
  }
  if (failure == 0) {
    failure = host::RenameOver(target.directory, temporary, target.directory,
                               target.part);
  }
  if (failure != 0) host::Erase(target.directory, temporary);
  return failure;
}

uint16_t ReplaceAt(Resolved& work, std::string_view workName, Resolved& named) {
  if (work.error != 0) return work.error;
  if (!work.exists) return error::kFileNotFound;
  if (named.error != 0) return named.error;
  // The file a link points to is the one replaced; the link stays.
  host::Entry old;
  if (named.exists) {
    if (const uint16_t failure = FollowLinks(named, old)) return failure;
  }
  const bool targetExists = named.exists;
  if (targetExists && (old.directory || host::IsReadOnly(old))) {
    return error::kAccessDenied;
  }
  // The work file is one this run made. A link that took its name since
  // would have the link's target chowned and chmodded here, and the link
  // put in the target's place.
  host::Entry workEntry;
  if (host::Look(work.directory, work.part, false, workEntry) != 0 ||
      !workEntry.regular || host::IsReadOnly(workEntry)) {
    return error::kAccessDenied;
  }
  int fd;
  if (const uint16_t failure =
          host::OpenToRead(work.directory, work.part, fd)) {
    return failure;
  }
  host::Entry model;
  uint16_t failure = host::LookAtOpen(fd, model);
  if (failure == 0 && !host::SameFile(model, workEntry)) {
    failure = error::kAccessDenied;
  }
  if (failure == 0) failure = host::FlushFile(fd);
  if (failure == 0 && targetExists) {
    model.mode = old.mode;
    model.owner = old.owner;
    model.group = old.group;
    failure = GiveAccess(fd, model, true);
  }
  if (failure != 0) {
    host::Close(fd);
    return failure;
  }
  // As late as can be: a board that opened the userfile for writing while
  // the passes ran would go on writing into the replaced file.
  if (targetExists) {
    failure = SharedAt(named.directory, named.part, old);
  }
  if (failure == 0) {
    failure = host::RenameOver(work.directory, work.part, named.directory,
                               named.part);
  }
  if (failure == error::kNotSameDevice) {
    // The work file's name as the caller gave it: the layer knows no
    // program's file names.
    const ParsedName parsed = ParseName(workName);
    failure = CopyOver(fd, parsed.parts[parsed.partCount - 1], named, model,
                       targetExists);
    if (failure == 0) failure = host::FlushDirectory(named.directory);
    if (failure == 0) failure = host::Erase(work.directory, work.part);
    host::Close(fd);
    return failure;
  }
  host::Close(fd);
  if (failure != 0) return failure;
  return host::FlushDirectory(named.directory);
}

// A dry run's replace: the tests of the real one that change nothing (the
// target, after its links, neither a directory nor read-only, nobody else
// holding it open for writing, its directory one this user may change),
// then the work file's copy takes the target's name among the copies.
uint16_t ReplaceCopyAt(Resolved& work, Resolved& named) {
  if (work.error != 0) return work.error;
  if (named.error != 0) return named.error;
  internal::PrivateCopy* made = nullptr;
  if (const uint16_t failure = TakeCopy(work, made)) return failure;
  if (made == nullptr || made->gone) return error::kFileNotFound;
  // Its name in the copies' world is the one given, before the links.
  const CopyName name = CopyNameOf(named);
  if (name.error != 0) return name.error;
  internal::PrivateCopy* copy = FindCopy(name);
  host::Entry old;
  if (named.exists) {
    if (const uint16_t failure = FollowLinks(named, old)) return failure;
  }
  if (named.exists) {
    if (copy == nullptr && (old.directory || host::IsReadOnly(old))) {
      return error::kAccessDenied;
    }
    if (old.regular) {
      if (const uint16_t failure = SharedAt(named.directory, named.part, old)) {
        return failure;
      }
    }
  }
  if (const uint16_t failure = host::MayChangeIn(named.directory)) {
    return failure;
  }
  if (copy == nullptr) copy = NewCopy(name);
  if (copy == nullptr) return error::kTooManyOpenFiles;
  MoveCopy(*made, *copy);
  return 0;
}

}  // namespace

void ReplaceFile(std::string_view workName, std::string_view targetName) {
  if (!Begin(FileOp::kReplace, {workName, targetName})) return;
  Resolved work = Resolve(workName, false);
  Resolved named = Resolve(targetName, false);
  const uint16_t failure = OnCopies() ? ReplaceCopyAt(work, named)
                                      : ReplaceAt(work, workName, named);
  Release(work);
  Settle(named, failure);
}

}  // namespace platform::dos

namespace platform::checked {

void ReplaceFile(std::string_view workName, std::string_view targetName,
                 Site site) {
  dos::ReplaceFile(workName, targetName);
  Check(site);
}

}  // namespace platform::checked

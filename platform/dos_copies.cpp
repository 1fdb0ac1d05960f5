// A dry run's files: every file the run would change is a private copy in
// memory, so that the run goes through all its steps and the host's files
// stay as they were, contents, times and names. A name leads to its copy
// from the first open or create on; until then to the host's file, which
// that first open copies after the tests a real open makes. Creates,
// erases, renames and replaces make the same tests of the host's files and
// directories as the real ones where the host can answer them without a
// change, and then act on the copies alone.
#include <cstring>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_layer.h"
#include "platform/dos_names.h"
#include "platform/internal.h"

namespace platform::dos {
namespace {

internal::DosFilesState& Files() { return internal::DosFiles(); }

// Gives the program's file a descriptor of its own on the copy: the
// positions are the layer's, so two opens of one name do not meet.
uint16_t HoldCopy(File& file, const internal::PrivateCopy& copy) {
  int fd;
  if (const uint16_t failure = host::HoldAgain(copy.fd, fd)) return failure;
  // No directory to flush: the copy has none.
  int noDirectory = -1;
  return HoldOpened(file, fd, copy.readOnly, noDirectory);
}

uint16_t FreshCopy(internal::PrivateCopy& copy) {
  if (copy.fd >= 0) host::Close(copy.fd);
  copy.fd = -1;
  copy.gone = true;
  int fd;
  if (const uint16_t failure = host::CreateAnonymous(fd)) return failure;
  copy.fd = fd;
  copy.gone = false;
  copy.readOnly = false;
  return 0;
}

// What stands at a name, in the copies' world.
bool Stands(const internal::PrivateCopy* copy, const Resolved& place) {
  return copy != nullptr ? !copy->gone : place.exists;
}

}  // namespace

void WorkOnCopies() {
  Files().onCopies = true;
  Files().copiesRun = internal::Process().run;
}

bool OnCopies() { return Files().onCopies; }

CopyName CopyNameOf(const Resolved& place) {
  CopyName name;
  host::Entry directory;
  name.error = host::LookAtOpen(place.directory, directory);
  if (name.error == 0 && place.part.size() >= internal::kCopyPartSize) {
    name.error = error::kPathNotFound;
  }
  name.device = directory.device;
  name.inode = directory.inode;
  name.part = place.part;
  return name;
}

internal::PrivateCopy* FindCopy(const CopyName& name) {
  for (internal::PrivateCopy& copy : Files().copies) {
    if (copy.used && copy.device == name.device && copy.inode == name.inode &&
        SameNameFolded(copy.part, name.part)) {
      return &copy;
    }
  }
  return nullptr;
}

internal::PrivateCopy* NewCopy(const CopyName& name) {
  for (internal::PrivateCopy& copy : Files().copies) {
    if (copy.used) continue;
    copy = {};
    copy.used = true;
    copy.gone = true;
    copy.fd = -1;
    copy.device = name.device;
    copy.inode = name.inode;
    std::memcpy(copy.part, name.part.c_str(), name.part.size() + 1);
    return &copy;
  }
  return nullptr;
}

uint16_t TakeCopy(Resolved& found, internal::PrivateCopy*& copy) {
  const CopyName name = CopyNameOf(found);
  if (name.error != 0) return name.error;
  copy = FindCopy(name);
  if (copy != nullptr || !found.exists) return 0;
  // Opened as a real run opens it, for reading and writing, so that the
  // same refusals come: a read-only file, a lease, a file this user may not
  // write. Nothing is written through it.
  File original;
  original.recordSize = 1;
  if (const uint16_t failure = OpenAt(found, original)) return failure;
  if (original.handle < 0) return error::kTooManyOpenFiles;
  const bool readOnly = Files().files[original.handle].readOnly;
  internal::PrivateCopy* taken = NewCopy(name);
  uint16_t failure =
      taken == nullptr ? error::kTooManyOpenFiles : FreshCopy(*taken);
  // Memory that ran out: the copy cannot stand for the file.
  if (failure == 0) {
    failure = CopyContents(original.handle, taken->fd, error::kDeviceFault);
  }
  CloseHandle(original);
  if (failure != 0) {
    if (taken != nullptr) {
      if (taken->fd >= 0) host::Close(taken->fd);
      *taken = {};
    }
    return failure;
  }
  taken->readOnly = readOnly;
  copy = taken;
  return 0;
}

void MoveCopy(internal::PrivateCopy& from, internal::PrivateCopy& to) {
  if (&from == &to) return;
  if (to.fd >= 0) host::Close(to.fd);
  to.fd = from.fd;
  to.gone = from.gone;
  to.readOnly = from.readOnly;
  from.fd = -1;
  from.gone = true;
}

uint16_t OpenCopyAt(Resolved& found, File& file) {
  if (found.error != 0) return found.error;
  internal::PrivateCopy* copy = nullptr;
  if (const uint16_t failure = TakeCopy(found, copy)) return failure;
  if (copy == nullptr || copy->gone) return error::kFileNotFound;
  return HoldCopy(file, *copy);
}

uint16_t CreateCopyAt(Resolved& found, File& file) {
  if (found.error != 0) return found.error;
  const CopyName name = CopyNameOf(found);
  if (name.error != 0) return name.error;
  internal::PrivateCopy* copy = FindCopy(name);
  if (copy == nullptr) {
    // What a real create would meet: a directory or a read-only file at
    // the name, a directory this user may not write in.
    host::Entry here;
    if (found.exists &&
        host::Look(found.directory, found.part, false, here) == 0 &&
        !here.link && (here.directory || host::IsReadOnly(here))) {
      return error::kAccessDenied;
    }
    if (const uint16_t failure = host::MayChangeIn(found.directory)) {
      return failure;
    }
    copy = NewCopy(name);
    if (copy == nullptr) return error::kTooManyOpenFiles;
  }
  if (const uint16_t failure = FreshCopy(*copy)) return failure;
  return HoldCopy(file, *copy);
}

uint16_t EraseCopyAt(Resolved& found) {
  if (found.error != 0) return found.error;
  const CopyName name = CopyNameOf(found);
  if (name.error != 0) return name.error;
  internal::PrivateCopy* copy = FindCopy(name);
  if (copy == nullptr) {
    if (!found.exists) return error::kFileNotFound;
    host::Entry entry;
    if (const uint16_t failure =
            host::Look(found.directory, found.part, true, entry)) {
      return failure;
    }
    if (entry.directory || host::IsReadOnly(entry)) {
      return error::kAccessDenied;
    }
    if (const uint16_t failure = host::MayChangeIn(found.directory)) {
      return failure;
    }
    copy = NewCopy(name);
    if (copy == nullptr) return error::kTooManyOpenFiles;
  } else if (copy->gone) {
    return error::kFileNotFound;
  }
  if (copy->fd >= 0) host::Close(copy->fd);
  copy->fd = -1;
  copy->gone = true;
  return 0;
}

uint16_t RenameCopyAt(Resolved& source, Resolved& target) {
  if (source.error != 0) return source.error;
  if (target.error != 0) return target.error;
  const CopyName to = CopyNameOf(target);
  if (to.error != 0) return to.error;
  const CopyName from = CopyNameOf(source);
  if (from.error != 0) return from.error;
  internal::PrivateCopy* copy = nullptr;
  if (const uint16_t failure = TakeCopy(source, copy)) return failure;
  if (copy == nullptr || copy->gone) return error::kFileNotFound;
  internal::PrivateCopy* there = FindCopy(to);
  if (Stands(there, target)) return error::kAccessDenied;
  if (from.device != to.device) return error::kNotSameDevice;
  if (const uint16_t failure = host::MayChangeIn(source.directory)) {
    return failure;
  }
  if (there == nullptr) {
    if (const uint16_t failure = host::MayChangeIn(target.directory)) {
      return failure;
    }
    there = NewCopy(to);
    if (there == nullptr) return error::kTooManyOpenFiles;
  }
  MoveCopy(*copy, *there);
  return 0;
}

}  // namespace platform::dos

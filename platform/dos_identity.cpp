// Whom a run of root acts for. The settings file decides what a run does to
// the board; whoever can change it (its owner, or the owner of a directory
// on the way to it, who can put another file in its place) could otherwise
// have root write wherever he names. So the run may do for him only what
// he could do himself.
#include <cstdint>
#include <string>

#include "platform/dos.h"
#include "platform/dos_host.h"
#include "platform/dos_layer.h"
#include "platform/dos_names.h"
#include "platform/internal.h"

namespace platform::internal {

void EndActing(uint8_t run) {
  DosFilesState& files = DosFiles();
  if (files.actingRun != 0 && files.actingRun >= run) {
    dos::host::ActAsSelf();
    files.actingRun = 0;
  }
}

}  // namespace platform::internal

namespace platform::dos {
namespace {

constexpr uint32_t kNobody = 65534;

struct Controllers {
  uint32_t user = 0;  // 0: root alone
  bool several = false;
};

void Count(Controllers& controllers, uint32_t owner) {
  if (owner == 0) return;
  if (controllers.user == 0) {
    controllers.user = owner;
  } else if (controllers.user != owner) {
    controllers.several = true;
  }
}

// The owners of the held directory and of every directory above it, up to
// the root of the host as this process sees it.
uint16_t CountDirectories(Controllers& controllers, int directory) {
  int here;
  if (const uint16_t failure = host::HoldAgain(directory, here)) {
    return failure;
  }
  uint16_t failure = 0;
  bool top = false;
  for (int depth = 0; depth < 4096 && failure == 0 && !top; ++depth) {
    host::Entry entry;
    failure = StepUp(here, entry, top);
    if (failure == 0) Count(controllers, entry.owner);
  }
  host::Close(here);
  return failure;
}

uint16_t FindControllers(Controllers& controllers, Resolved& found) {
  if (found.error != 0) return found.error;
  if (const uint16_t failure = CountDirectories(controllers, found.directory)) {
    return failure;
  }
  if (!found.exists) return 0;
  host::Entry entry;
  if (const uint16_t failure =
          host::Look(found.directory, found.part, false, entry)) {
    return failure == error::kFileNotFound ? 0 : failure;
  }
  Count(controllers, entry.owner);
  if (!entry.link) return 0;
  // A link's owner says where it leads; the file's owner and the owners of
  // the directories on its way say what it holds.
  host::Entry end;
  if (FollowLinks(found, end) != 0) return 0;  // the open will refuse it
  if (found.exists) Count(controllers, end.owner);
  return CountDirectories(controllers, found.directory);
}

}  // namespace

void ActForController(std::string_view settingsName) {
  if (!host::IsRoot() || internal::DosFiles().actingRun != 0) return;
  Resolved found = Resolve(settingsName, false);
  Controllers controllers;
  const uint16_t failure = FindControllers(controllers, found);
  Release(found);
  uint32_t user = controllers.user;
  // Settings that two users control would let each act with the other's
  // rights; settings that cannot be looked at are nobody's to act on.
  if (failure != 0 || controllers.several) user = kNobody;
  if (user == 0) return;
  if (host::ActAs(user)) {
    internal::DosFiles().actingRun = internal::Process().run;
    // The work of a run outside any program run acts until the process ends.
    if (internal::DosFiles().actingRun == 0) internal::DosFiles().actingRun = 1;
  } else {
    return Fail(error::kAccessDenied);
  }
  if (user == kNobody) Fail(error::kAccessDenied);
}

}  // namespace platform::dos

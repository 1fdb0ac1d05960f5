// The record of the running process. The host back end never changes it:
// each of its processes runs one program. The test back end gives every
// program run a fresh one.
#include "platform/internal.h"

namespace platform::internal {
namespace {
ProcessState hostProcess;
// Bound at compile time, so the record is usable before any constructor
// runs.
ProcessState* running = &hostProcess;
}  // namespace

ProcessState& Process() { return *running; }

ProcessState* SwitchProcess(ProcessState* process) {
  ProcessState* const replaced = running;
  running = process;
  return replaced;
}

}  // namespace platform::internal

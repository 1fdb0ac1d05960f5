// The standard handles every program starts with. On DOS handles 0, 1 and 2
// are always open; a Linux program may be started with any of them closed
// (`marno >&-`), and the first file it then opened would take that number
// and receive its output. A leaf of the platform layer, with no terminal in
// it, so that the tools link it too.
#pragma once

namespace platform {

// Opens every closed one of descriptors 0, 1 and 2 on /dev/null. Called
// first thing in main, before any file is opened.
void OpenClosedStandardHandles();

}  // namespace platform

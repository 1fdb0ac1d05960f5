// The working directory as a Linux command line sets it (-C DIR), before a
// program starts as a DOS program: a host path, not a DOS name.
#pragma once

namespace platform::directory {

// Makes the host directory the process's working directory, and with it
// the current directory of drive C:. Gives nullptr, or why it could not
// (the host's own words, such as "No such file or directory").
const char* Enter(const char* hostPath);

}  // namespace platform::directory

/*
 * Wraps chdir; a failure's text is strerror's own storage, which a later call may overwrite.
 */
#include "platform/directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::directory {

const char* Enter(const char* hostPath) {
  if (chdir(hostPath) == 0) return nullptr;
  return std::strerror(errno);
}

}  // namespace platform::directory

/*
 * Writes the answers and refusals that programs give about their command line. A version answer
 * ends in Delivered, whose result is the exit status, while a refusal goes to standard error and
 * leaves the status to the caller.
 */
#include "formats/command_line.h"

#include <cstdio>
#include <string>

namespace formats {

const std::string_view kVersion = MARNOX_VERSION;

// An answer that did not reach standard output (a full disk, a closed pipe)
// is not a success.
int Delivered(std::string_view program) {
  // Output may still sit in the buffer, so a full disk can first show at the flush; ferror adds
  // failures from earlier writes.
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  std::fprintf(stderr, "%.*s: write error\n", static_cast<int>(program.size()),
               program.data());
  return 1;
}

int PrintVersion(std::string_view program) {
  std::printf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
              static_cast<int>(kVersion.size()), kVersion.data());
  return Delivered(program);
}

std::string Shown(std::string_view argument) {
  std::string shown(argument);
  for (char& c : shown) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and turn into
    // '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

void RefuseArgument(std::string_view program, std::string_view argument) {
  // A lone "-" has size 1 and so counts as an operand.
  const bool option = argument.size() > 1 && argument[0] == '-';
  const std::string shown = Shown(argument);
  const std::string name(program);
  std::fprintf(stderr, "%s: %s '%s'\nTry '%s --help' for more information.\n",
               name.c_str(), option ? "unrecognized option" : "extra operand",
               shown.c_str(), name.c_str());
}

}  // namespace formats

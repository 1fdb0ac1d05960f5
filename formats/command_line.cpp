#include "formats/command_line.h"

#include <cstdio>
#include <string>

namespace formats {

const std::string_view kVersion = MARNOX_VERSION;

namespace {

// An answer that did not reach standard output (a full disk, a closed pipe)
// is not a success.
int Delivered(std::string_view program) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
  std::fprintf(stderr, "%.*s: write error\n", static_cast<int>(program.size()),
               program.data());
  return 1;
}

}  // namespace

int PrintVersion(std::string_view program) {
  std::printf("%.*s %.*s\n", static_cast<int>(program.size()), program.data(),
              static_cast<int>(kVersion.size()), kVersion.data());
  return Delivered(program);
}

void RefuseArgument(std::string_view program, std::string_view argument) {
  const bool option = argument.size() > 1 && argument[0] == '-';
  // A control character in an argument (a pasted escape sequence) is not
  // sent to the terminal.
  std::string shown(argument);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  const std::string name(program);
  std::fprintf(stderr, "%s: %s '%s'\nTry '%s --help' for more information.\n",
               name.c_str(), option ? "unrecognized option" : "extra operand",
               shown.c_str(), name.c_str());
}

int AnswerOptions(std::string_view program, std::string_view usage, int argc,
                  const char* const* argv) {
  if (argc < 2) return -1;
  const std::string_view first = argv[1];
  if (first == "-h" || first == "--help") {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    return Delivered(program);
  }
  if (first == "--version") return PrintVersion(program);
  RefuseArgument(program, first);
  return kUsageStatus;
}

}  // namespace formats

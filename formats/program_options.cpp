// The options of marno and marnocfg. Kept apart from the rest of the
// command line, which the tools share, since entering a directory goes
// through the platform.
#include <cstdio>
#include <string>

#include "formats/command_line.h"
#include "platform/directory.h"

namespace formats {

namespace {

void RefuseMissingDirectory(std::string_view program, std::string_view option) {
  const std::string name(program);
  if (option == "--directory") {
    std::fprintf(stderr, "%s: option '--directory' requires an argument\n",
                 name.c_str());
  } else {
    std::fprintf(stderr, "%s: option requires an argument -- 'C'\n",
                 name.c_str());
  }
  std::fprintf(stderr, "Try '%s --help' for more information.\n", name.c_str());
}

// Gives 0, or the status of the refusal.
int EnterDirectory(std::string_view program, const char* directory) {
  // A null result means the directory was entered; otherwise it is the reason text for the
  // message.
  const char* why = platform::directory::Enter(directory);
  if (why == nullptr) return 0;
  std::fprintf(stderr, "%s: cannot change to directory '%s': %s\n",
               std::string(program).c_str(), Shown(directory).c_str(), why);
  return kUsageStatus;
}

}  // namespace

int AnswerOptions(std::string_view program, std::string_view usage, int argc,
                  const char* const* argv, bool* dryRun) {
  constexpr std::string_view kLong = "--directory";
  // Arguments take effect as they are met: in "-C a -C b", b is entered from within a, and a stays
  // entered if a later argument is refused.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return Delivered(program);
    }
    if (argument == "--version") return PrintVersion(program);
    // Without dryRun, -n matches no branch below and is refused.
    if (dryRun != nullptr && (argument == "-n" || argument == "--dry-run")) {
      *dryRun = true;
      continue;
    }
    const char* directory = nullptr;
    if (argument == "-C" || argument == kLong) {
      // Checked before the increment, since argv[argc] is no usable directory name.
      if (i + 1 == argc) {
        RefuseMissingDirectory(program, argument);
        return kUsageStatus;
      }
      // The next argument is taken whatever it looks like, so "-C --help" tries to enter a
      // directory named "--help".
      directory = argv[++i];
    } else if (argument.size() > 2 && argument.substr(0, 2) == "-C") {
      // Pointing into argv keeps the terminating null that EnterDirectory's C string needs;
      // "-Cdir" gives "dir".
      directory = argv[i] + 2;
    } else if (argument.substr(0, kLong.size() + 1) == "--directory=") {
      // kLong has 11 characters, so 12 are skipped with the "="; "--directory=x" gives "x".
      directory = argv[i] + kLong.size() + 1;
    } else {
      RefuseArgument(program, argument);
      return kUsageStatus;
    }
    if (const int refused = EnterDirectory(program, directory)) return refused;
  }
  // Negative, so that no exit status can be mistaken for it.
  return -1;
}

}  // namespace formats

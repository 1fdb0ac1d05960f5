// The command line as a Linux user expects it of every program: -h/--help
// and --version answer on standard output, anything a program does not know
// is refused in the usual two lines on standard error with exit status 2,
// and none of it touches a file or the terminal.
#pragma once

#include <string_view>

namespace formats {

// Marnox's version, as --version gives it and the package carries it.
extern const std::string_view kVersion;

constexpr int kUsageStatus = 2;

// "NAME 1.00" on standard output; gives the exit status, 1 when it could
// not be written.
int PrintVersion(std::string_view program);

// "NAME: unrecognized option '-x'" (or "extra operand 'x'" for what is not
// an option), then the hint to try --help, on standard error; control
// characters in the argument are shown as '?'.
void RefuseArgument(std::string_view program, std::string_view argument);

// For a program that takes no arguments but these two: gives -1 when there
// are none, so the program goes on; otherwise it answers the first one and
// gives the exit status (0 for -h/--help and --version, 2 for anything
// else, 1 when the answer could not be written).
int AnswerOptions(std::string_view program, std::string_view usage, int argc,
                  const char* const* argv);

}  // namespace formats

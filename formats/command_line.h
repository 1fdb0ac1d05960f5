// The command line as a Linux user expects it of every program: -h/--help
// and --version answer on standard output, anything a program does not know
// is refused in the usual two lines on standard error with exit status 2,
// and none of it touches a file or the terminal. marno and marnocfg also
// take -C DIR, as make, tar and git do.
#pragma once

#include <string>
#include <string_view>

namespace formats {

// Marnox's version, as --version gives it and the package carries it.
extern const std::string_view kVersion;

constexpr int kUsageStatus = 2;

// "NAME 1.00" on standard output; gives the exit status, 1 when it could
// not be written.
int PrintVersion(std::string_view program);
// The exit status of an answer on standard output: 0, or 1 with a line on
// standard error when it could not be written.
int Delivered(std::string_view program);

// An argument as it may be shown on a terminal: a control character (a
// pasted escape sequence) becomes '?'.
std::string Shown(std::string_view argument);

// "NAME: unrecognized option '-x'" (or "extra operand 'x'" for what is not
// an option), then the hint to try --help, on standard error; control
// characters in the argument are shown as '?'.
void RefuseArgument(std::string_view program, std::string_view argument);

// For the two programs, which take no arguments but -h/--help, --version
// and -C DIR (also -CDIR, --directory=DIR, --directory DIR), taken in their
// order: each -C enters its directory, relative to the one before, as make,
// tar and git do; gives -1 when the program is to go on. Otherwise gives
// the exit status: 0 after the answer to -h/--help or --version, 1 when it
// could not be written, 2 for anything refused (an argument not taken, a
// -C without its directory, a directory that cannot be entered, each with
// its lines on standard error). Nothing but the working directory changes.
// With dryRun given (marno), -n and --dry-run are taken too and set it.
int AnswerOptions(std::string_view program, std::string_view usage, int argc,
                  const char* const* argv, bool* dryRun = nullptr);

}  // namespace formats

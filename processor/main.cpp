/*
 * Turns the command line into one run of the processor. Options are answered first, then the
 * drives are mapped, and only then does control pass to DryRun or Main, which end the process
 * themselves through the termination handler.
 */
#include "formats/command_line.h"
#include "platform/base/standard_handles.h"
#include "platform/dos.h"
#include "processor/processor.h"

namespace {

// ReportResult sets the statuses 0 and 1 promised here and ends an interrupted run by its signal,
// so a change there must be matched in this text.
constexpr std::string_view kUsage =
    "Usage: marno [OPTION]...\n"
    "Processes the userfile USERS.BBS of a bulletin-board system as MARNO.CFG\n"
    "in the current directory says (marnocfg edits it): checks it, keeps a\n"
    "backup USERS.BAK, cleans the names, handles, addresses and locations,\n"
    "sorts the users and packs out those marked for removal. Without an\n"
    "option it runs at once, unattended, and ends with one result line.\n"
    "\n"
    "  -C, --directory=DIR  run as if started in DIR\n"
    "  -n, --dry-run        change no file: run the checks and the passes on\n"
    "                       private copies in memory, then report what the\n"
    "                       run would change, as marnolist --changes does\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Without a terminal on standard output (cron, a log file) the run does\n"
    "not pause and logs its start and end, the userfile and what each pass\n"
    "did around the result line.\n"
    "\n"
    "Exit status: 0 after \"All operations successful\", 1 after any other\n"
    "result line (for a dry run, the status the run would have); a run\n"
    "interrupted by a signal or Ctrl+C ends by that signal; 2 for an argument\n"
    "marno does not take or a DIR it cannot enter, in which case no file is\n"
    "touched.\n";

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything that opens a file, which could otherwise be given the number of a closed
  // standard handle and receive the program's output.
  platform::OpenClosedStandardHandles();
  // Answered before the screen is set up or MARNO.CFG is read.
  bool dryRun = false;
  const int status =
      formats::AnswerOptions("marno", kUsage, argc, argv, &dryRun);
  // A negative status means that the run goes on; 0 or above is the exit status.
  if (status >= 0) return status;
  // The drive map, in the directory the options left: a bad one is refused
  // before any file is touched.
  if (!platform::dos::MapDrives("marno")) return 2;
  // Never returns, so Main below needs no else.
  if (dryRun) processor::DryRun();
  processor::Main();
}

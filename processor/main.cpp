#include "formats/command_line.h"
#include "platform/base/standard_handles.h"
#include "processor/processor.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: marno [OPTION]\n"
    "Processes the userfile USERS.BBS of a bulletin-board system as MARNO.CFG\n"
    "in the current directory says (marnocfg edits it): checks it, keeps a\n"
    "backup USERS.BAK, cleans the names, handles, addresses and locations,\n"
    "sorts the users and packs out those marked for removal. Without an\n"
    "option it runs at once, unattended, and ends with one result line.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Exit status: 0 after every run, whatever its result line says; 2 for an\n"
    "argument marno does not take, in which case no file is touched.\n";

}  // namespace

int main(int argc, char** argv) {
  platform::OpenClosedStandardHandles();
  // Answered before the screen is set up or MARNO.CFG is read.
  const int status = formats::AnswerOptions("marno", kUsage, argc, argv);
  if (status >= 0) return status;
  processor::Main();
}

#include "editor/editor.h"
#include "formats/command_line.h"
#include "platform/base/standard_handles.h"
#include "platform/dos.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: marnocfg [OPTION]...\n"
    "Edits MARNO.CFG, the settings of marno, in the current directory on a\n"
    "form of 80 x 25 cells in the terminal, creating the file with defaults\n"
    "when it is missing. Esc saves and ends, F1 ends without saving, F2\n"
    "saves and runs the marno installed beside marnocfg.\n"
    "\n"
    "  -C, --directory=DIR  run as if started in DIR\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 after Esc or F1; 1 after a runtime error, a corrupt\n"
    "MARNO.CFG or without a terminal; ended by the signal after Ctrl+C, INT,\n"
    "HUP or TERM, or as by HUP when the terminal goes; 2 for an argument\n"
    "marnocfg does not take or a DIR it cannot enter. Without a terminal and\n"
    "after a refused argument MARNO.CFG is not touched.\n";

}  // namespace

int main(int argc, char** argv) {
  platform::OpenClosedStandardHandles();
  // Answered before the terminal is looked at, so they work from scripts.
  const int status = formats::AnswerOptions("marnocfg", kUsage, argc, argv);
  if (status >= 0) return status;
  // The drive map, in the directory the options left: a bad one is refused
  // before any file is touched.
  if (!platform::dos::MapDrives("marnocfg")) return 2;
  editor::Main();
}

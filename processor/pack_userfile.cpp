// "Packing userfile": the records with the removal mark dropped, the others
// kept in their order, byte for byte; and the replace step that puts a
// finished work file in the place of the userfile.
#include "platform/dos.h"
#include "processor/processor.h"
#include "screen/text.h"

namespace processor {

namespace {

namespace checked = platform::checked;
namespace dos = platform::dos;
using formats::View;

constexpr uint16_t kProbeRecordSize = 128;

}  // namespace

void ReplaceUserfile() {
  const std::string_view userfile = View(state.UserfileName);
  // The same open test that decides whether the old file could be erased:
  // when the userfile cannot be opened for writing (read-only, say), the
  // plain rename onto it fails and ends the run with the userfile as it was
  // and the work file holding every record. Otherwise the work file takes
  // the userfile's place in one step, so that at no instant is the board
  // without a complete userfile, even after a crash or a power cut.
  dos::File probe;
  dos::OpenFile(probe, userfile, kProbeRecordSize);
  const uint16_t refused = dos::TakeFileError();
  if (refused == dos::error::kSharingViolation) EndRun(kUserfileInUse);
  if (refused != 0) {
    checked::RenameFile(kWorkFileName, userfile);
    return;
  }
  // A failed close stays pending and stops the replace below.
  dos::CloseFile(probe);
  dos::ReplaceFile(kWorkFileName, userfile);
  // A board that opened the userfile for writing during the passes: the
  // userfile stays as it is and the new one waits in the work file.
  if (dos::PendingFileError() == dos::error::kSharingViolation) {
    dos::TakeFileError();
    EndRun(kUserfileInUse);
  }
  checked::Check();
}

void PackUserfile() {
  dos::File userfile;
  formats::UserRecord record;
  OpenUserfile(userfile);
  checked::CreateFile(state.WorkFile, kWorkFileName, formats::kUserRecordSize);
  uint16_t removed = 0;
  StageCount& count = state.Counts.Pack;
  count.Started = true;
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    checked::SeekRecord(userfile, i);
    checked::ReadRecord(userfile, &record);
    ++count.Read;
    if (formats::HasRemovalMark(record)) {
      ++removed;
    } else {
      checked::WriteRecord(state.WorkFile, &record);
    }
    formats::Text progress = screen::NumberText(removed);
    formats::Append(progress, " users removed");
    ProgressLine(progress);
  }
  checked::CloseFile(userfile);
  checked::CloseFile(state.WorkFile);
  ReplaceUserfile();
  // The new userfile must be there and open for reading and writing.
  checked::OpenFile(userfile, View(state.UserfileName),
                    formats::kUserRecordSize);
  checked::CloseFile(userfile);
  count.Changed = removed;
  count.Finished = true;
  LogStage(count);
  PassWait();
}

}  // namespace processor

// The report that ends a dry run: what the passes did to the copies, the
// backup's copy (the userfile as it was) against the userfile's, printed
// by the same code as marnolist --changes, so that the two say the same.
#include <string>

#include "formats/user_record.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "processor/processor.h"
#include "report/changes.h"

namespace processor {

namespace {

namespace checked = platform::checked;
namespace dos = platform::dos;
using formats::View;

// The whole file, its records and the bytes of a partial one behind them.
report::Userfile ReadWhole(std::string_view name) {
  static uint8_t buffer[32 * formats::kUserRecordSize];
  std::string bytes;
  dos::File file;
  checked::OpenFile(file, name, 1);
  for (;;) {
    const uint16_t got = dos::ReadBlock(file, buffer, sizeof buffer);
    checked::Check();
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(buffer), got);
  }
  checked::CloseFile(file);
  report::Userfile read;
  size_t at = 0;
  for (; bytes.size() - at >= formats::kUserRecordSize;
       at += formats::kUserRecordSize) {
    formats::UserRecord record;
    bytes.copy(reinterpret_cast<char*>(record.bytes), sizeof record.bytes, at);
    read.records.push_back(record);
  }
  read.tail = bytes.substr(at);
  return read;
}

}  // namespace

void ReportChanges() {
  formats::CountedString<79> backup;
  formats::Assign(backup, View(state.Config.UserfilePath));
  formats::Append(backup, kBackupBaseName);
  const report::Userfile before = ReadWhole(View(backup));
  const report::Userfile after = ReadWhole(View(state.UserfileName));
  const report::ChangeReport changes =
      report::Changes(kBackupBaseName, before, kUserfileShownName, after, {});
  platform::console::WriteUtf8(changes.text);
  platform::console::WriteUtf8("\n");
}

}  // namespace processor

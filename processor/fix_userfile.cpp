// "Fixing specified strings": every record's chosen text fields cleaned of
// control and graphics characters, trimmed and recased, written back in place.
#include <cstring>

#include "platform/dos.h"
#include "processor/processor.h"
#include "screen/text.h"

namespace processor {

namespace {

namespace checked = platform::checked;
using formats::Text;
using formats::TextField;
using formats::UserRecord;

// Blank, printable ASCII, 7Fh, the accented letters up to N tilde, and the
// non-breaking blank; everything else (controls, symbols, box drawing,
// blocks, Greek and mathematics) goes.
constexpr bool Kept(uint8_t c) { return (c >= 0x20 && c <= 0xA5) || c == 0xFF; }

void Fix(UserRecord& record, TextField field) {
  formats::StoreText(record, field, FixField(formats::GetText(record, field)));
}

}  // namespace

Text FixField(Text text) {
  uint8_t kept = 0;
  for (uint8_t i = 0; i < text.length; ++i) {
    if (Kept(text.chars[i])) text.chars[kept++] = text.chars[i];
  }
  text.length = kept;
  return screen::CapitalizeWords(text);
}

Text CutAtComma(Text text) {
  for (uint8_t i = 0; i < text.length; ++i) {
    if (text.chars[i] == ',') {
      text.length = i;
      break;
    }
  }
  return text;
}

void FixRecord(UserRecord& record, const formats::ConfigRecord& config) {
  if (config.FixUsername == formats::kSettingOn) Fix(record, formats::kName);
  if (config.FixHandle == formats::kSettingOn) Fix(record, formats::kHandle);
  if (config.FixAddress == formats::kSettingOn) {
    Fix(record, formats::kAddress1);
    Fix(record, formats::kAddress2);
    Fix(record, formats::kAddress3);
  }
  if (config.FixLocation == formats::kLocationPartial) {
    Fix(record, formats::kLocation);
  } else if (config.FixLocation == formats::kLocationFull) {
    formats::StoreText(
        record, formats::kLocation,
        FixField(CutAtComma(formats::GetText(record, formats::kLocation))));
  }
}

void FixUserfile() {
  platform::dos::File userfile;
  UserRecord record;
  OpenUserfile(userfile);
  checked::SeekRecord(userfile, 0);
  StageCount& count = state.Counts.Fix;
  count.Started = true;
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    ProgressLine(screen::NumberText(i));
    checked::ReadRecord(userfile, &record);
    ++count.Read;
    const UserRecord before = record;
    FixRecord(record, state.Config);
    checked::SeekRecord(userfile, i);
    checked::WriteRecord(userfile, &record);
    if (std::memcmp(&before, &record, sizeof record) != 0) ++count.Changed;
  }
  Text summary = screen::NumberText(state.LastIndex + 1u);
  formats::Append(summary, " users updated");
  ProgressLine(summary);
  checked::CloseFile(userfile);
  count.Finished = true;
  LogStage(count);
  PassWait();
}

}  // namespace processor

// "Sorting userfile" and "Writing userfile": the records put in order of
// Priority, highest first, then name key, smallest first, with equal keys in
// the order of their records, and copied in that order through the work file.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dos.h"
#include "platform/heap.h"
#include "processor/processor.h"
#include "screen/text.h"

namespace processor {

SortState sort;

namespace {

namespace checked = platform::checked;
using formats::Text;
using formats::View;

// The position behind the first blank of a name, or 0 when it has none.
uint8_t LastNameStart(const formats::CountedString<35>& name) {
  const uint8_t length = name.length > 35 ? 35 : name.length;
  for (uint8_t p = 0; p < length; ++p) {
    if (name.chars[p] == ' ') return static_cast<uint8_t>(p + 1);
  }
  return 0;
}

void Summary(uint32_t count, std::string_view what) {
  Text summary = screen::NumberText(count);
  formats::Append(summary, what);
  ProgressLine(summary);
}

// The order the exchange sort over neighbours gives. Its name step and
// Priority step together exchange a pair exactly when it stands strictly out
// of the order by Priority, highest first, then name key, smallest first, so
// its passes end in the stable sort by that order, and equal keys stay in the
// order of their slots. Names compare byte by byte as unsigned values, a name
// key that begins another first.
bool Before(const SortKey& a, const SortKey& b) {
  if (a.Priority != b.Priority) return a.Priority > b.Priority;
  const uint8_t n = a.Length < b.Length ? a.Length : b.Length;
  const int order = std::memcmp(a.Key, b.Key, n);
  if (order != 0) return order < 0;
  if (a.Length != b.Length) return a.Length < b.Length;
  return a.Slot < b.Slot;
}

// Slot i takes the contents that stood in slot Keys[i].Slot: the entries
// are exchanged along each cycle of that permutation, and a slot that has
// its contents is marked as taking them from itself. The slots keep their
// blocks.
void MoveIntoOrder(uint16_t lastIndex) {
  SortKey* const keys = sort.Keys;
  SortEntry* const* table = sort.SortTable;
  for (uint32_t first = 0; first <= lastIndex; ++first) {
    uint32_t j = first;
    while (keys[j].Slot != first) {
      const uint16_t from = keys[j].Slot;
      SwapEntries(*table[j], *table[from]);
      keys[j].Slot = static_cast<uint16_t>(j);
      j = from;
    }
    keys[j].Slot = static_cast<uint16_t>(j);
  }
}

}  // namespace

formats::CountedString<35> LastNameKey(const formats::CountedString<35>& name) {
  const uint8_t start = LastNameStart(name);
  formats::CountedString<35> key;
  formats::Assign(key, View(name).substr(start));
  return key;
}

void SwapEntries(SortEntry& a, SortEntry& b) { std::swap(a, b); }

void AllocateSortEntries() {
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    sort.SortTable[i] =
        static_cast<SortEntry*>(platform::heap::Allocate(sizeof(SortEntry)));
  }
}

void ReadSortKeys() {
  platform::dos::File userfile;
  formats::UserRecord record;
  OpenUserfile(userfile);
  StageCount& count = state.Counts.Sort;
  count.Started = true;
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    ProgressLine(screen::NumberText(i));
    checked::SeekRecord(userfile, i);
    checked::ReadRecord(userfile, &record);
    ++count.Read;
    SortEntry& entry = *sort.SortTable[i];
    entry = {};
    formats::Assign(entry.Name, View(formats::GetText(record, formats::kName)));
    entry.Priority = formats::Priority(record);
    entry.RecordIndex = static_cast<uint16_t>(i);
  }
  Summary(state.LastIndex + 1u, " users sorted");
  checked::CloseFile(userfile);
  PassWait();
}

void SortEntries() {
  const uint16_t lastIndex = state.LastIndex;
  if (lastIndex == 0) return;
  const bool lastname = state.Config.Sorting == formats::kSortingLastname;
  for (uint32_t i = 0; i <= lastIndex; ++i) {
    const SortEntry& entry = *sort.SortTable[i];
    const uint8_t length = entry.Name.length > 35 ? 35 : entry.Name.length;
    const uint8_t start = lastname ? LastNameStart(entry.Name) : 0;
    sort.Keys[i] = {entry.Name.chars + start, entry.Priority,
                    static_cast<uint16_t>(i),
                    static_cast<uint8_t>(length - start)};
  }
  // In place: the entries are the run's only dynamic memory, and a stable
  // sort of the library would take a buffer of its own; the slot behind
  // equal keys gives the same order.
  std::sort(sort.Keys, sort.Keys + lastIndex + 1, Before);
  MoveIntoOrder(lastIndex);
}

void WriteSortedUserfile() {
  platform::dos::File userfile;
  formats::UserRecord record;
  checked::CreateFile(state.WorkFile, kWorkFileName, formats::kUserRecordSize);
  OpenUserfile(userfile);
  uint32_t moved = 0;
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    ProgressLine(screen::NumberText(i));
    const uint16_t from = sort.SortTable[i]->RecordIndex;
    checked::SeekRecord(userfile, from);
    checked::ReadRecord(userfile, &record);
    checked::SeekRecord(state.WorkFile, i);
    checked::WriteRecord(state.WorkFile, &record);
    if (from != i) ++moved;
  }
  Summary(state.LastIndex + 1u, " users written");
  checked::CloseFile(state.WorkFile);
  checked::CloseFile(userfile);
  ReplaceUserfile();
  StageCount& count = state.Counts.Sort;
  count.Changed = moved;
  count.Finished = true;
  LogStage(count);
  PassWait();
}

void FreeSortEntries() {
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    platform::heap::Release(sort.SortTable[i], sizeof(SortEntry));
    sort.SortTable[i] = nullptr;
  }
}

}  // namespace processor

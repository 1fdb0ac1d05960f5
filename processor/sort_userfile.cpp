// "Sorting userfile" and "Writing userfile": the records put in order of
// Priority, highest first, then name key, by an exchange sort over 40-byte
// entries, and copied in that order through the work file.
#include <utility>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "processor/processor.h"

namespace processor {

SortState sort;

namespace {

namespace checked = platform::checked;
using formats::Text;
using formats::View;

constexpr uint8_t kLastnameMode = 1;

// The position behind the first blank of a name, or 0 when it has none.
uint8_t LastNameStart(const formats::CountedString<35>& name) {
  const uint8_t length = name.length > 35 ? 35 : name.length;
  for (uint8_t p = 0; p < length; ++p) {
    if (name.chars[p] == ' ') return static_cast<uint8_t>(p + 1);
  }
  return 0;
}

// Byte by byte as unsigned values; a text that begins another is smaller.
inline bool Greater(const uint8_t* a, uint8_t aLength, const uint8_t* b,
                    uint8_t bLength) {
  const uint8_t n = aLength < bLength ? aLength : bLength;
  for (uint8_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) return a[k] > b[k];
  }
  return aLength > bLength;
}

void Summary(uint32_t count, std::string_view what) {
  Text summary = NumberText(count);
  formats::Append(summary, what);
  ProgressLine(summary);
}

// One exchange pass sequence over the table. Each neighbour pair is decided
// by one test that gives the same outcome as a name step followed by a
// Priority step: the pair ends up with the higher Priority first, and for
// equal Priority the smaller key first; a pair equal in both stays.
template <bool kLastname>
void ExchangeSort(uint16_t lastIndex) {
  SortEntry* const* table = sort.SortTable;
  const uint8_t* keyStart = sort.KeyStart;
  for (uint32_t i = 1; i <= lastIndex; ++i) {
    for (uint32_t j = lastIndex; j >= i; --j) {
      SortEntry& a = *table[j - 1];
      SortEntry& b = *table[j];
      bool exchange;
      if (a.Priority != b.Priority) {
        exchange = a.Priority < b.Priority;
      } else if constexpr (kLastname) {
        const uint8_t sa = keyStart[a.RecordIndex];
        const uint8_t sb = keyStart[b.RecordIndex];
        exchange = Greater(a.Name.chars + sa, a.Name.length - sa,
                           b.Name.chars + sb, b.Name.length - sb);
      } else {
        exchange = Greater(a.Name.chars, a.Name.length, b.Name.chars,
                           b.Name.length);
      }
      if (exchange) SwapEntries(a, b);
    }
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
  checked::OpenFile(userfile, View(state.UserfileName),
                    formats::kUserRecordSize);
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    ProgressLine(NumberText(i));
    checked::SeekRecord(userfile, i);
    checked::ReadRecord(userfile, &record);
    SortEntry& entry = *sort.SortTable[i];
    entry = {};
    formats::Assign(entry.Name,
                    View(formats::GetText(record, formats::kName)));
    entry.Priority = formats::Priority(record);
    entry.RecordIndex = static_cast<uint16_t>(i);
  }
  Summary(state.LastIndex + 1u, " users sorted");
  checked::CloseFile(userfile);
  platform::console::Delay(kPassWaitMs);
}

void SortEntries() {
  const uint16_t lastIndex = state.LastIndex;
  if (lastIndex == 0) return;
  if (state.Config.Sorting == kLastnameMode) {
    for (uint32_t i = 0; i <= lastIndex; ++i) {
      const SortEntry& entry = *sort.SortTable[i];
      sort.KeyStart[entry.RecordIndex] = LastNameStart(entry.Name);
    }
    ExchangeSort<true>(lastIndex);
  } else {
    ExchangeSort<false>(lastIndex);
  }
}

void WriteSortedUserfile() {
  platform::dos::File userfile;
  formats::UserRecord record;
  checked::CreateFile(state.WorkFile, kWorkFileName, formats::kUserRecordSize);
  checked::OpenFile(userfile, View(state.UserfileName),
                    formats::kUserRecordSize);
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    ProgressLine(NumberText(i));
    checked::SeekRecord(userfile, sort.SortTable[i]->RecordIndex);
    checked::ReadRecord(userfile, &record);
    checked::SeekRecord(state.WorkFile, i);
    checked::WriteRecord(state.WorkFile, &record);
  }
  Summary(state.LastIndex + 1u, " users written");
  checked::CloseFile(state.WorkFile);
  checked::CloseFile(userfile);
  ReplaceUserfile();
  platform::console::Delay(kPassWaitMs);
}

void FreeSortEntries() {
  for (uint32_t i = 0; i <= state.LastIndex; ++i) {
    platform::heap::Release(sort.SortTable[i], sizeof(SortEntry));
    sort.SortTable[i] = nullptr;
  }
}

}  // namespace processor

// "Sorting userfile" and "Writing userfile": the records put in order of
// Priority, highest first, then name key, by an exchange sort over 40-byte
// entries, and copied in that order through the work file.
#include <cstring>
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
  const int order = std::memcmp(a, b, n);
  return order != 0 ? order > 0 : aLength > bLength;
}

void Summary(uint32_t count, std::string_view what) {
  Text summary = NumberText(count);
  formats::Append(summary, what);
  ProgressLine(summary);
}

// The key bytes from position first on, big-endian, zero after the key's
// end. A zero after the end orders a key before any key it begins, so when
// two such words differ they order the pair as the whole keys do.
uint64_t KeyBytes(const SortEntry& entry, int first, int count) {
  const int length = entry.Name.length > 35 ? 35 : entry.Name.length;
  uint64_t word = 0;
  for (int k = 0; k < count; ++k) {
    const int p = first + k;
    word = (word << 8) | (p < length ? entry.Name.chars[p] : 0);
  }
  return word;
}

// The key bytes that the two words hold. Behind them the low word holds the
// key's length, at most one more than that: it orders two keys that agree
// up to the end of the shorter one when that end lies within the words
// (zeros fill the words after a key's end); two longer keys that agree
// there have equal words and are compared in full.
constexpr int kWordKeyBytes = 13;

// Whether the neighbours in slots j - 1 and j are exchanged: the same
// outcome as the name step followed by the Priority step, in one test. The
// pair ends up with the higher Priority first, and for equal Priority with
// the smaller key first; a pair equal in both stays as it is.
inline bool Exchange(uint32_t j) {
  const uint64_t ha = sort.OrderHigh[j - 1];
  const uint64_t hb = sort.OrderHigh[j];
  const uint64_t la = sort.OrderLow[j - 1];
  const uint64_t lb = sort.OrderLow[j];
  if (ha != hb || la != lb) return (ha > hb) | ((ha == hb) & (la > lb));
  // Equal words with a key that ends within them: the keys are equal.
  if ((la & 0xFF) <= kWordKeyBytes) return false;
  const SortEntry& a = *sort.SortTable[j - 1];
  const SortEntry& b = *sort.SortTable[j];
  const uint8_t sa = sort.KeyStart[a.RecordIndex];
  const uint8_t sb = sort.KeyStart[b.RecordIndex];
  return Greater(a.Name.chars + sa, a.Name.length - sa, b.Name.chars + sb,
                 b.Name.length - sb);
}

// The exchange sort over neighbours, exactly in the order of its passes.
// The words of a slot move with its entry's contents.
void ExchangeSort(uint16_t lastIndex) {
  SortEntry* const* table = sort.SortTable;
  for (uint32_t i = 1; i <= lastIndex; ++i) {
    for (uint32_t j = lastIndex; j >= i; --j) {
      if (Exchange(j)) {
        SwapEntries(*table[j - 1], *table[j]);
        std::swap(sort.OrderHigh[j - 1], sort.OrderHigh[j]);
        std::swap(sort.OrderLow[j - 1], sort.OrderLow[j]);
      }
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
    formats::Assign(entry.Name, View(formats::GetText(record, formats::kName)));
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
  const bool lastname = state.Config.Sorting == kLastnameMode;
  for (uint32_t i = 0; i <= lastIndex; ++i) {
    const SortEntry& entry = *sort.SortTable[i];
    const uint8_t start = lastname ? LastNameStart(entry.Name) : 0;
    sort.KeyStart[entry.RecordIndex] = start;
    sort.OrderHigh[i] = (static_cast<uint64_t>(0xFFFF - entry.Priority) << 48) |
                        KeyBytes(entry, start, 6);
    const int length =
        (entry.Name.length > 35 ? 35 : entry.Name.length) - start;
    const int tail = length < kWordKeyBytes + 1 ? length : kWordKeyBytes + 1;
    sort.OrderLow[i] =
        (KeyBytes(entry, start + 6, 7) << 8) | static_cast<uint64_t>(tail);
  }
  ExchangeSort(lastIndex);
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

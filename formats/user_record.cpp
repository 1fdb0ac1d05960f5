// Field access on a user record buffer by fixed offsets.
#include "formats/user_record.h"

#include <algorithm>

namespace formats {

Text GetText(const UserRecord& record, TextField field) {
  // The length byte is taken as it stands, even above the capacity: the
  // characters then run on into the bytes behind the field.
  Text text;
  text.length = record.bytes[field.offset];
  std::copy_n(record.bytes + field.offset + 1, text.length, text.chars);
  return text;
}

void StoreText(UserRecord& record, TextField field, const Text& value) {
  const uint8_t n = std::min(value.length, field.capacity);
  record.bytes[field.offset] = n;
  std::copy_n(value.chars, n, record.bytes + field.offset + 1);
}

uint8_t Flags(const UserRecord& record) { return record.bytes[kFlagsOffset]; }

bool IsBitSet(uint8_t bit, uint8_t value) {
  return static_cast<uint8_t>(value & (1u << bit)) != 0;
}

bool HasRemovalMark(const UserRecord& record) {
  return IsBitSet(kRemovalBit, Flags(record));
}

uint16_t Priority(const UserRecord& record) {
  return static_cast<uint16_t>(record.bytes[kPriorityOffset] |
                               record.bytes[kPriorityOffset + 1] << 8);
}

void SetPriority(UserRecord& record, uint16_t priority) {
  record.bytes[kPriorityOffset] = static_cast<uint8_t>(priority & 0xFF);
  record.bytes[kPriorityOffset + 1] = static_cast<uint8_t>(priority >> 8);
}

}  // namespace formats

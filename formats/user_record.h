// USERS.BBS: flat 1016-byte user records. Only the fields below are
// interpreted; every other byte is carried unchanged.
#pragma once

#include <cstdint>

#include "formats/counted_string.h"

namespace formats {

constexpr uint16_t kUserRecordSize = 1016;

struct UserRecord {
  uint8_t bytes[kUserRecordSize];
};
static_assert(sizeof(UserRecord) == kUserRecordSize);

struct TextField {
  uint16_t offset;
  uint8_t capacity;
};

constexpr TextField kName{0, 35};
constexpr TextField kLocation{36, 25};
constexpr TextField kAddress1{113, 50};
constexpr TextField kAddress2{164, 50};
constexpr TextField kAddress3{215, 50};
constexpr TextField kHandle{266, 35};
constexpr uint16_t kFlagsOffset = 434;
constexpr uint16_t kPriorityOffset = 450;
// Bit 0 of Flags marks a user for removal; the other bits are the board's.
constexpr uint8_t kRemovalBit = 0;
constexpr uint8_t kRemovalMark = 1u << kRemovalBit;

// A length byte above the capacity is read as it stands, so it may run on
// into the following bytes; it never reaches outside the record.
constexpr bool FitsRecord(TextField f) {
  return f.offset + 1 + 255 <= kUserRecordSize;
}
static_assert(FitsRecord(kName) && FitsRecord(kLocation) &&
              FitsRecord(kAddress1) && FitsRecord(kAddress2) &&
              FitsRecord(kAddress3) && FitsRecord(kHandle));
static_assert(kLocation.offset == kName.offset + kName.capacity + 1);
static_assert(kAddress2.offset == kAddress1.offset + kAddress1.capacity + 1);
static_assert(kAddress3.offset == kAddress2.offset + kAddress2.capacity + 1);
static_assert(kHandle.offset == kAddress3.offset + kAddress3.capacity + 1);

Text GetText(const UserRecord& record, TextField field);
// Writes the length byte and the characters, cut to the capacity; the
// slack keeps what the record held.
void StoreText(UserRecord& record, TextField field, const Text& value);
uint8_t Flags(const UserRecord& record);
// Whether bit 0 to 7 of the byte is set.
bool IsBitSet(uint8_t bit, uint8_t value);
bool HasRemovalMark(const UserRecord& record);
uint16_t Priority(const UserRecord& record);
void SetPriority(UserRecord& record, uint16_t priority);

}  // namespace formats

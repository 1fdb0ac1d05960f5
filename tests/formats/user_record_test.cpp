// Field access on a user record by its fixed offsets.
#include "formats/user_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using formats::UserRecord;

// Checks that the user record accessors read and write exactly the bytes the layout gives them.
// Tests start from a patterned or zeroed record, act through an accessor, then look at the raw
// bytes, with ChangedBytes showing any write outside the field. Offsets are spelled out as numbers
// here, so a shifted field constant fails a test instead of moving the expectation along with it.
UserRecord PatternRecord() {
  UserRecord record;
  for (int i = 0; i < formats::kUserRecordSize; ++i) {
    // Values run from 0x80 to 0xE0, above the ASCII text and the capacities stored by the tests,
    // so overwriting a pattern byte with either is sure to show as a change.
    record.bytes[i] = uint8_t(0x80 + i % 97);
  }
  return record;
}

// Gives the differing offsets in ascending order. A byte rewritten with its old value does not
// show, so tests must store values that differ from what was there.
std::vector<int> ChangedBytes(const UserRecord& a, const UserRecord& b) {
  std::vector<int> changed;
  for (int i = 0; i < formats::kUserRecordSize; ++i) {
    if (a.bytes[i] != b.bytes[i]) changed.push_back(i);
  }
  return changed;
}

// The offset is that of the length byte; the characters follow it. Location thus has its length at
// 36 and its text in 37 to 61.
struct Field {
  const char* name;
  formats::TextField field;
  int offset, capacity;  // as the record layout fixes them
};
const Field kFields[] = {
    {"Name", formats::kName, 0, 35},
    {"Location", formats::kLocation, 36, 25},
    {"Address1", formats::kAddress1, 113, 50},
    {"Address2", formats::kAddress2, 164, 50},
    {"Address3", formats::kAddress3, 215, 50},
    {"Handle", formats::kHandle, 266, 35},
};

TEST(UserRecordTest, StoreCutsToTheCapacityAndTouchesOnlyTheField) {
  for (const Field& f : kFields) {
    SCOPED_TRACE(f.name);
    const UserRecord before = PatternRecord();
    UserRecord record = before;
    formats::StoreText(record, f.field,
                       formats::MakeText(std::string(255, 'x')));
    EXPECT_EQ(record.bytes[f.offset], f.capacity);
    std::vector<int> expected;
    for (int i = f.offset; i <= f.offset + f.capacity; ++i)
      expected.push_back(i);
    EXPECT_EQ(ChangedBytes(before, record), expected);
    EXPECT_EQ(formats::View(formats::GetText(record, f.field)),
              std::string(f.capacity, 'x'));
  }
}

TEST(UserRecordTest, StoreKeepsTheSlack) {
  UserRecord record = PatternRecord();
  formats::StoreText(record, formats::kHandle, formats::MakeText("abcdef"));
  formats::StoreText(record, formats::kHandle, formats::MakeText("XY"));
  EXPECT_EQ(record.bytes[266], 2);
  // Only the two new characters are written, so the rest of the earlier, longer text stays behind
  // them. Byte 273, the seventh character, was reached by neither store.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.bytes + 267), 6),
            "XYcdef");
  EXPECT_EQ(record.bytes[273], PatternRecord().bytes[273]);

  formats::StoreText(record, formats::kHandle, formats::Text{});
  EXPECT_EQ(record.bytes[266], 0);
  EXPECT_EQ(record.bytes[267], 'X');
}

TEST(UserRecordTest, GetTakesTheLengthByteAsItStands) {
  UserRecord record = PatternRecord();
  record.bytes[0] = 3;
  EXPECT_EQ(formats::View(formats::GetText(record, formats::kName)),
            std::string(reinterpret_cast<char*>(record.bytes + 1), 3));

  // Above the capacity the characters run on into the following field.
  record.bytes[0] = 40;
  const formats::Text name = formats::GetText(record, formats::kName);
  EXPECT_EQ(formats::View(name),
            std::string(reinterpret_cast<char*>(record.bytes + 1), 40));

  // Stored back, it is cut to the field's 35 characters, and the
  // location's length byte behind it keeps its value.
  const uint8_t locationLength = record.bytes[36];
  formats::StoreText(record, formats::kName, name);
  EXPECT_EQ(record.bytes[0], 35);
  EXPECT_EQ(record.bytes[36], locationLength);

  // The length byte is not checked against the capacity of 35, so this read spans bytes 267 to
  // 521.
  record.bytes[266] = 255;  // the last field, at its longest
  EXPECT_EQ(formats::GetText(record, formats::kHandle).length, 255);
}

TEST(UserRecordTest, FlagsAndTheRemovalMark) {
  struct Case {
    uint8_t flags;
    bool marked;
  };
  // The mark is bit 0 alone: 0xFE has every other bit set and is unmarked. Both neighbours of byte
  // 434 hold 0x01, so reading the wrong one would show in the unmarked cases.
  const Case cases[] = {
      {0x00, false}, {0x01, true}, {0xFE, false}, {0xFF, true}, {0x81, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.flags});
    UserRecord record = {};
    record.bytes[433] = 0x01;
    record.bytes[435] = 0x01;
    record.bytes[434] = c.flags;
    EXPECT_EQ(formats::Flags(record), c.flags);
    EXPECT_EQ(formats::HasRemovalMark(record), c.marked);
  }
}

TEST(UserRecordTest, PriorityIsLittleEndianAtOffset450) {
  UserRecord record = PatternRecord();
  record.bytes[450] = 0x34;
  record.bytes[451] = 0x12;
  // Read in the other byte order this would be 0x3412. The value stored next, 0xFFFE, changes both
  // bytes and also shows that the number is unsigned.
  EXPECT_EQ(formats::Priority(record), 0x1234);

  const UserRecord before = record;
  formats::SetPriority(record, 0xFFFE);
  EXPECT_EQ(ChangedBytes(before, record), (std::vector<int>{450, 451}));
  EXPECT_EQ(record.bytes[450], 0xFE);
  EXPECT_EQ(record.bytes[451], 0xFF);
  EXPECT_EQ(formats::Priority(record), 0xFFFE);
}

}  // namespace

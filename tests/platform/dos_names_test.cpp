// The parse of DOS names, which needs no file system.
#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace dos = platform::dos;

std::vector<std::string> Parts(const dos::ParsedName& parsed) {
  std::vector<std::string> parts;
  for (size_t i = 0; i < parsed.partCount; ++i) {
    parts.emplace_back(parsed.parts[i]);
  }
  return parts;
}

TEST(DosNames, ParseGivesDriveRootPartsAndFinalSeparator) {
  struct Case {
    std::string name;
    char drive;
    bool absolute;
    std::vector<std::string> parts;
    bool finalSeparator;
  };
  const Case cases[] = {
      {"", 0, false, {}, false},
      {"USERS.BBS", 0, false, {"USERS.BBS"}, false},
      {"C:\\QZ\\MSGBASE\\USERS.BBS",
       'C',
       true,
       {"QZ", "MSGBASE", "USERS.BBS"},
       false},
      // Either separator, also mixed; the letter as written.
      {"c:/qz\\msgbase/", 'c', true, {"qz", "msgbase"}, true},
      {"BBS\\", 0, false, {"BBS"}, true},
      // A drive alone, and its root; any character before the colon.
      {"C:", 'C', false, {}, false},
      {"D:\\", 'D', true, {}, false},
      {"1:X", '1', false, {"X"}, false},
      {"\\", 0, true, {}, false},
      // A drive-relative name keeps its parts relative.
      {"C:BBS\\USERS.BBS", 'C', false, {"BBS", "USERS.BBS"}, false},
      // Two separators in a row leave an empty part where they meet; the
      // separator after the last part is no part.
      {"A\\\\B", 0, false, {"A", "", "B"}, false},
      {"\\\\", 0, true, {""}, true},
      {"A\\\\", 0, false, {"A", ""}, true},
      {"\\\\\\", 0, true, {"", ""}, true},
      // A colon elsewhere is part of a name, and a leading one no drive.
      {"A\\B:C", 0, false, {"A", "B:C"}, false},
      {":X", 0, false, {":X"}, false},
      {"..\\BBS\\.", 0, false, {"..", "BBS", "."}, false},
  };
  for (const Case& c : cases) {
    const dos::ParsedName parsed = dos::ParseName(c.name);
    EXPECT_EQ(parsed.drive, c.drive) << c.name;
    EXPECT_EQ(parsed.absolute, c.absolute) << c.name;
    EXPECT_EQ(Parts(parsed), c.parts) << c.name;
    EXPECT_EQ(parsed.finalSeparator, c.finalSeparator) << c.name;
    EXPECT_FALSE(parsed.tooManyParts) << c.name;
  }
}

// Every name a DOS string can hold fits; a longer one is refused whole
// instead of cut.
TEST(DosNames, ParseHoldsEveryPartOfTheLongestDosName) {
  std::string longest = "A";
  while (longest.size() < 255) longest += "\\B";
  const dos::ParsedName fits = dos::ParseName(longest);
  EXPECT_FALSE(fits.tooManyParts);
  ASSERT_EQ(fits.partCount, dos::kMaxNameParts);
  EXPECT_EQ(fits.parts[0], "A");
  EXPECT_EQ(fits.parts[dos::kMaxNameParts - 1], "B");

  EXPECT_TRUE(dos::ParseName(longest + "\\C").tooManyParts);
  // A separator after the last part adds none.
  EXPECT_FALSE(dos::ParseName(longest + "\\").tooManyParts);
}

}  // namespace

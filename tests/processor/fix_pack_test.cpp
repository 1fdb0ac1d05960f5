// The normalisation of text fields and the pack pass.
#include "fixture.h"

namespace marno_test {
namespace {

using formats::MakeText;

// Checks the clean-up of text at three levels (single fields, one record, a whole userfile) and
// then the pack pass. The field and record tests call the processor directly and touch no files.
// The tests on the MarnoRun fixture write a configuration and a userfile, run the program and read
// back the userfile, the log and the waits. Expected records and files are built from the original
// bytes and compared byte for byte, so a change outside the treated part shows too.
std::string Fixed(std::string_view text) {
  return std::string(formats::View(processor::FixField(MakeText(text))));
}

TEST(FixField, FiltersTrimsAndCapitalises) {
  // A capital follows the start, a blank or a dot, but not a hyphen or an apostrophe. Filtering
  // comes before trimming: in "\x01 ann" the blank reaches the front only once the 01h is gone.
  // Some literals are split because a hex escape takes in every hex digit behind it, so "\x02B"
  // would be one escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"o'brien", "O'brien"},
      {"MCDONALD", "Mcdonald"},
      {"j.r.r. tolkien", "J.R.R. Tolkien"},
      {"mary-ann SMITH", "Mary-ann Smith"},
      {"12 main st.", "12 Main St."},
      {".net", ".Net"},
      {"", ""},
      {"    ", ""},
      {"\x01\x02\xB0\xDB", ""},
      {"A\x01\x02"
       "B",
       "Ab"},
      {"ann\tlee", "Annlee"},
      {"ann lee", "Ann Lee"},
      {"  two  blanks  ", "Two  Blanks"},
      {"\x7F\xFF", "\x7F\xFF"},
      {"\xA5\xA6\xAF\xB0\xC4\xDF\xE0\xFE"
       "x",
       "\xA5x"},
      {"\x82lan", "\x82lan"},
      {"M\x9ALLER", "M\x9Aller"},
      {"\x01 ann", "Ann"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(Fixed(text), want) << text;
  }
  // Every byte from B0h to DFh goes, and 20h to A5h all stay.
  std::string box, kept;
  for (int c = 0xB0; c <= 0xDF; ++c) box += static_cast<char>(c);
  EXPECT_EQ(Fixed(box), "");
  // Starts at 21h because a blank at the front would be trimmed and the sizes would differ by one.
  for (int c = 0x21; c <= 0xA5; ++c) kept += static_cast<char>(c);
  // Only sizes are compared, since letters change case on the way: the B behind an A comes out as
  // b.
  EXPECT_EQ(Fixed(kept).size(), kept.size());
}

TEST(CutAtComma, KeepsWhatComesBeforeTheFirstComma) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"dallas, tx", "dallas"}, {",tx", ""}, {"no comma", "no comma"},
      {"a,b,c", "a"},           {"", ""},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(std::string(formats::View(processor::CutAtComma(MakeText(text)))),
              want)
        << text;
  }
}

// For name, handle and address only 0 switches the clean-up on. Location 0 cleans the whole text
// ("Dallas , Tx"), 1 cuts it at the comma first and then trims ("Dallas"), and 2 and 3 leave it
// alone.
TEST(FixRecord, TreatsTheChosenFieldsAndCarriesEveryOtherByte) {
  User user{"  ann LEE ", "  dallas , tx", "\xC9the\xBB hANDLE", 0, 0};
  UserRecord original = MakeRecord(user, 5);
  // MakeRecord leaves the three address fields empty, so they are filled here.
  formats::StoreText(original, formats::kAddress1, MakeText("1 MAIN st"));
  // Already in its final form, so it must come out the same with the address setting on or off;
  // the table therefore has no column for it.
  formats::StoreText(original, formats::kAddress2, MakeText("Fine Already"));
  formats::StoreText(original, formats::kAddress3,
                     MakeText("box\x01"
                              "9"));
  struct Case {
    uint8_t name, handle, address, location;
    std::string wantName, wantLocation, wantHandle, wantAddress1, wantAddress3;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, 1, "Ann Lee", "Dallas", "The Handle", "1 Main St", "Box9"},
      {0, 1, 1, 0, "Ann Lee", "Dallas , Tx", "\xC9the\xBB hANDLE", "1 MAIN st",
       "box\x01"
       "9"},
      {1, 0, 2, 2, "  ann LEE ", "  dallas , tx", "The Handle", "1 MAIN st",
       "box\x01"
       "9"},
      {2, 2, 0, 3, "  ann LEE ", "  dallas , tx", "\xC9the\xBB hANDLE",
       "1 Main St", "Box9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wantName + "/" + c.wantLocation);
    formats::ConfigRecord config{};
    config.FixUsername = c.name;
    config.FixHandle = c.handle;
    config.FixAddress = c.address;
    config.FixLocation = c.location;
    UserRecord record = original;
    processor::FixRecord(record, config);
    UserRecord want = original;
    formats::StoreText(want, formats::kName, MakeText(c.wantName));
    formats::StoreText(want, formats::kLocation, MakeText(c.wantLocation));
    formats::StoreText(want, formats::kHandle, MakeText(c.wantHandle));
    formats::StoreText(want, formats::kAddress1, MakeText(c.wantAddress1));
    formats::StoreText(want, formats::kAddress3, MakeText(c.wantAddress3));
    EXPECT_EQ(RecordBytes(record), RecordBytes(want));
  }
}

// The name field is a length byte and 35 bytes of text. All 60 bytes are read and cleaned, but
// only 35 are written back: "Q" and 34 times "q".
TEST(FixRecord, AnOverlongLengthByteIsReadInFullAndStoredCut) {
  UserRecord record = MakeRecord({"x"}, 1);
  // A Name length of 60 runs on into Location and the bytes behind it.
  std::string text(60, 'q');
  for (size_t i = 0; i < text.size(); ++i) {
    record.bytes[1 + i] = static_cast<uint8_t>(text[i]);
  }
  record.bytes[0] = 60;
  formats::ConfigRecord config{};
  // FixUsername stays at 0, which is on. The other fields must be off, or the clean-up of Location
  // could rewrite the bytes checked at the end.
  config.FixHandle = config.FixAddress = formats::kSettingOff;
  config.FixLocation = formats::kLocationOff;
  processor::FixRecord(record, config);
  EXPECT_EQ(record.bytes[0], 35);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.bytes + 1), 35),
            "Q" + std::string(34, 'q'));
  // The bytes behind the name field, read as part of it, stay as they were.
  EXPECT_EQ(record.bytes[36], 'q');
}

TEST_F(MarnoRun, NormalisationRewritesEveryRecordInPlaceAndKeepsATail) {
  formats::ConfigRecord config = AllOff();
  config.FixUsername = formats::kSettingOn;
  config.FixLocation = formats::kLocationPartial;
  const std::vector<User> users = {{"ZED  ", "oslo, no"},
                                   {"b\xB3"
                                    "c",
                                    ""},
                                   {"already Fine", "Here"}};
  // The tail is shorter than a record and starts with bytes that the clean-up would drop, so
  // treating it as text would show.
  const std::string original = UserfileBytes(users) + "\x01\x02tail";
  Write(config, original);
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  const std::string result = ReadFile("BBS/USERS.BBS");
  ASSERT_EQ(result.size(), original.size());
  EXPECT_EQ(Names(result),
            (std::vector<std::string>{"Zed", "Bc", "Already Fine"}));
  // The partial setting cleans the location but does not cut it at the comma.
  EXPECT_EQ(std::string(formats::View(
                formats::GetText(RecordAt(result, 0), formats::kLocation))),
            "Oslo, No");
  EXPECT_EQ(result.substr(3 * formats::kUserRecordSize), "\x01\x02tail");
  EXPECT_EQ(testing::Waits(), Unwatched({750, 1500}));
}

TEST(IsBitSet, TestsOneBitOfAByte) {
  for (uint8_t bit = 0; bit < 8; ++bit) {
    // The casts bring the int results of << and ~ back to one byte; for bit 0 the second value is
    // FEh.
    EXPECT_TRUE(formats::IsBitSet(bit, static_cast<uint8_t>(1u << bit)));
    EXPECT_FALSE(formats::IsBitSet(bit, static_cast<uint8_t>(~(1u << bit))));
  }
}

TEST_F(MarnoRun, PackDropsMarkedRecordsAndKeepsTheOthersByteForByte) {
  formats::ConfigRecord config = AllOff();
  config.Packing = formats::kSettingOn;
  struct Case {
    const char* what;
    std::vector<uint8_t> flags;
    std::vector<size_t> kept;
  };
  // Only bit 0 of the flags marks a record: 01h, 03h, 81h and FFh go, while 00h, 02h, 80h and FEh
  // stay.
  const std::vector<Case> cases = {
      {"none marked", {0x00, 0xFE, 0x80}, {0, 1, 2}},
      {"some marked", {0x01, 0xFE, 0xFF, 0x02, 0x03}, {1, 3}},
      {"one record", {0x00}, {0}},
      {"all marked", {0x01, 0x81}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<User> users;
    for (size_t i = 0; i < c.flags.size(); ++i) {
      users.push_back({"u" + std::to_string(i), "", "", c.flags[i], 0});
    }
    const std::string original = UserfileBytes(users);
    testing::Reset();
    // Unlike normalisation, packing writes whole records only, so these seven bytes must be gone
    // afterwards, even when no record is marked.
    Write(config, original + "partial");
    EXPECT_EQ(RunLogged(), Logged("All operations successful"));
    std::string want;
    for (size_t k : c.kept) {
      want += original.substr(k * formats::kUserRecordSize,
                              formats::kUserRecordSize);
    }
    EXPECT_EQ(ReadFile("BBS/USERS.BBS"), want);
    EXPECT_FALSE(Exists("MARNO.$$$"));
    EXPECT_EQ(testing::Waits(), Unwatched({750, 1500}));
  }
  // A userfile that packing left empty is reported corrupt next time.
  testing::Reset();
  // Relies on the last case of the table, which leaves USERS.BBS empty, and on its MARNO.CFG still
  // being there. A case added behind it would break this check.
  EXPECT_EQ(RunLogged(), Logged("Userfile corrupt"));
}

}  // namespace
}  // namespace marno_test

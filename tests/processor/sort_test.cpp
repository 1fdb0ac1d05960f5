// The exchange sort against a stable sort as an oracle, and the order of
// whole records in a sorting run.
#include <algorithm>
#include <random>

#include "fixture.h"

namespace marno_test {
namespace {

using processor::SortEntry;

std::string KeyOf(const std::string& name, bool lastname) {
  if (!lastname) return name;
  const size_t blank = name.find(' ');
  return blank == std::string::npos ? name : name.substr(blank + 1);
}

// Unsigned bytes, a text that begins another sorts first: what std::string
// comparison of unsigned chars gives.
bool Less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

TEST(SortEntries, MatchesAStableSortOnRandomTablesInBothModes) {
  // Few distinct names and priorities, so that ties are common and the
  // stability of the order shows.
  const std::vector<std::string> names = {
      "", "Ann", "Anne", "ann", "Zoe", "adam", "A Smith", "B Smith", "Smith",
      "Ann ", " lead", "Mary Ann Jones", "\xE9lan", "\x80x y", "Ann Lee",
      "Bo  Lee", "x\xFFy z", "Ann Jones",
      // Keys that agree over their first thirteen bytes or more, and keys
      // that hold zero bytes, where a shortcut on key prefixes goes wrong.
      std::string("Ann\0", 4), std::string("Ann\0\0", 5), "Abcdefghijklm",
      std::string("Abcdefghijklm\0", 14), "Abcdefghijklmn", "Abcdefghijklmz",
      "Abcdefghijklmz\x01", "Abcdefghijklma\x02", "q Abcdefghijklmz",
      "r Abcdefghijklmn", "Abcdefghijklmnopqrstuvwxyz012345678",
      "Abcdefghijklmnopqrstuvwxyz012345679"};
  const std::vector<uint16_t> priorities = {0, 1, 2, 65535, 32768};
  std::mt19937 random(20260101);
  static SortEntry entries[processor::kSortSlots];
  for (int round = 0; round < 400; ++round) {
    const bool lastname = round % 2 == 1;
    const uint16_t lastIndex =
        round < 4 ? static_cast<uint16_t>(round / 2) : random() % 80;
    processor::state = {};
    processor::sort = {};
    processor::state.LastIndex = lastIndex;
    processor::state.Config.Sorting = lastname ? 1 : (round % 4 == 0 ? 0 : 7);
    struct Item {
      std::string name;
      uint16_t priority;
      uint16_t index;
    };
    std::vector<Item> oracle;
    for (uint16_t i = 0; i <= lastIndex; ++i) {
      const std::string& name = names[random() % names.size()];
      const uint16_t priority = priorities[random() % priorities.size()];
      entries[i] = {};
      formats::Assign(entries[i].Name, name);
      entries[i].Priority = priority;
      entries[i].RecordIndex = i;
      processor::sort.SortTable[i] = &entries[i];
      oracle.push_back({name, priority, i});
    }
    std::stable_sort(
        oracle.begin(), oracle.end(), [&](const Item& a, const Item& b) {
          if (a.priority != b.priority) {
            return a.priority > b.priority;
          }
          return Less(KeyOf(a.name, lastname), KeyOf(b.name, lastname));
        });

    processor::SortEntries();

    for (uint16_t i = 0; i <= lastIndex; ++i) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " slot " << i);
      // The slots keep their blocks; the contents moved.
      ASSERT_EQ(processor::sort.SortTable[i], &entries[i]);
      ASSERT_EQ(entries[i].RecordIndex, oracle[i].index);
      ASSERT_EQ(entries[i].Priority, oracle[i].priority);
      ASSERT_EQ(std::string(formats::View(entries[i].Name)), oracle[i].name);
    }
  }
}

TEST(LastNameKey, IsWhatFollowsTheFirstBlank) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"John Smith", "Smith"},
      {"Smith", "Smith"},
      {"Mary Ann Jones", "Ann Jones"},
      {"Ann ", ""},
      {"", ""},
      {" lead", "lead"},
      {std::string(35, 'x'), std::string(35, 'x')},
  };
  for (const auto& [name, key] : cases) {
    EXPECT_EQ(std::string(formats::View(
                  processor::LastNameKey(formats::MakeCounted<35>(name)))),
              key)
        << name;
  }
}

TEST_F(MarnoRun, SortingRunMovesWholeRecordsAndDropsAPartialTail) {
  const std::vector<User> users = {
      {"adam", "", "", 0, 1}, {"Zoe", "", "", 0, 1}, {"Anne", "", "", 0, 1},
      {"Ann", "", "", 0, 1},  {"Zoe", "", "", 0, 1}, {"bo", "", "", 0, 65535},
      {"x", "", "", 0, 0},
  };
  formats::ConfigRecord config = AllOff();
  config.Sorting = 0;
  const std::string original = UserfileBytes(users);
  Write(config, original + "partial");
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  const std::string result = ReadBytes("BBS/USERS.BBS");
  ASSERT_EQ(result.size(), original.size());
  // Upper case before lower case, a beginning before the longer name, the
  // two equal keys in the order of their records.
  const std::vector<size_t> from = {5, 3, 2, 1, 4, 0, 6};
  for (size_t i = 0; i < from.size(); ++i) {
    EXPECT_EQ(RecordBytes(RecordAt(result, i)),
              RecordBytes(RecordAt(original, from[i])))
        << i;
  }
  EXPECT_FALSE(Exists("MARNO.$$$"));
  EXPECT_EQ(testing::Waits(), (std::vector<uint16_t>{750, 750, 1500}));
}

TEST_F(MarnoRun, OneRecordIsStillCopiedThroughTheWorkFile) {
  formats::ConfigRecord config = AllOff();
  config.Sorting = 1;
  const std::string original = UserfileBytes({{"only one"}}) + "xyz";
  Write(config, original);
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  EXPECT_EQ(ReadBytes("BBS/USERS.BBS"),
            original.substr(0, formats::kUserRecordSize));
}

TEST_F(MarnoRun, TooLittleMemoryForTheLastEntryIsFault203BeforeAnyFile) {
  formats::ConfigRecord config = AllOff();
  config.Sorting = 0;
  // Two records: the check asks for one entry, the sort takes two.
  const std::string original = UserfileBytes({{"b"}, {"a"}});
  Write(config, original);
  testing::SetPoolSize(40);
  const std::string log = RunLogged();
  EXPECT_EQ(log.substr(0, 22), "Runtime error #203 at ");
  EXPECT_EQ(ReadBytes("BBS/USERS.BBS"), original);
  EXPECT_EQ(ReadBytes("MARNO.$$$"), "");
}

}  // namespace
}  // namespace marno_test

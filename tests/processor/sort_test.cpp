// The sort against the exchange sort over neighbours, pass by pass, and
// against a stable sort, and the order of whole records in a sorting run.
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

struct Item {
  std::string name;
  std::string key;
  uint16_t priority;
  uint16_t index;
};

// The exchange sort as the users' files have always been sorted: for each
// pass i and each position j from the last down to i, the name step and then
// the Priority step on the neighbours j - 1 and j.
std::vector<const Item*> ExchangeSort(const std::vector<Item>& items) {
  std::vector<const Item*> slots;
  for (const Item& item : items) slots.push_back(&item);
  const size_t last = slots.size() - 1;
  for (size_t i = 1; i <= last; ++i) {
    for (size_t j = last; j >= i; --j) {
      if (Less(slots[j]->key, slots[j - 1]->key)) {
        std::swap(slots[j - 1], slots[j]);
      }
      if (slots[j - 1]->priority < slots[j]->priority) {
        std::swap(slots[j - 1], slots[j]);
      }
    }
  }
  return slots;
}

// A name with much in common with others: one of a few stems, often cut
// short or given a tail from a few bytes (blanks, zeros, bytes above 7Fh, a
// case pair), at most 35 bytes.
std::string RandomName(std::mt19937& random) {
  static const std::vector<std::string> stems = {
      "", "Ann", "Anne", "ann", "Zoe", "adam", "A Smith", "B Smith", "Smith",
      "Ann ", " lead", "Mary Ann Jones", "\xE9lan", "\x80x y", "Ann Lee",
      "Bo  Lee", "x\xFFy z", "Ann Jones",
      // Keys that agree over many bytes, and keys that hold zero bytes.
      std::string("Ann\0", 4), std::string("Ann\0\0", 5), "Abcdefghijklm",
      std::string("Abcdefghijklm\0", 14), "Abcdefghijklmn", "Abcdefghijklmz",
      "Abcdefghijklmz\x01", "Abcdefghijklma\x02", "q Abcdefghijklmz",
      "r Abcdefghijklmn", "Abcdefghijklmnopqrstuvwxyz012345678",
      "Abcdefghijklmnopqrstuvwxyz012345679"};
  static const std::string tails = std::string(" \0aA\x7F\x80\xFF", 7);
  std::string name = stems[random() % stems.size()];
  switch (random() % 4) {
    case 0:
      name.resize(random() % (name.size() + 1));
      break;
    case 1:
      for (uint32_t k = random() % 4; k > 0; --k) {
        name += tails[random() % tails.size()];
      }
      break;
    default:
      break;
  }
  if (name.size() > 35) name.resize(35);
  return name;
}

TEST(SortEntries, MatchesTheExchangeSortAndAStableSortOnRandomTables) {
  // Few distinct names and priorities, so that ties are common and the
  // stability of the order shows. Small tables and larger ones against both;
  // one of the largest size in each mode against the stable sort alone, which
  // the others show to give the exchange sort's order.
  const std::vector<uint16_t> priorities = {0, 1, 2, 65535, 32768};
  std::mt19937 random(20260101);
  static SortEntry entries[processor::kSortSlots];
  for (int round = 0; round < 412; ++round) {
    const bool lastname = round % 2 == 1;
    const bool largest = round >= 410;
    const uint16_t lastIndex =
        round < 4     ? static_cast<uint16_t>(round / 2)
        : round < 400 ? static_cast<uint16_t>(random() % 80)
        : !largest    ? static_cast<uint16_t>(random() % 1000)
                      : processor::kMaxLastIndex;
    processor::state = {};
    processor::sort = {};
    processor::state.LastIndex = lastIndex;
    // Any value but Lastname (and Off) sorts by first name.
    processor::state.Config.Sorting =
        lastname ? formats::kSortingLastname
                 : (round % 4 == 0 ? formats::kSortingFirstname : 7);
    std::vector<Item> items;
    for (uint16_t i = 0; i <= lastIndex; ++i) {
      const std::string name = RandomName(random);
      const uint16_t priority = priorities[random() % priorities.size()];
      entries[i] = {};
      formats::Assign(entries[i].Name, name);
      entries[i].Priority = priority;
      entries[i].RecordIndex = i;
      processor::sort.SortTable[i] = &entries[i];
      items.push_back({name, KeyOf(name, lastname), priority, i});
    }
    std::vector<const Item*> stable;
    for (const Item& item : items) stable.push_back(&item);
    std::stable_sort(stable.begin(), stable.end(),
                     [&](const Item* a, const Item* b) {
                       if (a->priority != b->priority) {
                         return a->priority > b->priority;
                       }
                       return Less(a->key, b->key);
                     });
    const std::vector<const Item*> exchanged =
        largest ? stable : ExchangeSort(items);

    processor::SortEntries();

    for (uint16_t i = 0; i <= lastIndex; ++i) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " slot " << i);
      ASSERT_EQ(stable[i], exchanged[i]);
      // The slots keep their blocks; the contents moved.
      ASSERT_EQ(processor::sort.SortTable[i], &entries[i]);
      ASSERT_EQ(entries[i].RecordIndex, exchanged[i]->index);
      ASSERT_EQ(entries[i].Priority, exchanged[i]->priority);
      ASSERT_EQ(std::string(formats::View(entries[i].Name)),
                exchanged[i]->name);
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
  config.Sorting = formats::kSortingFirstname;
  const std::string original = UserfileBytes(users);
  Write(config, original + "partial");
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  const std::string result = ReadFile("BBS/USERS.BBS");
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
  EXPECT_EQ(testing::Waits(), Unwatched({750, 750, 1500}));
}

TEST_F(MarnoRun, OneRecordIsStillCopiedThroughTheWorkFile) {
  formats::ConfigRecord config = AllOff();
  config.Sorting = formats::kSortingLastname;
  const std::string original = UserfileBytes({{"only one"}}) + "xyz";
  Write(config, original);
  EXPECT_EQ(RunLogged(), Logged("All operations successful"));
  EXPECT_EQ(ReadFile("BBS/USERS.BBS"),
            original.substr(0, formats::kUserRecordSize));
}

TEST_F(MarnoRun, TooLittleMemoryForTheLastEntryIsFault203BeforeAnyFile) {
  formats::ConfigRecord config = AllOff();
  config.Sorting = formats::kSortingFirstname;
  // Two records: the check asks for one entry, the sort takes two.
  const std::string original = UserfileBytes({{"b"}, {"a"}});
  Write(config, original);
  testing::SetPoolSize(40);
  const std::string log = RunLogged();
  EXPECT_EQ(log.substr(0, 22), "Runtime error #203 at ");
  EXPECT_EQ(ReadFile("BBS/USERS.BBS"), original);
  EXPECT_EQ(ReadFile("MARNO.$$$"), "");
}

}  // namespace
}  // namespace marno_test

// marnogen: writes a sample USERS.BBS (and, on request, a MARNO.CFG) for
// trying out marno and for the tests.
//
// The users look like a board that has been running for years: names typed
// in every case, stray control and line-drawing bytes from old terminals,
// blanks before and after, "city, state" locations in every spelling, a
// share of users marked for removal, other flag bits, a spread of
// priorities. Every byte that the processor does not interpret is random.
//
// The output depends only on the options: record k is made from the seed
// and k alone, so a shorter file is the first part of a longer one made with
// the same seed.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "formats/command_line.h"
#include "formats/config_record.h"
#include "formats/counted_string.h"
#include "formats/user_record.h"
#include "platform/base/standard_handles.h"

namespace marnogen {

// A file of 5001 records is the largest the processor takes; one more lets
// a test see it refuse.
constexpr long kMaxRecords = 5002;
constexpr long kDefaultRecords = 300;

struct Options {
  long count = kDefaultRecords;
  uint64_t seed = 1;
  long partial = 0;
  bool config = false;
  std::string path;  // UserfilePath of the MARNO.CFG
  std::string output = "USERS.BBS";
  std::string directory;
};

void Usage(FILE* to) {
  std::fputs(
      "Usage: marnogen [OPTION]...\n"
      "Writes a sample userfile of messy but realistic users.\n"
      "\n"
      "  -n, --count N        number of records, 0 to 5002 (default 300)\n"
      "  -s, --seed S         seed of the random bytes (default 1); the same\n"
      "                       options always give the same file\n"
      "  -p, --partial B      append B bytes (1 to 1015) of a partial record\n"
      "  -o, --output FILE    the userfile to write (default USERS.BBS)\n"
      "  -c, --config         also write MARNO.CFG with every pass on:\n"
      "                       all fields fixed, Full location, backup,\n"
      "                       packing, Lastname sorting\n"
      "      --path TEXT      UserfilePath of that MARNO.CFG (default empty:\n"
      "                       the userfile in marno's current directory),\n"
      "                       at most 45 characters, e.g. 'C:\\BBS\\'\n"
      "  -C, --directory DIR  write the files in DIR (created if missing)\n"
      "  -h, --help           show this help and exit\n"
      "      --version        show the version and exit\n"
      "\n"
      "Exit status: 0 when the files are written, 1 when they cannot be,\n"
      "2 for a bad option or value (nothing is written then).\n",
      to);
}

// splitmix64: small, fast, and the same on every machine.
struct Random {
  uint64_t state;
};

uint64_t Next(Random& r) {
  uint64_t z = (r.state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// 0 to n-1.
uint32_t Below(Random& r, uint32_t n) {
  return static_cast<uint32_t>((Next(r) >> 32) * n >> 32);
}

// True with a chance of percent in 100.
bool Chance(Random& r, uint32_t percent) { return Below(r, 100) < percent; }

template <size_t N>
std::string_view Pick(Random& r, const std::string_view (&list)[N]) {
  return list[Below(r, N)];
}

Random ForRecord(uint64_t seed, uint64_t index) {
  Random r{seed * 0xD1B54A32D192ED03ull + index};
  Next(r);
  return r;
}

// Names as a board's users typed them. The code page 437 letters with
// accents appear as their byte values.
constexpr std::string_view kFirstNames[] = {
    "james",     "mary",     "robert",      "patricia",  "john",    "jennifer",
    "michael",   "linda",    "david",       "elizabeth", "william", "barbara",
    "richard",   "susan",    "joseph",      "jessica",   "thomas",  "sarah",
    "charles",   "karen",    "chris",       "nancy",     "daniel",  "lisa",
    "matthew",   "betty",    "anthony",     "sandra",    "mark",    "ashley",
    "donald",    "kim",      "steven",      "donna",     "paul",    "emily",
    "andrew",    "michelle", "joshua",      "carol",     "kenneth", "amanda",
    "kevin",     "melissa",  "brian",       "deborah",   "george",  "stephanie",
    "j\x81rgen", "ren\x82",  "fran\x87ois", "bj\x94rn",  "nu\xA4o", "mar\241a",
    "ann-marie", "jo",       "al",          "ed",        "t.j.",    "bo",
};
constexpr std::string_view kLastNames[] = {
    "smith",       "johnson",   "williams",   "brown",        "jones",
    "garcia",      "miller",    "davis",      "rodriguez",    "martinez",
    "hernandez",   "lopez",     "gonzalez",   "wilson",       "anderson",
    "thomas",      "taylor",    "moore",      "jackson",      "martin",
    "lee",         "perez",     "thompson",   "white",        "harris",
    "sanchez",     "clark",     "ramirez",    "lewis",        "robinson",
    "walker",      "young",     "allen",      "king",         "wright",
    "scott",       "o'brien",   "mcdonald",   "van der berg", "de la cruz",
    "st. john",    "m\x81ller", "sch\204fer", "n\x81\244ez",  "l\224vgren",
    "smith-jones", "o",         "xu",         "ng",
};
constexpr std::string_view kHandleWords[] = {
    "dark",  "star",   "night",  "wolf",   "byte",   "ghost",  "phreak",
    "modem", "storm",  "blade",  "raven",  "zero",   "cyber",  "silver",
    "iron",  "shadow", "data",   "pixel",  "turbo",  "neon",   "crash",
    "sysop", "rider",  "fox",    "hacker", "lord",   "king",   "baud",
    "echo",  "nova",   "vortex", "acid",   "chrome", "static",
};
constexpr std::string_view kStreets[] = {
    "main st",        "oak avenue",     "elm street",      "maple dr.",
    "park road",      "2nd st",         "washington blvd", "lake view rd",
    "cedar lane",     "hill street",    "pine ct",         "river road",
    "sunset blvd",    "church st.",     "mill lane",       "high street",
    "rue de la paix", "hauptstra\341e", "calle mayor",
};
constexpr std::string_view kSecondLines[] = {
    "apt 4b", "suite 200",  "p.o. box 1187", "unit 12", "c/o j. smith",
    "flat 3", "building c", "rr 2",          "apt. 17",
};
// Each city with the state, province or country its users put after it.
struct Place {
  std::string_view city;
  std::string_view region;
};
constexpr Place kPlaces[] = {
    {"springfield", "il"},
    {"portland", "or"},
    {"austin", "tx"},
    {"denver", "co"},
    {"boston", "ma"},
    {"seattle", "wa"},
    {"miami", "fl"},
    {"chicago", "illinois"},
    {"phoenix", "az"},
    {"dallas", "texas"},
    {"salt lake city", "ut"},
    {"st. louis", "mo"},
    {"new york", "ny"},
    {"san jose", "california"},
    {"fort worth", "tx"},
    {"kansas city", "mo"},
    {"el paso", "tx"},
    {"toronto", "ontario"},
    {"montr\202al", "quebec"},
    {"london", "uk"},
    {"m\x81nchen", "germany"},
    {"oslo", "norway"},
    {"g\x94teborg", "sweden"},
    {"sydney", "nsw"},
    {"auckland", "new zealand"},
    {"portland", "me"},
};

// Bytes an old terminal or a line-noise hit leaves in a text: control
// codes and the line-drawing range of code page 437.
uint8_t StrayByte(Random& r) {
  if (Chance(r, 50)) {
    constexpr uint8_t kControls[] = {0x01, 0x02, 0x07, 0x08, 0x09, 0x0A,
                                     0x0D, 0x10, 0x1A, 0x1B, 0x7F, 0x00};
    return kControls[Below(r, sizeof kControls)];
  }
  return static_cast<uint8_t>(0xB0 + Below(r, 0xE0 - 0xB0));
}

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Case as it was typed: all lower, all upper, capitalised, or random.
void MessCase(Random& r, std::string& s) {
  const uint32_t style = Below(r, 10);
  bool wordStart = true;
  for (char& ch : s) {
    uint8_t c = static_cast<uint8_t>(ch);
    switch (style) {
      case 0:
      case 1:
      case 2:
        break;  // lower
      case 3:
      case 4:
        c = Upper(c);
        break;
      case 5:
      case 6:
      case 7:
        if (wordStart) c = Upper(c);
        break;
      default:
        if (Chance(r, 40)) c = Upper(c);
        break;
    }
    wordStart = c == ' ' || c == '-' || c == '.';
    ch = static_cast<char>(c);
  }
}

// Blanks around and inside, stray bytes: what the normalisation pass is for.
void MessUp(Random& r, std::string& s, uint32_t strayPercent) {
  MessCase(r, s);
  if (Chance(r, strayPercent)) {
    const uint32_t n = 1 + Below(r, 3);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t at = Below(r, static_cast<uint32_t>(s.size() + 1));
      s.insert(s.begin() + static_cast<std::ptrdiff_t>(at),
               static_cast<char>(StrayByte(r)));
    }
  }
  if (Chance(r, 12)) {
    const size_t space = s.find(' ');
    if (space != std::string::npos) s.insert(space, Below(r, 3) + 1, ' ');
  }
  if (Chance(r, 15)) s.insert(0, Below(r, 4) + 1, ' ');
  if (Chance(r, 15)) s.append(Below(r, 5) + 1, ' ');
}

std::string MakeName(Random& r) {
  std::string s(Pick(r, kFirstNames));
  if (Chance(r, 10)) {
    s += ' ';
    s += static_cast<char>('a' + Below(r, 26));
    if (Chance(r, 50)) s += '.';
  }
  // A few users gave one name only, which leaves the last-name key empty.
  if (!Chance(r, 4)) {
    s += ' ';
    s += Pick(r, kLastNames);
  }
  if (Chance(r, 3)) {
    s += Chance(r, 50) ? " jr." : " III";
  }
  MessUp(r, s, 12);
  return s;
}

std::string MakeHandle(Random& r) {
  std::string s(Pick(r, kHandleWords));
  if (Chance(r, 60)) {
    constexpr std::string_view kJoints[] = {"", "", " ", "_", "-", "."};
    s += Pick(r, kJoints);
    s += Pick(r, kHandleWords);
  }
  if (Chance(r, 30)) s += std::to_string(Below(r, 2000));
  for (char& ch : s) {
    if (Chance(r, 8)) {
      switch (ch) {
        case 'o':
          ch = '0';
          break;
        case 'e':
          ch = '3';
          break;
        case 'a':
          ch = '4';
          break;
        case 'i':
          ch = '1';
          break;
        case 's':
          ch = '$';
          break;
        default:
          break;
      }
    }
  }
  MessUp(r, s, 10);
  return s;
}

std::string MakeStreet(Random& r) {
  std::string s = std::to_string(1 + Below(r, 9999)) + " ";
  s += Pick(r, kStreets);
  MessUp(r, s, 6);
  return s;
}

std::string MakeSecondLine(Random& r) {
  std::string s(Pick(r, kSecondLines));
  MessUp(r, s, 6);
  return s;
}

std::string MakeThirdLine(Random& r) {
  std::string s;
  for (int i = 0; i < 5; ++i) s += static_cast<char>('0' + Below(r, 10));
  if (Chance(r, 30)) {
    s += '-';
    for (int i = 0; i < 4; ++i) s += static_cast<char>('0' + Below(r, 10));
  }
  MessUp(r, s, 4);
  return s;
}

// Mostly "city, state"; the forms the cut at the first comma and the
// capitalisation have to cope with.
std::string MakeLocation(Random& r) {
  const Place& place = kPlaces[Below(r, std::size(kPlaces))];
  std::string s(place.city);
  switch (Below(r, 10)) {
    case 0:
      break;  // the city alone
    case 1:
      s += ' ';
      s += place.region;  // no comma
      break;
    case 2:
      s += ',';
      s += place.region;  // no blank after the comma
      break;
    case 3:
      s += " , ";
      s += place.region;
      break;
    case 4:
      s += ", ";
      s += place.region;
      s += ", usa";
      break;
    default:
      s += ", ";
      s += place.region;
      break;
  }
  MessUp(r, s, 8);
  return s;
}

void PutText(formats::UserRecord& record, formats::TextField field,
             std::string_view text) {
  formats::Text value = formats::MakeText(text);
  const uint8_t n = std::min<uint8_t>(value.length, field.capacity);
  record.bytes[field.offset] = n;
  std::memcpy(record.bytes + field.offset + 1, value.chars, n);
}

uint16_t MakePriority(Random& r) {
  constexpr uint16_t kCommon[] = {0, 0, 0, 0, 10, 10, 20, 50, 100, 100, 250};
  const uint32_t kind = Below(r, 100);
  if (kind < 80) return kCommon[Below(r, sizeof kCommon / sizeof *kCommon)];
  if (kind < 95) return static_cast<uint16_t>(Below(r, 1000));
  if (kind < 98) return 65535;
  return static_cast<uint16_t>(Below(r, 65536));
}

uint8_t MakeFlags(Random& r) {
  uint8_t flags = static_cast<uint8_t>(Chance(r, 30) ? Below(r, 256) : 0);
  flags &= static_cast<uint8_t>(~formats::kRemovalMark);
  if (Chance(r, 12)) flags |= formats::kRemovalMark;
  return flags;
}

formats::UserRecord MakeRecord(uint64_t seed, uint64_t index) {
  Random r = ForRecord(seed, index);
  formats::UserRecord record;
  for (size_t i = 0; i < sizeof record.bytes; i += 8) {
    const uint64_t v = Next(r);
    std::memcpy(record.bytes + i, &v,
                std::min<size_t>(8, sizeof record.bytes - i));
  }
  // Random slack is what a board leaves behind; a share of records has
  // clean zero slack, as a freshly created record would.
  const bool zeroSlack = Chance(r, 30);
  auto field = [&](formats::TextField f, const std::string& text) {
    if (zeroSlack) std::memset(record.bytes + f.offset, 0, f.capacity + 1u);
    PutText(record, f, text);
  };
  field(formats::kName, MakeName(r));
  field(formats::kLocation, Chance(r, 5) ? std::string() : MakeLocation(r));
  field(formats::kAddress1, MakeStreet(r));
  field(formats::kAddress2, Chance(r, 30) ? MakeSecondLine(r) : std::string());
  field(formats::kAddress3, Chance(r, 50) ? MakeThirdLine(r) : std::string());
  field(formats::kHandle, Chance(r, 8) ? std::string() : MakeHandle(r));
  // Now and then a length byte beyond its field's capacity, as a damaged
  // record has: the text then runs on into the next field.
  if (Chance(r, 1)) {
    constexpr formats::TextField kFields[] = {
        formats::kName, formats::kLocation, formats::kHandle};
    const formats::TextField f = kFields[Below(r, 3)];
    record.bytes[f.offset] =
        static_cast<uint8_t>(f.capacity + 1 + Below(r, 255 - f.capacity));
  }
  record.bytes[formats::kFlagsOffset] = MakeFlags(r);
  const uint16_t priority = MakePriority(r);
  record.bytes[formats::kPriorityOffset] = static_cast<uint8_t>(priority);
  record.bytes[formats::kPriorityOffset + 1] =
      static_cast<uint8_t>(priority >> 8);
  return record;
}

bool ParseNumber(const char* text, long low, long high, long& value) {
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) {
    return false;
  }
  value = v;
  return true;
}

bool ParseSeed(const char* text, uint64_t& value) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') return false;
  value = v;
  return true;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "marnogen: %s\n", what.c_str());
  return 1;
}

int WriteUserfile(const Options& o) {
  FILE* file = std::fopen(o.output.c_str(), "wb");
  if (file == nullptr) {
    return Fail("cannot create " + o.output + ": " + std::strerror(errno));
  }
  bool ok = true;
  for (long k = 0; k < o.count && ok; ++k) {
    const formats::UserRecord record =
        MakeRecord(o.seed, static_cast<uint64_t>(k));
    ok = std::fwrite(record.bytes, sizeof record.bytes, 1, file) == 1;
  }
  if (ok && o.partial > 0) {
    // The start of one more record, as a write cut short leaves it.
    const formats::UserRecord record =
        MakeRecord(o.seed, static_cast<uint64_t>(o.count));
    ok =
        std::fwrite(record.bytes, static_cast<size_t>(o.partial), 1, file) == 1;
  }
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    return Fail("cannot write " + o.output + ": " + std::strerror(errno));
  }
  return 0;
}

int WriteConfig(const Options& o) {
  const formats::ConfigRecord config =
      formats::EveryPassOn(formats::kSettingOn, o.path);
  FILE* file = std::fopen(std::string(formats::kConfigFileName).c_str(), "wb");
  bool ok =
      file != nullptr && std::fwrite(&config, sizeof config, 1, file) == 1;
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (!ok) {
    return Fail("cannot write " + std::string(formats::kConfigFileName) + ": " +
                std::strerror(errno));
  }
  return 0;
}

int Main(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> const char* {
    if (i + 1 >= argc) return nullptr;
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const char* v = nullptr;
    bool good = true;
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--version") {
      return formats::PrintVersion("marnogen");
    } else if (a == "-n" || a == "--count") {
      good = (v = value(i)) && ParseNumber(v, 0, kMaxRecords, o.count);
    } else if (a == "-s" || a == "--seed") {
      good = (v = value(i)) && ParseSeed(v, o.seed);
    } else if (a == "-p" || a == "--partial") {
      good = (v = value(i)) &&
             ParseNumber(v, 1, formats::kUserRecordSize - 1, o.partial);
    } else if (a == "-o" || a == "--output") {
      good = (v = value(i)) && *v != '\0';
      if (good) o.output = v;
    } else if (a == "-c" || a == "--config") {
      o.config = true;
    } else if (a == "--path") {
      good = (v = value(i)) && std::strlen(v) <= 45;
      if (good) o.path = v;
    } else if (a == "-C" || a == "--directory") {
      good = (v = value(i)) && *v != '\0';
      if (good) o.directory = v;
    } else {
      formats::RefuseArgument("marnogen", a);
      return formats::kUsageStatus;
    }
    if (!good) {
      std::fprintf(stderr,
                   "marnogen: bad or missing value for %s\n"
                   "Try 'marnogen --help' for more information.\n",
                   std::string(a).c_str());
      return formats::kUsageStatus;
    }
  }
  if (!o.directory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(o.directory, error);
    if (!error) std::filesystem::current_path(o.directory, error);
    if (error) {
      return Fail("cannot use directory " + o.directory + ": " +
                  error.message());
    }
  }
  if (const int status = WriteUserfile(o); status != 0) return status;
  if (o.config) return WriteConfig(o);
  return 0;
}

}  // namespace marnogen

int main(int argc, char** argv) {
  platform::OpenClosedStandardHandles();
  return marnogen::Main(argc, argv);
}

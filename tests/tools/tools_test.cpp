// marnogen and marnolist, run as the processes a sysop or the demo runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/user_record.h"
#include "platform/cp437.h"
#include "tests/support/config_bytes.h"
#include "tests/support/files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
// User k starts at byte k * kRecord. Dividing a file's size by kRecord counts its whole records
// and drops a partial one: 120 records and 517 bytes count as 120.
constexpr size_t kRecord = formats::kUserRecordSize;

// The status stays -1 when the command could not be started, and RunCommand sets it to -1 when the
// shell did not exit normally. No test expects a negative status, so both cases fail the checks.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Inside single quotes the shell takes every character literally except the quote itself. That one
// closes the string, adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
// Backslashes, blanks and control bytes in an argument thus reach the tool unchanged.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string ReadText(const fs::path& p) {
  return test_support::ReadFile(p.string());
}

// A file that cannot be opened reads as no bytes, the same as an empty one, so the tests compare
// sizes or contents and do not rely on the read to fail.
Bytes ReadBytes(const fs::path& p) {
  return test_support::ReadFile<Bytes>(p.string());
}

// The old contents are replaced, which lets a loop of cases write the same name again and again.
void WriteBytes(const fs::path& p, const Bytes& b) {
  test_support::WriteFile(p.string(), b);
}

// Runs a shell command in the current directory; stdout and stderr apart.
Result RunCommand(std::string command) {
  // popen hands back standard output alone, so standard error goes through a file in the current
  // directory. The redirection is put at the end of the string and therefore belongs to its last
  // command; callers pass a single command, with variables before it or redirections of their own
  // after it.
  command += " 2>stderr.txt";
  Result r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  // Closed after the output has been read to its end: a child with more to write than the pipe
  // holds would otherwise block while pclose waits for it.
  const int status = pclose(p);
  // The exit code has a meaning only when the shell exited by itself.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = ReadText("stderr.txt");
  // Removed so that it does not lie among the files a test looks at.
  fs::remove("stderr.txt");
  return r;
}

// The tests have changed to a temporary directory by the time this runs, so MARNOX_BUILD_DIR has
// to be an absolute path. Arguments are quoted one by one, which keeps an empty argument or one
// with blanks a single argument.
Result RunTool(const std::string& tool, const std::vector<std::string>& args) {
  std::string command = Quote(std::string(MARNOX_BUILD_DIR) + "/" + tool);
  for (const auto& a : args) command += " " + Quote(a);
  return RunCommand(command);
}

// getline drops the newline, so a text that ends in one gives no empty last element. Empty lines
// in between are kept, and Items and Shape count on them to find the body of a report. A carriage
// return stays in its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives "1 user" but "0 users" and "2 users". The s goes at the end of the whole phrase, so "more
// user" works too.
std::string Count(size_t n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// The tools read and write USERS.BBS and MARNO.CFG in the current directory unless told otherwise,
// so each test gets a fresh directory as its current one and cannot see the files of another.
class ToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    dir_ = test_support::MakeTempDirectory();
    // A fatal failure here skips the test's body, which would otherwise work in the directory the
    // tests were started from. TearDown still runs, and RemoveTree returns at once for an empty
    // path.
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The old directory comes back before the temporary one is removed; the next SetUp asks for
    // the current directory, and that fails in one that no longer exists.
    fs::current_path(previous_);
    test_support::RemoveTree(dir_.string());
  }
  fs::path previous_;
  fs::path dir_;
};

// A field's characters as the record holds them, cut to the capacity.
std::string Field(const Bytes& file, size_t record, formats::TextField f) {
  // A text field is a length byte at its offset and the characters right behind it.
  const uint8_t* r = file.data() + record * kRecord;
  // A length byte can claim more than the field holds. With 200 in a field of 35 characters, 35
  // are returned and the next field is not read as text.
  const size_t n = std::min<size_t>(r[f.offset], f.capacity);
  return std::string(reinterpret_cast<const char*>(r) + f.offset + 1, n);
}

// Later options are added behind the test's own. The file is deleted after reading, so a run that
// writes nothing gives no bytes here and not the result of the run before. The status is checked
// with EXPECT because a fatal assertion cannot be used in a function that returns a value.
Bytes Generate(const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"-o", "gen.bbs"});
  const Result r = RunTool("marnogen", all);
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes b = ReadBytes("gen.bbs");
  fs::remove("gen.bbs");
  return b;
}

TEST_F(ToolsTest, GeneratorIsDeterministicAndShorterFilesArePrefixes) {
  const Bytes a = Generate({"-n", "300", "-s", "7"});
  ASSERT_EQ(a.size(), 300 * kRecord);
  EXPECT_EQ(Generate({"-n", "300", "-s", "7"}), a);
  // Another seed must change the contents, or the equality above would hold for a generator that
  // ignores its seed.
  EXPECT_NE(Generate({"-n", "300", "-s", "8"}), a);
  const Bytes shorter = Generate({"-n", "120", "-s", "7"});
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), a.begin()));
  // A partial record is the start of the record that would come next.
  const Bytes partial = Generate({"-n", "120", "-s", "7", "-p", "517"});
  // Settled before the comparison, which reads as many bytes from a as partial has: 120 * 1016 +
  // 517 = 122437, well within the 304800 bytes of a.
  ASSERT_EQ(partial.size(), 120 * kRecord + 517);
  EXPECT_TRUE(std::equal(partial.begin(), partial.end(), a.begin()));
}

// 1015 is the longest partial record, one byte short of a whole one, and 5002 is the highest count
// accepted; the next test has 1016 and 5003 refused. Three records and 1015 bytes make 3048 + 1015
// = 4063 bytes.
TEST_F(ToolsTest, GeneratorWritesTheRecordsAndPartialBytesAskedFor) {
  const struct {
    const char* count;
    const char* partial;
    size_t size;
  } cases[] = {
      {"0", nullptr, 0},
      {"1", nullptr, kRecord},
      {"0", "1", 1},
      {"3", "1015", 3 * kRecord + 1015},
      {"5001", nullptr, 5001 * kRecord},
      {"5002", "9", 5002 * kRecord + 9},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-n", c.count};
    // The option is left out altogether when no partial record is wanted, since "-p 0" is refused.
    if (c.partial != nullptr) args.insert(args.end(), {"-p", c.partial});
    EXPECT_EQ(Generate(args).size(), c.size)
        << c.count << " records, partial " << (c.partial ? c.partial : "-");
  }
  EXPECT_EQ(Generate({}).size(), 300 * kRecord) << "the default count";
}

TEST_F(ToolsTest, GeneratorRefusesBadOptionsAndWritesNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {"-n", "5003"}, {"-n", "-1"}, {"-n", "12x"},
      {"-n"},         {"-p", "0"},  {"-p", "1016"},
      {"-s", "-4"},   {"--bogus"},  {"-c", "--path", std::string(46, 'A')},
  };
  for (const auto& args : cases) {
    const Result r = RunTool("marnogen", args);
    // Bad usage is status 2 with a hint on standard error.
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("Try 'marnogen --help' for more information.\n"),
              std::string::npos)
        << args[0];
    // No case names an output file, so anything written would be found under the default names.
    EXPECT_FALSE(fs::exists("USERS.BBS")) << args[0];
    EXPECT_FALSE(fs::exists("MARNO.CFG")) << args[0];
  }
}

// What the normalisation, sort and pack passes are there for must be in a
// generated file, or a demo and a test on it show nothing.
TEST_F(ToolsTest, GeneratedUsersAreMessyInTheWaysThePassesHandle) {
  const size_t n = 1000;
  const Bytes file = Generate({"-n", "1000", "-s", "3"});
  ASSERT_EQ(file.size(), n * kRecord);
  size_t marked = 0, otherFlagsOnly = 0, withComma = 0, control = 0, box = 0,
         leading = 0, trailing = 0, lowerStart = 0, overlong = 0,
         priority65535 = 0, emptyLast = 0;
  std::set<unsigned> priorities;
  std::set<std::string> names;
  for (size_t k = 0; k < n; ++k) {
    const uint8_t* r = file.data() + k * kRecord;
    const uint8_t flags = r[formats::kFlagsOffset];
    // The mark is bit 0, so the masked value is 0 or 1 and can be added up as a count: flags of
    // 41h add 1, flags of 40h add 0.
    marked += flags & formats::kRemovalMark;
    otherFlagsOnly += (flags & formats::kRemovalMark) == 0 && flags != 0;
    // The priority is stored low byte first: 2Ch followed by 01h is 300. The shift binds tighter
    // than the or, so it needs no parentheses.
    const unsigned priority =
        r[formats::kPriorityOffset] | r[formats::kPriorityOffset + 1] << 8;
    priorities.insert(priority);
    priority65535 += priority == 65535;
    for (const auto f :
         {formats::kName, formats::kHandle, formats::kLocation,
          formats::kAddress1, formats::kAddress2, formats::kAddress3}) {
      // Counted by field and not by user, so one record can add up to six.
      overlong += r[f.offset] > f.capacity;
    }
    // Field has already cut an overlong name to its capacity, so the checks below see no bytes of
    // the next field.
    const std::string name = Field(file, k, formats::kName);
    names.insert(name);
    withComma +=
        Field(file, k, formats::kLocation).find(',') != std::string::npos;
    for (const auto f :
         {formats::kName, formats::kHandle, formats::kLocation}) {
      const std::string s = Field(file, k, f);
      bool c = false, b = false;
      // The characters are taken as unsigned. With a signed char the box characters from B0h up
      // would be negative and would count as control characters below 20h.
      for (const unsigned char ch : s) {
        c |= ch < 0x20 || ch == 0x7F;
        b |= ch >= 0xB0 && ch <= 0xDF;
      }
      // A text counts once here, however many control characters it holds; a user can add up to
      // three, for the name, the handle and the location.
      control += c;
      box += b;
    }
    // front and back may not be called on an empty string.
    if (!name.empty()) {
      leading += name.front() == ' ';
      trailing += name.back() == ' ';
      lowerStart += name.front() >= 'a' && name.front() <= 'z';
    }
    // Names of a single word, which give a sort by last name nothing to find. A blank at either
    // end also keeps a name out of this count.
    emptyLast += !name.empty() && name.find(' ') == std::string::npos;
  }
  // With 1000 users the marked ones must number more than 50 and fewer than 250. The seed is
  // fixed, so the counts are the same in every run, and the wide bounds leave room for changes to
  // the generator.
  EXPECT_GT(marked, n * 5 / 100);
  EXPECT_LT(marked, n * 25 / 100);
  EXPECT_GT(otherFlagsOnly, n / 10);
  EXPECT_GE(priorities.size(), 20u);
  EXPECT_GT(priority65535, 0u);
  EXPECT_GT(withComma, n / 2);
  EXPECT_GT(control, n / 50);
  EXPECT_GT(box, n / 50);
  EXPECT_GT(leading, n / 50);
  EXPECT_GT(trailing, n / 50);
  EXPECT_GT(lowerStart, n / 10);
  EXPECT_GT(emptyLast, 0u);
  EXPECT_GT(overlong, 0u);
  // Fewer than 50 of the 6000 fields looked at: overlong texts have to occur but stay rare.
  EXPECT_LT(overlong, n / 20);
  EXPECT_GT(names.size(), n * 9 / 10) << "names repeat too often";
}

TEST_F(ToolsTest, ConfigHasEveryPassOnAndTheGivenPath) {
  ASSERT_EQ(
      RunTool("marnogen", {"-n", "2", "-c", "--path", "C:\\BBS\\"}).status, 0);
  // ConfigBytes takes seven settings of the same type, so the compiler does not notice two that
  // are swapped. Location comes fourth and has a value of its own, and the sort order comes last.
  // The whole file is compared, the zero bytes behind the path included.
  const auto everyPassOn = [](const std::string& path) {
    return test_support::ConfigBytes(
        formats::kSettingOn, formats::kSettingOn, formats::kSettingOn,
        formats::kLocationFull, formats::kSettingOn, formats::kSettingOn,
        formats::kSortingLastname, path);
  };
  EXPECT_EQ(ReadBytes("MARNO.CFG"), everyPassOn("C:\\BBS\\"));
  EXPECT_EQ(fs::file_size("USERS.BBS"), 2 * kRecord);

  // Without a path the userfile is the one in marno's current directory.
  const Result r = RunTool("marnogen", {"-c", "-C", "bbs/node1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The test has not created bbs/node1, so finding the files there also shows that the tool makes
  // the directories it is given.
  EXPECT_EQ(ReadBytes("bbs/node1/MARNO.CFG"), everyPassOn(""));
  EXPECT_EQ(fs::file_size("bbs/node1/USERS.BBS"), 300 * kRecord);
}

// Stores a text: the length byte and the characters, the slack untouched.
void Put(Bytes& r, formats::TextField f, std::string_view s) {
  // The text must fit the field, as no length is checked here; a longer one would run into the
  // field behind it.
  r[f.offset] = static_cast<uint8_t>(s.size());
  // What stood behind a shorter text stays there. The tests on changes use this to get records
  // that differ in bytes the text does not show.
  std::memcpy(r.data() + f.offset + 1, s.data(), s.size());
}

// A record built by hand: zero bytes, the given texts and numbers.
Bytes Record(std::string_view name, std::string_view handle,
             std::string_view location, uint8_t flags, uint16_t priority) {
  Bytes r(kRecord, 0);
  Put(r, formats::kName, name);
  Put(r, formats::kHandle, handle);
  Put(r, formats::kLocation, location);
  r[formats::kFlagsOffset] = flags;
  // Low byte first, so 300 is stored as 2Ch, 01h.
  r[formats::kPriorityOffset] = static_cast<uint8_t>(priority);
  r[formats::kPriorityOffset + 1] = static_cast<uint8_t>(priority >> 8);
  return r;
}

void Append(Bytes& file, const Bytes& more) {
  file.insert(file.end(), more.begin(), more.end());
}

// The table is a heading, a row for each user and a line with the total, so three users make five
// lines.
TEST_F(ToolsTest, ListerShowsEachUserAsARow) {
  Bytes file = Record("Ann Lee", "annie", "Oslo, Norway", 0x41, 300);
  // 81h is the u with umlaut in code page 437, and the lister has to turn it into UTF-8. This user
  // has an empty handle, the highest priority and flags without the removal mark.
  Append(file, Record("J\x81rgen Smith", "", "M\x81nchen", 0x40, 65535));
  Bytes overlong = Record("Bo", "b", "x", 0, 0);
  overlong[formats::kName.offset] = 200;  // runs on past the field
  // The fill starts at byte 1 because the name is the first field, with its length byte at offset
  // 0. It covers the name's 35 characters and stops before the next field.
  std::memset(overlong.data() + 1, 'q', 35);
  Append(file, overlong);
  WriteBytes("USERS.BBS", file);

  const Result r = RunTool("marnolist", {});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  for (const char* head : {"Name", "Handle", "Location", "Flags", "Priority"}) {
    EXPECT_NE(lines[0].find(head), std::string::npos) << head;
  }
  // rfind with position 0 tries the start of the line and nothing else, so this is a test for a
  // prefix.
  EXPECT_EQ(lines[1].rfind("0  Ann Lee ", 0), 0u) << lines[1];
  // The flags are shown in hexadecimal, and the R behind them stands for the removal mark.
  for (const char* s : {"annie", "Oslo, Norway", "41 R", " 300"}) {
    EXPECT_NE(lines[1].find(s), std::string::npos) << s << " in " << lines[1];
  }
  for (const char* s : {"Jürgen Smith", "München", "40", "65535"}) {
    EXPECT_NE(lines[2].find(s), std::string::npos) << s << " in " << lines[2];
  }
  // Works because no text in this row has an R after a blank.
  EXPECT_EQ(lines[2].find(" R"), std::string::npos) << "no removal mark";
  // Cut to the field's 35 characters and marked as longer.
  EXPECT_NE(lines[3].find(std::string(35, 'q') + "…"), std::string::npos)
      << lines[3];
  EXPECT_EQ(lines[3].find(std::string(36, 'q')), std::string::npos);
  EXPECT_EQ(lines[4], "3 users");
}

// Decodes UTF-8; false on any malformed sequence.
bool Decode(const std::string& s, std::vector<char32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80         ? 1
                  : (c >> 5) == 6  ? 2
                  : (c >> 4) == 14 ? 3
                  : (c >> 3) == 30 ? 4
                                   : 0;
    // A byte such as 82h cannot start a sequence and gives length 0. The second half of the check
    // keeps the loop below from reading past the end of a sequence that was cut off.
    if (n == 0 || i + n > s.size()) return false;
    // The mask keeps the data bits of the first byte: 5 bits for two bytes, 4 for three and 3 for
    // four.
    char32_t v = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      // The bytes after the first must start with the bits 10.
      if ((d >> 6) != 2) return false;
      v = v << 6 | (d & 0x3F);
    }
    out.push_back(v);
    i += n;
  }
  return true;
}

TEST_F(ToolsTest, ListerNeverSendsAControlCharacter) {
  // Records made of nothing but control bytes, length bytes included (7Fh
  // is then a length beyond every field), and records whose names hold all
  // 256 byte values.
  const uint8_t controls[] = {
      0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
      0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
      0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F};
  Bytes file;
  // The 33 control bytes are repeated through the record and start 4 later each time, which gives
  // nine records, shifts 0 to 32. The length and flag bytes thus get other values from record to
  // record.
  for (size_t shift = 0; shift < std::size(controls); shift += 4) {
    Bytes r(kRecord);
    for (size_t i = 0; i < kRecord; ++i) {
      r[i] = controls[(i + shift) % std::size(controls)];
    }
    Append(file, r);
  }
  // Nine, the index of the first record whose name is made of the byte values.
  const size_t firstAllBytes = file.size() / kRecord;
  // Eight names of 32 bytes cover the values 0 to 255 in order, and 32 bytes fit the name field
  // without being cut.
  for (int start = 0; start < 256; start += 32) {
    std::string name;
    for (int c = start; c < start + 32; ++c) name += static_cast<char>(c);
    Append(file, Record(name, "", "", 0, 0));
  }
  // Control bytes in a partial record as well, so that this path of the lister is covered too.
  Bytes tail(300);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = controls[i % 33];
  Append(file, tail);
  WriteBytes("USERS.BBS", file);

  const Result r = RunTool("marnolist", {"USERS.BBS"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<char32_t> text;
  ASSERT_TRUE(Decode(r.out, text)) << "not UTF-8";
  size_t controlCount = 0;
  char32_t firstControl = 0;
  for (const char32_t c : text) {
    // The newline that ends a row is the one control character allowed. 7Fh to 9Fh count as well:
    // they are DEL and the second block of control codes in Unicode.
    if ((c < 0x20 && c != '\n') || (c >= 0x7F && c < 0xA0)) {
      if (controlCount++ == 0) firstControl = c;
    }
  }
  EXPECT_EQ(controlCount, 0u)
      << "first: U+" << std::hex << static_cast<uint32_t>(firstControl);

  // Each byte value has a glyph of its own (00h and 20h both show blank,
  // as on the screen), and the glyphs are the PC's.
  const auto lines = Lines(r.out);
  // A heading, the nine records of control bytes, the eight of names and the total: 19 lines. A
  // newline let through from a record would add to them.
  ASSERT_EQ(lines.size(), 1 + firstAllBytes + 8 + 1);
  std::vector<char32_t> glyphs;
  for (size_t k = 0; k < 8; ++k) {
    const std::string& line = lines[1 + firstAllBytes + k];
    std::vector<char32_t> row;
    // Decoded first, so that one element is one column whatever number of UTF-8 bytes its glyph
    // takes.
    ASSERT_TRUE(Decode(line, row));
    // "NN  " then the 32 characters of the name.
    const size_t at = std::to_string(lines.size() - 3).size() + 2;
    // Of 19 lines the heading and the total are no users, which leaves 17, the last with index 16.
    // Two digits and two blanks put the start of the name at column 4.
    ASSERT_GE(row.size(), at + 32) << line;
    glyphs.insert(glyphs.end(), row.begin() + at, row.begin() + at + 32);
  }
  // The rows were added in order, so the glyph of byte b is now glyphs[b].
  ASSERT_EQ(glyphs.size(), 256u);
  EXPECT_EQ(glyphs[0x00], U' ');
  EXPECT_EQ(glyphs[0x20], U' ');
  // Byte 00h is left out because it shares the blank with 20h. The other 255 must differ from one
  // another, and FFh therefore has to be the no-break space and not a plain blank.
  std::set<char32_t> distinct(glyphs.begin() + 1, glyphs.end());
  EXPECT_EQ(distinct.size(), 255u);
  const std::pair<int, char32_t> known[] = {
      {0x01, U'☺'}, {0x07, U'•'},     {0x0A, U'◙'}, {0x0D, U'♪'}, {0x1B, U'←'},
      {0x1F, U'▼'}, {0x41, U'A'},     {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'},
      {0xB3, U'│'}, {0xC9, U'╔'},     {0xDB, U'█'}, {0xE0, U'α'}, {0xE1, U'ß'},
      {0xFE, U'■'}, {0xFF, U'\u00A0'}};
  for (const auto& [byte, glyph] : known) {
    EXPECT_EQ(glyphs[byte], glyph) << std::hex << byte;
  }
  // And they are the ones the programs' screen shows.
  for (int byte = 0; byte < 256; ++byte) {
    std::vector<char32_t> screen;
    ASSERT_TRUE(
        Decode(std::string(platform::cp437::ToUtf8(static_cast<uint8_t>(byte))),
               screen));
    // Compared as a whole vector, so a byte that became two characters fails as well as a wrong
    // glyph.
    EXPECT_EQ(screen, std::vector<char32_t>{glyphs[byte]}) << std::hex << byte;
  }
  EXPECT_NE(lines.back().find("300 trailing bytes"), std::string::npos)
      << lines.back();
}

// --first and -n set the same limit. A limit above the number of users, 31 for 30, shows those
// there are.
TEST_F(ToolsTest, ListerShowsTheFirstUsersAndNotesAPartialRecord) {
  ASSERT_EQ(RunTool("marnogen", {"-n", "30", "-p", "100"}).status, 0);
  const struct {
    std::vector<std::string> args;
    size_t rows;
  } cases[] = {
      {{}, 30}, {{"--first", "5"}, 5}, {{"-n", "0"}, 0}, {{"-n", "31"}, 30}};
  for (const auto& c : cases) {
    const Result r = RunTool("marnolist", c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), c.rows + 2) << r.out;
    for (size_t k = 0; k < c.rows; ++k) {
      // stoul skips blanks in front and stops at the first character that is no digit, so it reads
      // the index from the start of a row even when it is padded.
      EXPECT_EQ(std::stoul(lines[1 + k]), k) << lines[1 + k];
    }
    // The total and the note on the partial record speak of the whole file, also when no row is
    // shown.
    EXPECT_EQ(lines.back().rfind("30 users", 0), 0u) << lines.back();
    EXPECT_NE(lines.back().find("100 trailing bytes: a partial record"),
              std::string::npos)
        << lines.back();
  }
}

TEST_F(ToolsTest, HelpAndErrors) {
  for (const char* tool : {"marnogen", "marnolist"}) {
    for (const char* help : {"--help", "-h"}) {
      const Result r = RunTool(tool, {help});
      EXPECT_EQ(r.status, 0) << tool << " " << help;
      EXPECT_EQ(r.out.rfind("Usage: ", 0), 0u) << r.out;
    }
  }
  EXPECT_FALSE(fs::exists("USERS.BBS")) << "--help writes nothing";

  Result r = RunTool("marnolist", {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "marnolist 1.00\n");
  EXPECT_EQ(r.err, "");

  // Refused the GNU way: one line naming the fault, one with the hint.
  WriteBytes("USERS.BBS", Bytes(kRecord, 0));
  // A proper USERS.BBS is in place, so that a refusal comes from the arguments and not from a
  // missing file.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"-q"}, "unrecognized option '-q'"},
      {{"--bogus", "USERS.BBS"}, "unrecognized option '--bogus'"},
      {{"--first=5", "-x1"}, "unrecognized option '-x1'"},
      {{"--first", "x"}, "invalid number of users: 'x'"},
      {{"-n", "-3"}, "invalid number of users: '-3'"},
      {{"--first"}, "option '--first' requires an argument"},
      {{"USERS.BBS", "USERS.BBS"}, "extra operand 'USERS.BBS'"},
      {{"--changes", "USERS.BBS"}, "--changes needs two files, OLD and NEW"},
      {{"--changes", "a", "b", "c"}, "extra operand 'c'"},
      {{"--only", "moved", "USERS.BBS"}, "--only needs --changes"},
      {{"--changes", "--only"}, "option '--only' requires an argument"},
      {{"--changes", "--only=removed,mooved", "a", "b"},
       "invalid kind 'mooved': choose from removed, changed, moved, added, "
       "partial"},
      {{"--changes", "--only", "added,", "a", "b"},
       "invalid kind '': choose from removed, changed, moved, added, "
       "partial"},
      {{"-\x1b[2J"}, "unrecognized option '-?[2J'"},
  };
  for (const auto& c : refused) {
    r = RunTool("marnolist", c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // The whole of standard error is compared, so nothing else may be printed. In the last case
    // the escape character of the argument comes back as a question mark, which keeps the message
    // from sending control codes to the terminal.
    EXPECT_EQ(r.err, std::string("marnolist: ") + c.message +
                         "\nTry 'marnolist --help' for more information.\n");
  }
  // Options and the file in any order; -- ends the options.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"USERS.BBS", "--first", "0"}, {"--first=0", "--", "USERS.BBS"}}) {
    r = RunTool("marnolist", args);
    EXPECT_EQ(r.status, 0) << r.err;
    // With no rows wanted, the heading and the total remain.
    EXPECT_EQ(Lines(r.out).size(), 2u) << r.out;
  }

  r = RunTool("marnolist", {"NOSUCH.BBS"});
  // A listing that fails on its file gives 1, which sets it apart from bad usage with 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("NOSUCH.BBS"), std::string::npos) << r.err;
}

// A text with a comma or a quote is put in quotes and its own quotes are doubled, while other
// texts stand bare. The lines are compared with CRLF ends, unlike the plain table.
TEST_F(ToolsTest, CsvHoldsEveryTextInUtf8QuotedAsRfc4180Asks) {
  Bytes a = Record("Lee, \"Ann\"", "annie", "M\x81nchen", 0x41, 65535);
  Put(a, formats::kAddress1, "12 Main St.");
  // Control bytes are their glyphs, so no text holds a line end.
  Put(a, formats::kAddress3, "\r\n\x01");
  Bytes b = Record("Bo", "", "", 0x40, 7);
  // A length of 40 for a field of 35 characters: the CSV shows the 35 and the same ellipsis as the
  // table.
  b[formats::kHandle.offset] = 40;  // runs on past the field
  std::memset(b.data() + formats::kHandle.offset + 1, 'h', 35);
  Bytes file = a;
  Append(file, b);
  Append(file, Bytes(10, 'x'));
  WriteBytes("USERS.BBS", file);

  const std::string head =
      "Index,Name,Handle,Location,Address 1,Address 2,Address 3,Flags,Marked,"
      "Priority\r\n";
  // Address 3 holds 0Dh, 0Ah and 01h and comes out as three glyphs, so the row stays on one line.
  // The flags are decimal here, 41h as 65, and the removal mark has a column of its own.
  const std::string first =
      "0,\"Lee, \"\"Ann\"\"\",annie,München,12 Main St.,,♪◙☺,65,1,65535\r\n";
  const std::string second =
      "1,Bo," + std::string(35, 'h') + "…,,,,,64,0,7\r\n";
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--csv"}, head + first + second},
      {{"--csv", "-n", "1", "USERS.BBS"}, head + first},
      {{"--first=0", "--csv"}, head},
  };
  for (const auto& c : cases) {
    const Result r = RunTool("marnolist", c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    // The limit cuts the rows but not the note below: the partial record is reported even when no
    // user is listed.
    EXPECT_EQ(r.out, c.out) << c.args.size();
    // Standard output is the table alone; the partial record is noted apart.
    EXPECT_EQ(r.err,
              "marnolist: USERS.BBS: 10 trailing bytes: a partial record, not "
              "listed\n");
  }
}

// A user of its own: an id in a byte that marno carries unchanged.
Bytes User(std::string_view name, uint8_t id, uint8_t flags = 0) {
  Bytes r = Record(name, "", "", flags, 10);
  // The id keeps users apart whose other bytes outside the texts are the same. Two users with one
  // id can be told apart by their order alone.
  r[600] = id;
  return r;
}

Bytes Join(const std::vector<Bytes>& records) {
  Bytes file;
  for (const Bytes& r : records) Append(file, r);
  return file;
}

// Two records are the same user when their bytes outside the texts agree. From there a text that
// differs makes the user changed, another place makes it moved, and a record without a partner is
// removed or added.
TEST_F(ToolsTest, ChangesPairUsersByTheBytesMarnoKeeps) {
  const Bytes ann = User("ann lee", 1), bo = User("bo", 2), cy = User("cy", 3);
  Bytes annFixed = ann;
  // The new name is as long as the old one, so just the two capitals differ.
  Put(annFixed, formats::kName, "Ann Lee");
  Bytes annSlack = ann;
  // The name takes the length byte and seven characters, so byte 20 of the field lies behind it:
  // the text reads the same while the field's bytes differ.
  annSlack[formats::kName.offset + 20] = 'x';
  // \a is byte 07h, which the report shows as a bullet.
  Bytes messy = User("ann\a lee", 1);
  // Length 30 with 25 characters of room: shown as 25 characters and an ellipsis.
  messy[formats::kLocation.offset] = 30;  // runs on past the field
  std::memset(messy.data() + formats::kLocation.offset + 1, 'q', 25);
  Bytes tidy = messy;
  // One character shorter than before, so the last letter of the old name stays behind the new
  // one.
  Put(tidy, formats::kName, "Ann Lee");
  // The characters are those already there and just the length byte changes, from 30 to 25. It is
  // still a change, since the ellipsis goes away.
  Put(tidy, formats::kLocation, std::string(25, 'q'));
  // Two of these in one file have nothing to tell them apart, so the first pairs with the first
  // and the one left over is removed.
  const Bytes blank(kRecord, 0);
  const Bytes tail(100, 'z');
  const std::string none =
      "0 users removed, 0 users added, 0 users changed (0 fields), 0 users "
      "moved";
  // A place is counted among the users that both files hold. When bo is packed out of ann, bo, cy,
  // cy goes from #2 to #1 but is second of the two kept before and after, so it has not moved.
  // After the sort to cy, ann, bo all three have.
  const struct {
    const char* what;
    Bytes before, after;
    // 0 for files that are the same and 1 for any difference, as with diff; 2 is left for
    // failures.
    int status;
    std::string report;  // what follows the two lines of counts
  } cases[] = {
      {"the same files", Join({ann, bo, tail}), Join({ann, bo, tail}), 0,
       "\n" + none + "\n"},
      {"a name fixed in place", Join({ann, bo}), Join({annFixed, bo}), 1,
       "\nchanged  #0 -> #0  Name       \"ann lee\" -> \"Ann Lee\"\n"
       "\n0 users removed, 0 users added, 1 user changed (1 field), 0 users "
       "moved\n"},
      {"texts as the screen shows them", Join({messy}), Join({tidy}), 1,
       "\nchanged  #0 -> #0  Name       \"ann• lee\" -> \"Ann Lee\"\n"
       "changed  #0 -> #0  Location   \"" +
           std::string(25, 'q') + "…\" -> \"" + std::string(25, 'q') +
           "\"\n"
           "\n0 users removed, 0 users added, 1 user changed (2 fields), 0 "
           "users moved\n"},
      {"a user packed out: those behind did not move", Join({ann, bo, cy}),
       Join({ann, cy}), 1,
       "\nremoved  #1  bo\n"
       "\n1 user removed, 0 users added, 0 users changed (0 fields), 0 users "
       "moved\n"},
      {"sorted", Join({ann, bo, cy}), Join({cy, ann, bo}), 1,
       "\nmoved    #0 -> #1  ann lee\n"
       "moved    #1 -> #2  bo\n"
       "moved    #2 -> #0  cy\n"
       "\n0 users removed, 0 users added, 0 users changed (0 fields), 3 users "
       "moved\n"},
      {"records alike outside the texts are paired in order",
       Join({blank, ann, blank}), Join({blank, ann}), 1,
       "\nremoved  #2  \n"
       "\n1 user removed, 0 users added, 0 users changed (0 fields), 0 users "
       "moved\n"},
      {"only the bytes behind a text", Join({ann}), Join({annSlack}), 1,
       "\nchanged  #0 -> #0  Name       \"ann lee\" (the same text, other "
       "bytes behind it)\n"
       "\n0 users removed, 0 users added, 1 user changed (1 field), 0 users "
       "moved\n"},
      {"a user added, the partial record dropped", Join({ann, tail}),
       Join({ann, bo}), 1,
       "\nadded    #1  bo\n"
       "partial  the 100 trailing bytes of old.bbs are not in new.bbs\n"
       "\n0 users removed, 1 user added, 0 users changed (0 fields), 0 users "
       "moved, partial record dropped\n"},
      {"a partial record added", Join({ann}), Join({ann, tail}), 1,
       "\npartial  new.bbs ends in 100 trailing bytes that old.bbs does not "
       "hold\n"
       "\n" +
           none + ", partial record added\n"},
      {"every user packed out",
       Join({ann, bo}),
       {},
       1,
       "\nremoved  #0  ann lee\n"
       "removed  #1  bo\n"
       "\n2 users removed, 0 users added, 0 users changed (0 fields), 0 users "
       "moved\n"},
  };
  for (const auto& c : cases) {
    WriteBytes("old.bbs", c.before);
    WriteBytes("new.bbs", c.after);
    const Result r = RunTool("marnolist", {"--changes", "old.bbs", "new.bbs"});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[0].rfind(
                  "old.bbs: " + Count(c.before.size() / kRecord, "user"), 0),
              0u)
        << c.what << ": " << lines[0];
    // The inner find ends the first line and the outer one the second. What follows is compared
    // exactly, beginning with the empty line.
    EXPECT_EQ(r.out.substr(r.out.find('\n', r.out.find('\n') + 1) + 1),
              c.report)
        << c.what;
  }
}

// The lines of a change report between its counts and its summary, as
// kind|records|field|text: the kind in 8 columns, the records padded to the
// widest, then for a changed field its name in 9 columns.
std::vector<std::string> Items(const std::string& report) {
  const auto lines = Lines(report);
  // Two lines of counts and an empty line come first, an empty line and the summary last. The
  // report must have at least one line between them: without one it has four lines, and the start
  // would lie behind the end.
  std::vector<std::string> body(lines.begin() + 3, lines.end() - 2);
  // The records column is as wide as its widest entry, so it has to be measured over the whole
  // body before a line can be split. In "moved    #0 -> #1  ann lee" the column starts at 9 and
  // the two blanks at 17, which gives 8.
  size_t width = 0;
  for (const std::string& line : body) {
    if (line.size() > 9 && line[9] == '#') {
      width = std::max(width, line.find("  ", 9) - 9);
    }
  }
  std::vector<std::string> items;
  for (const std::string& line : body) {
    std::string kind = line.substr(0, 8);
    kind.erase(kind.find_last_not_of(' ') + 1);
    // Lines without a # at column 9 name no user: the partial record and the count of users not
    // shown. Their text is kept whole.
    if (line.size() <= 9 || line[9] != '#') {
      items.push_back(kind + "|||" + line.substr(9));
      continue;
    }
    std::string where = line.substr(9, width);
    where.erase(where.find_last_not_of(' ') + 1);
    // Two blanks separate the records from the text behind them.
    std::string what = line.substr(9 + width + 2), field;
    if (kind == "changed") {
      field = what.substr(0, 9);
      field.erase(field.find_last_not_of(' ') + 1);
      // The field's name takes 9 columns and two blanks follow, so the texts start at 11.
      what = what.substr(11);
    }
    // A changed name thus reads changed|#0 -> #0|Name|"ann lee" -> "Ann Lee", the same whatever
    // the padding was, and lines of reports with other widths can be compared.
    items.push_back(kind + "|" + where + "|" + field + "|" + what);
  }
  return items;
}

// The rows of a CSV text: CRLF line ends, quoted fields with their quotes
// doubled.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside quotes a comma or a line end is part of the text, so this state is looked at before
    // the separators.
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // Two quotes stand for one. The second is skipped, or it would be taken for the end of the
        // field.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      // Steps over the line feed of the pair; a carriage return alone would be kept as text.
      ++i;
    } else {
      field += c;
    }
  }
  // Anything left here was not ended by a CRLF and is missing from the rows.
  EXPECT_TRUE(row.empty() && field.empty()) << "a row without its CRLF";
  return rows;
}

// A CSV row of the change report as the line of the report it stands for,
// in the form of Items.
std::string AsItem(const std::vector<std::string>& row) {
  EXPECT_EQ(row.size(), 6u);
  // EXPECT lets the function go on, so a row of another length has to leave before its columns are
  // read.
  if (row.size() != 6) return "";
  const std::string& kind = row[0];
  // A removed user has no new index and an added one no old index; the other user rows have both.
  const std::string where = row[1].empty()   ? "#" + row[2]
                            : row[2].empty() ? "#" + row[1]
                                             : "#" + row[1] + " -> #" + row[2];
  // A removed user's name stands in the column of old texts, since there is no new one. Moved and
  // added users are named by the new text.
  if (kind == "removed") return kind + "|" + where + "||" + row[4];
  if (kind == "moved" || kind == "added") {
    return kind + "|" + where + "||" + row[5];
  }
  if (kind == "changed") {
    // The CSV has the two texts bare, and the report puts them in quotes with an arrow between
    // them.
    return kind + "|" + where + "|" + row[3] + "|\"" + row[4] + "\" -> \"" +
           row[5] + "\"";
  }
  // The partial record has no indexes; its two sizes stand in the text columns and give
  // partial|||100 -> 0.
  return kind + "|||" + row[4] + " -> " + row[5];
}

// A board after a run that did one of each: a user packed out, a name
// fixed, eight users moved by the sort, a user added, the partial record
// dropped.
void WriteOneOfEachKind() {
  std::vector<Bytes> before, after;
  for (uint8_t id = 1; id <= 8; ++id) {
    before.push_back(User("user " + std::to_string(id), id));
  }
  before.push_back(User("gone", 20, formats::kRemovalMark));
  before.push_back(User("lee, ann", 21));
  after.push_back(User("Lee, Ann", 21));
  // The order is turned round behind the fixed name. User 5 was at #4 and is at #4 again, so seven
  // of these eight moved. The eighth mover is the user with the fixed name, ninth of the users
  // kept before and first now, who is therefore both changed and moved.
  for (uint8_t id = 8; id >= 1; --id) {
    after.push_back(User("user " + std::to_string(id), id));
  }
  // The quotes in the name make the CSV double them.
  after.push_back(User("new \"one\"", 30));
  Bytes old = Join(before);
  Append(old, Bytes(100, 'z'));
  WriteBytes("old.bbs", old);
  WriteBytes("new.bbs", Join(after));
}

// The kinds of a report's lines in their order, as kind:lines, with +N for
// the line that counts N more users.
std::string Shape(const std::string& report) {
  std::string shape, kind;
  const auto lines = Lines(report);
  // The same body as in Items, but a report without items just gives an empty shape.
  for (size_t k = 3; k + 2 < lines.size(); ++k) {
    const std::string& line = lines[k];
    std::string lineKind = line.substr(0, line.find(' '));
    if (lineKind != kind) {
      // A kind starts at 0 and not at 1, because its first line may be the one that counts the
      // users not shown: with --first 0 the moved users give moved:0+8.
      shape += (shape.empty() ? "" : " ") + lineKind + ":0";
      kind = lineKind;
    }
    // In "moved    and 3 more users" the number starts five characters after the blank before
    // "and". A user's name with " and " in it would be taken for such a line, so the names in
    // these reports must not have one.
    const size_t more = line.find(" and ");
    if (more != std::string::npos) {
      shape += "+" + line.substr(more + 5, line.find(' ', more + 5) - more - 5);
      continue;
    }
    // Count up the number after the last colon.
    const size_t colon = shape.rfind(':');
    // Three lines of moved users take the text from moved:0 through moved:1 and moved:2 to
    // moved:3.
    shape = shape.substr(0, colon + 1) +
            std::to_string(std::stoul(shape.substr(colon + 1)) + 1);
  }
  return shape;
}

TEST_F(ToolsTest, ChangesShowTheKindsAskedFor) {
  WriteOneOfEachKind();
  // Naming the kinds lifts the limit of five on moved users, so this run gives the complete list
  // that the shorter ones are held against.
  const Result all =
      RunTool("marnolist",
              {"--changes", "--only", "removed,changed,moved,added,partial",
               "old.bbs", "new.bbs"});
  ASSERT_EQ(all.status, 1) << all.err;
  ASSERT_EQ(Shape(all.out), "removed:1 changed:1 moved:8 added:1 partial:1");
  const std::string summary =
      "1 user removed, 1 user added, 1 user changed (1 field), 8 users "
      "moved, partial record dropped";
  ASSERT_EQ(Lines(all.out).back(), summary);
  const auto allItems = Items(all.out);

  // The order of the kinds in the report is fixed and does not follow --only, which may be given
  // more than once and then adds up. --first limits the users of each kind but not the line on the
  // partial record, which stays even at 0.
  const struct {
    std::vector<std::string> args;
    const char* shape;
  } cases[] = {
      // The moved users are many after a sort: the first 5 unless asked.
      {{}, "removed:1 changed:1 moved:5+3 added:1 partial:1"},
      {{"--first", "2"}, "removed:1 changed:1 moved:2+6 added:1 partial:1"},
      {{"--first", "0"},
       "removed:0+1 changed:0+1 moved:0+8 added:0+1 partial:1"},
      {{"--first", "9"}, "removed:1 changed:1 moved:8 added:1 partial:1"},
      {{"--only", "moved"}, "moved:8"},
      {{"--only=moved", "--first", "2"}, "moved:2+6"},
      {{"--only", "added,removed"}, "removed:1 added:1"},
      {{"--only", "added", "--only", "removed"}, "removed:1 added:1"},
      {{"--only", "partial,changed"}, "changed:1 partial:1"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--changes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"old.bbs", "new.bbs"});
    const Result r = RunTool("marnolist", args);
    const std::string what = c.args.empty() ? "no option" : c.args[0];
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_EQ(Shape(r.out), c.shape) << what << ":\n" << r.out;
    // The counts are of all, and every line shown is the whole report's.
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 4u) << what;
    EXPECT_EQ(lines.back(), summary) << what;
    for (const std::string& item : Items(r.out)) {
      // The line that counts the users not shown has no equal in the complete report.
      if (item.find(" more user") != std::string::npos) continue;
      EXPECT_NE(std::find(allItems.begin(), allItems.end(), item),
                allItems.end())
          << what << ": " << item;
    }
  }

  // As CSV: one row per user and change, every row of the kinds asked for.
  const std::string head =
      "Kind,Old index,New index,Field,Old text,New text\r\n";
  // User 1 went from #0 to #8 and user 2 from #1 to #7. Both text columns hold the name, which did
  // not change.
  const std::string moved =
      "moved,0,8,,user 1,user 1\r\n"
      "moved,1,7,,user 2,user 2\r\n";
  const struct {
    std::vector<std::string> args;
    std::string csv;
  } csvCases[] = {
      {{"--csv", "--only", "removed,changed,added,partial"},
       head + "removed,8,,,gone,\r\n"
              "changed,9,0,Name,\"lee, ann\",\"Lee, Ann\"\r\n"
              "added,,9,,,\"new \"\"one\"\"\"\r\n"
              "partial,,,,100,0\r\n"},
      {{"--only", "moved", "--csv", "--first", "2"}, head + moved},
      {{"--csv", "--first", "0", "--only", "moved"}, head},
  };
  for (const auto& c : csvCases) {
    std::vector<std::string> args = {"--changes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"old.bbs", "new.bbs"});
    const Result r = RunTool("marnolist", args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, c.csv) << c.args[1];
  }
  // Every moved user in CSV unless --first says otherwise.
  const Result csv = RunTool("marnolist", {"--changes", "--csv", "--only",
                                           "moved", "old.bbs", "new.bbs"});
  // The heading and eight rows: in CSV the limit of five does not apply.
  EXPECT_EQ(CsvRows(csv.out).size(), 1u + 8);
  // The same files give an empty CSV and status 0.
  const Result same =
      RunTool("marnolist", {"--changes", "--csv", "old.bbs", "old.bbs"});
  EXPECT_EQ(same.status, 0);
  // The heading is printed even when there is nothing to report.
  EXPECT_EQ(same.out, head);
}

TEST_F(ToolsTest, ChangesRefuseWhatIsNoUserfile) {
  WriteBytes("USERS.BBS", Bytes(2 * kRecord, 0));
  // 500 bytes cannot hold one record. A partial record is accepted only behind whole ones.
  WriteBytes("short.bbs", Bytes(500, 0));
  fs::create_directory("dir.bbs");
  const std::pair<const char*, const char*> bad[] = {
      {"NOSUCH.BBS", "No such file or directory"},
      {"short.bbs",
       "not a userfile: 500 bytes, less than one 1016-byte record"},
      {"dir.bbs", "is a directory"},
      {"/dev/null", "not a regular file"},
  };
  for (const auto& [name, reason] : bad) {
    // The other file is a good one, so the message has to name the bad file whether it comes first
    // or second.
    for (const bool isOld : {true, false}) {
      const Result r =
          RunTool("marnolist", {"--changes", isOld ? name : "USERS.BBS",
                                isOld ? "USERS.BBS" : name});
      EXPECT_EQ(r.status, 2) << name << (isOld ? " as OLD" : " as NEW");
      EXPECT_EQ(r.out, "") << name;
      EXPECT_EQ(r.err,
                std::string("marnolist: ") + name + ": " + reason + "\n");
    }
  }
  // Output that never reached its file is no success.
  const std::string tool = Quote(MARNOX_BUILD_DIR "/marnolist");
  // Writes to /dev/full fail for lack of space. Here the second file is bad too, and its error is
  // the one expected.
  Result full = RunCommand(tool + " --changes USERS.BBS short.bbs >/dev/full");
  EXPECT_EQ(full.status, 2) << "a bad file comes first";
  full = RunCommand(tool + " --changes USERS.BBS USERS.BBS >/dev/full");
  // Under --changes a failed write must be 2, because 1 already means that the files differ.
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "marnolist: write error\n");
  full = RunCommand(tool + " --csv >/dev/full");
  // A plain listing has no such meaning for 1 and uses it for its failures.
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "marnolist: write error\n");

  // An empty file is what packing out every user leaves: a userfile.
  WriteBytes("empty.bbs", {});
  const Result r =
      RunTool("marnolist", {"--changes", "empty.bbs", "empty.bbs"});
  EXPECT_EQ(r.status, 0) << r.err;
  // No bytes at all make a userfile with no users, unlike the 500 bytes refused above.
  EXPECT_EQ(Lines(r.out)[0], "empty.bbs: 0 users");
}

}  // namespace

namespace {

// The demo as make demo runs it, without a terminal, in a directory of
// this test's own.
Result RunDemo(const fs::path& dir,
               const std::string& build = MARNOX_BUILD_DIR) {
  // The variables in front are set for this one command. Standard input is empty, so a program
  // that waits for a key gets the end of the input and does not hang. The redirection of standard
  // error is added behind all this by RunCommand.
  return RunCommand("MARNOX_BUILT=1 DEMO_BUILD=" + Quote(build) +
                    " DEMO_DIR=" + Quote(dir.string()) + " " +
                    Quote(std::string(MARNOX_SOURCE_DIR) + "/tools/demo.sh") +
                    " </dev/null");
}

TEST_F(ToolsTest, DemoRunsMarnoOnAGeneratedBbs) {
  // The build folder where make demo has it, beside the demo board.
  fs::create_directory_symlink(MARNOX_BUILD_DIR, dir_ / "build-demo");
  // The build folder is given as a relative path, and the command printed at the end must use it
  // as it was given.
  const Result r = RunDemo(dir_ / "demo", "build-demo");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The backup is the board as it was before the run, and the counts expected below come from it.
  const Bytes before = ReadBytes(dir_ / "demo" / "USERS.BAK");
  ASSERT_EQ(before.size(), 300 * kRecord) << r.out;
  size_t marked = 0;
  for (size_t k = 0; k < 300; ++k) {
    marked +=
        before[k * kRecord + formats::kFlagsOffset] & formats::kRemovalMark;
  }
  // Also keeps marked - 2 below from wrapping round.
  ASSERT_GT(marked, 15u);
  const Bytes after = ReadBytes(dir_ / "demo" / "USERS.BBS");
  ASSERT_EQ(after.size(), (300 - marked) * kRecord);
  // Sorted, the highest priority first, and packed.
  unsigned last = 65535;
  for (size_t k = 0; k < 300 - marked; ++k) {
    const uint8_t* p = after.data() + k * kRecord;
    const unsigned priority =
        p[formats::kPriorityOffset] | p[formats::kPriorityOffset + 1] << 8;
    // Equal priorities are allowed. The value before the first user is the highest there is, so
    // the first comparison cannot fail.
    EXPECT_LE(priority, last) << k;
    EXPECT_EQ(p[formats::kFlagsOffset] & 1, 0) << k;
    last = priority;
  }
  EXPECT_NE(r.out.find("USERS.BAK is a byte copy"), std::string::npos) << r.out;

  // It ends with the report of the run: the first 2 users of each kind, the
  // counts of all, and the command that shows them all.
  const std::string report =
      "USERS.BAK: 300 users\nUSERS.BBS: " + Count(300 - marked, "user") + "\n";
  const size_t at = r.out.find(report);
  ASSERT_NE(at, std::string::npos) << r.out;
  const auto lines = Lines(r.out.substr(at));
  size_t removed = 0;
  // The number sign leaves out the line that counts the removed users not shown, so just the users
  // listed are counted.
  for (const std::string& line : lines)
    removed += line.rfind("removed  #", 0) == 0;
  EXPECT_EQ(removed, 2u);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "removed  and " + Count(marked - 2, "more user")),
            lines.end())
      << r.out;
  ASSERT_GE(lines.size(), 3u);
  // The summary is the third line from the end, with the command that shows everything as the
  // last.
  EXPECT_EQ(lines[lines.size() - 3].rfind(
                Count(marked, "user") + " removed, 0 users added, ", 0),
            0u)
      << r.out;
  // Its paths as the user types them where the demo was started.
  EXPECT_EQ(lines.back(),
            "  build-demo/marnolist --changes --first 300 demo/USERS.BAK "
            "demo/USERS.BBS");

  // All of it fits a 25-row terminal of 80 columns under marno's reminder
  // and above the shell's next prompt.
  std::vector<char32_t> text;
  // The rows a terminal would use: a line of 81 characters takes (81 + 79) / 80 = 2, one of 80
  // takes 1, and an empty line still takes 1.
  size_t rows = 0;
  const size_t reminder = r.out.find("Don't forget");
  ASSERT_NE(reminder, std::string::npos) << r.out;
  for (const std::string& line : Lines(r.out.substr(reminder))) {
    text.clear();
    ASSERT_TRUE(Decode(line, text)) << line;
    rows += std::max<size_t>(1, (text.size() + 79) / 80);
  }
  // 24 rows leave the last of the 25 to the prompt.
  EXPECT_LE(rows, 24u) << r.out.substr(reminder);
}

// A text field as the lister shows it.
std::string Text(const Bytes& file, size_t record, formats::TextField f) {
  std::string s;
  for (const char c : Field(file, record, f)) {
    s += platform::cp437::ToUtf8(static_cast<uint8_t>(c));
  }
  // Field has cut the text, so the length byte itself has to be asked whether it claimed more than
  // the field holds.
  if (file[record * kRecord + f.offset] > f.capacity) s += "…";
  return s;
}

std::string Quoted(const Bytes& file, size_t record, formats::TextField f) {
  return "\"" + Text(file, record, f) + "\"";
}

// What a whole run did to a generated board, found by this test's own
// means: each user kept is the one in the new file with the same random
// bytes between the handle and the flags.
TEST_F(ToolsTest, ChangesReportWhatARunDidToAGeneratedBoard) {
  ASSERT_EQ(
      RunTool("marnogen", {"-n", "400", "-s", "9", "-p", "300", "-c"}).status,
      0);
  // Read before marno runs, as the run rewrites the file.
  const Bytes before = ReadBytes("USERS.BBS");
  const Result run =
      RunCommand(Quote(MARNOX_BUILD_DIR "/marno") + " </dev/null");
  // Later checks rest on a run that went through, so the test stops here if it did not.
  ASSERT_NE(run.out.find("All operations successful"), std::string::npos)
      << run.out;
  ASSERT_EQ(ReadBytes("USERS.BAK"), before);
  const Bytes after = ReadBytes("USERS.BBS");
  // The division drops the 300 bytes of the partial record and leaves the 400 users.
  const size_t n = before.size() / kRecord, kept = after.size() / kRecord;

  std::set<std::string> expected;
  size_t removed = 0, moved = 0, fields = 0, users = 0, names = 0;
  // The first byte behind the handle: its length byte and its characters are passed over. The
  // comparison runs from here up to the flags.
  constexpr size_t kFrom =
      formats::kHandle.offset + formats::kHandle.capacity + 1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* a = before.data() + i * kRecord;
    if (a[formats::kFlagsOffset] & formats::kRemovalMark) {
      expected.insert("removed|#" + std::to_string(i) + "||" +
                      Text(before, i, formats::kName));
      // Counts the marked users met so far, so i - removed is the place of user i among those
      // kept: with two removed before it, user 5 has place 3. That place is compared with its
      // index in the new file.
      ++removed;
      continue;
    }
    size_t j = 0;
    while (j < kept &&
           std::memcmp(a + kFrom, after.data() + j * kRecord + kFrom,
                       formats::kFlagsOffset - kFrom) != 0) {
      ++j;
    }
    // Past this point j is used as an index into the new file.
    ASSERT_LT(j, kept) << "user " << i << " is gone";
    const std::string where =
        "#" + std::to_string(i) + " -> #" + std::to_string(j);
    // The users kept stand in the new file alone: a user's place among
    // them is its index there.
    if (i - removed != j) {
      expected.insert("moved|" + where + "||" + Text(after, j, formats::kName));
      ++moved;
    }
    bool any = false;
    const std::pair<const char*, formats::TextField> texts[] = {
        {"Name", formats::kName},          {"Handle", formats::kHandle},
        {"Location", formats::kLocation},  {"Address 1", formats::kAddress1},
        {"Address 2", formats::kAddress2}, {"Address 3", formats::kAddress3}};
    for (const auto& [label, f] : texts) {
      // The extra byte is the length byte, so the whole field is compared and not just the text.
      if (std::memcmp(a + f.offset, after.data() + j * kRecord + f.offset,
                      f.capacity + 1u) == 0) {
        continue;
      }
      expected.insert("changed|" + where + "|" + label + "|" +
                      Quoted(before, i, f) + " -> " + Quoted(after, j, f));
      any = true;
      ++fields;
      names += f.offset == formats::kName.offset;
    }
    // A user with several changed texts counts once here, while fields counts every text.
    users += any;
  }
  expected.insert(
      "partial|||the 300 trailing bytes of USERS.BAK are not in "
      "USERS.BBS");
  // The run did what the report is for: it fixed names, packed and sorted.
  ASSERT_EQ(kept, n - removed);
  ASSERT_GT(removed, 0u);
  ASSERT_GT(names, 0u);
  ASSERT_GT(moved, 0u);

  const Result r = RunTool("marnolist", {"--changes", "--only",
                                         "removed,changed,moved,added,partial",
                                         "USERS.BAK", "USERS.BBS"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "USERS.BAK: 400 users and a partial record of 300 bytes");
  EXPECT_EQ(lines[1], "USERS.BBS: " + Count(kept, "user"));
  const std::string summary =
      Count(removed, "user") + " removed, 0 users added, " +
      Count(users, "user") + " changed (" + Count(fields, "field") + "), " +
      Count(moved, "user") + " moved, partial record dropped";
  EXPECT_EQ(lines.back(), summary);
  const std::vector<std::string> items = Items(r.out);
  EXPECT_EQ(std::set<std::string>(items.begin(), items.end()), expected);
  // The sets ignore the order and drop repeated lines, so the number of lines is checked as well.
  EXPECT_EQ(items.size(), expected.size()) << "a line twice";

  // One CSV row for each line of the report.
  const Result csv =
      RunTool("marnolist", {"--changes", "--csv", "USERS.BAK", "USERS.BBS"});
  EXPECT_EQ(csv.status, 1) << csv.err;
  const auto rows = CsvRows(csv.out);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"Kind", "Old index", "New index", "Field",
                                      "Old text", "New text"}));
  std::vector<std::string> fromCsv;
  // Starts behind the heading. AsItem gives the rows the form of Items, so both outputs can be
  // compared directly.
  for (size_t k = 1; k < rows.size(); ++k) fromCsv.push_back(AsItem(rows[k]));
  // The partial record's row holds the sizes of the two partial records.
  std::vector<std::string> csvItems = items;
  ASSERT_EQ(csvItems.back().rfind("partial|", 0), 0u);
  // The report tells of the partial record in a sentence and the CSV in two sizes, 300 before and
  // 0 after, so this one line is replaced.
  csvItems.back() = "partial|||300 -> 0";
  // Compared in order: the CSV must list the changes in the sequence of the report.
  EXPECT_EQ(fromCsv, csvItems);

  // By default the moved users are counted and the first few shown; the
  // other kinds are listed whole.
  const Result usual =
      RunTool("marnolist", {"--changes", "USERS.BAK", "USERS.BBS"});
  EXPECT_EQ(usual.status, 1);
  EXPECT_EQ(Lines(usual.out).back(), summary);
  std::vector<std::string> others = items;
  std::erase_if(others, [](const std::string& item) {
    return item.rfind("moved|", 0) == 0;
  });
  std::vector<std::string> movedShown;
  for (const std::string& item : Items(usual.out)) {
    // The line that counts the moved users not shown begins the same way, so it is collected too
    // and has to be the last.
    if (item.rfind("moved|", 0) == 0) movedShown.push_back(item);
  }
  std::vector<std::string> rest = Items(usual.out);
  std::erase_if(rest, [](const std::string& item) {
    return item.rfind("moved|", 0) == 0;
  });
  EXPECT_EQ(rest, others);
  std::vector<std::string> firstMoved;
  for (const std::string& item : items) {
    if (item.rfind("moved|", 0) == 0 && firstMoved.size() < 5) {
      firstMoved.push_back(item);
    }
  }
  // Takes more than five moved users; the size and the seed of the board above have to go on
  // giving that many.
  firstMoved.push_back("moved|||and " + Count(moved - 5, "more user"));
  EXPECT_EQ(movedShown, firstMoved);

  // The first users of each kind, the same counts.
  const Result some = RunTool(
      "marnolist", {"--changes", "--first", "3", "USERS.BAK", "USERS.BBS"});
  EXPECT_EQ(some.status, 1);
  EXPECT_EQ(Lines(some.out).back(), summary);
  for (const std::string& item : Items(some.out)) {
    if (item.find("more user") != std::string::npos) continue;
    // A shorter report may leave lines out but must not word one differently.
    EXPECT_EQ(expected.count(item), 1u) << item;
  }
  // As with the moved users, the board must have more than three removed ones for this line to
  // appear.
  EXPECT_NE(some.out.find("removed  and " + Count(removed - 3, "more user")),
            std::string::npos)
      << some.out;
  EXPECT_NE(some.out.find("moved    and " + Count(moved - 3, "more user")),
            std::string::npos)
      << some.out;
}

// make demo as a newcomer runs it, in a copy of the source tree: its own
// build folder with the four programs and nothing of the tests, then the
// run and the report.
TEST_F(ToolsTest, DemoBuildsOnlyTheProgramsInAFolderOfItsOwn) {
#ifdef MARNOX_SANITIZED
  GTEST_SKIP() << "the demo's build is the same Release build in either "
                  "suite; the normal one runs it";
#endif
  const fs::path copy = dir_ / "source";
  fs::create_directories(copy);
  for (const auto& entry : fs::directory_iterator(MARNOX_SOURCE_DIR)) {
    const std::string name = entry.path().filename().string();
    // Without the build folders, an old demo board and hidden entries, the copy has to build
    // everything itself, as a new source tree would.
    if (name.rfind("build", 0) == 0 || name == "demo" || name[0] == '.') {
      continue;
    }
    // Links are copied as links and not followed.
    fs::copy(entry.path(), copy / name,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  const Result r = RunCommand("DEMO_USERS=40 DEMO_JOBS=4 make -s -C " +
                              Quote(copy.string()) + " demo </dev/null");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Building marno, marnocfg, marnogen and marnolist in "
                        "build-demo/ ...\nBuilt in ",
                        0),
            0u)
      << r.out;

  // The four programs, and not one object, library or program of the tests
  // (the test back end of the platform included).
  const fs::path build = copy / "build-demo";
  std::set<std::string> programs;
  size_t objects = 0;
  for (const auto& entry : fs::recursive_directory_iterator(build)) {
    if (!entry.is_regular_file()) continue;
    const fs::path& p = entry.path();
    const std::string extension = p.extension().string();
    if (extension == ".o" || extension == ".a") {
      ++objects;
      // The path is searched and not just the name, so an object in a folder of the tests is found
      // as well.
      EXPECT_EQ(p.string().find("test"), std::string::npos) << p;
    }
    // Programs are looked for in the build folder itself; objects may lie deeper.
    if (p.parent_path() == build && access(p.c_str(), X_OK) == 0) {
      programs.insert(p.filename().string());
    }
  }
  // An empty folder would pass the check on the objects without testing anything.
  EXPECT_GT(objects, 10u);
  EXPECT_EQ(programs, (std::set<std::string>{"marno", "marnocfg", "marnogen",
                                             "marnolist"}));
  EXPECT_FALSE(fs::exists(copy / "build")) << "the test build's folder";

  // It ended with the report of the run on the demo board and the command
  // that shows every change.
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_NE(r.out.find("USERS.BAK: 40 users\n"), std::string::npos) << r.out;
  EXPECT_NE(lines[lines.size() - 3].find(" removed, 0 users added, "),
            std::string::npos)
      << r.out;
  // --first takes the number of users, 40 here and 300 in the demo with its default size, so that
  // no kind is cut short.
  EXPECT_EQ(lines.back(),
            "  build-demo/marnolist --changes --first 40 demo/USERS.BAK "
            "demo/USERS.BBS");
  EXPECT_EQ(fs::file_size(copy / "demo" / "USERS.BAK"), 40 * kRecord);
}

// A build folder that has the tools but not marno yet.
TEST_F(ToolsTest, DemoStopsWhileMarnoIsNotBuilt) {
  const fs::path build = dir_ / "build";
  fs::create_directories(build);
  for (const char* tool : {"marnogen", "marnolist"}) {
    // Links to the two tools are enough to make and list a board, and marno stays away.
    fs::create_symlink(fs::path(MARNOX_BUILD_DIR) / tool, build / tool);
  }
  const Result r = RunDemo(dir_ / "demo", build.string());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("not built yet"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("300 users, first 15 shown"), std::string::npos)
      << r.out;
  // The board is made before the demo stops, and it stays.
  EXPECT_EQ(fs::file_size(dir_ / "demo" / "USERS.BBS"), 300 * kRecord);
}

TEST_F(ToolsTest, DemoLeavesADirectoryOfOtherFilesAlone) {
  fs::create_directories(dir_ / "mine");
  WriteBytes(dir_ / "mine" / "notes.txt", {'h', 'i'});
  // The directory exists but holds no demo board, so the demo must stop with an error and leave
  // the file there, adding no board beside it.
  const Result r = RunDemo(dir_ / "mine");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not touching it"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "mine" / "notes.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "mine" / "USERS.BBS"));
}

}  // namespace

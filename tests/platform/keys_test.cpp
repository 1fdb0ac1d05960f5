// The key decoder on byte strings as terminals send them, with a virtual
// clock: what each form of each key comes out as, the lone Esc and its quiet
// time, the terminal's own key strings, what is swallowed, and garbage.
#include "platform/keys.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pc_keys.h"

namespace {

namespace keys = platform::keys;
using test_support::Extended;

// What came out of the decoder: PC key bytes, and whether a break did.
struct Decoded {
  std::string bytes;
  bool breakKey = false;
};

void Take(Decoded& decoded, const keys::Output& out) {
  ASSERT_GE(out.count, 0);
  ASSERT_LE(out.count, 8);
  decoded.bytes.append(reinterpret_cast<const char*>(out.bytes), out.count);
  decoded.breakKey = decoded.breakKey || out.breakKey;
}

// A packet of bytes arriving at one moment.
struct Packet {
  uint64_t atMs;
  std::string bytes;
};

// Feeds the packets; between and after them the reader finds nothing and
// says so every 10 ms, as the host does, up to a second after the last.
// The key strings of the terminal's own entry that Decode's decoder knows.
keys::TerminalKeys terminalKeys;

Decoded Decode(const std::vector<Packet>& packets) {
  keys::Decoder decoder;
  keys::Reset(decoder);
  decoder.terminalKeys = terminalKeys;
  Decoded decoded;
  uint64_t now = 0;
  for (const Packet& packet : packets) {
    for (; now < packet.atMs; now += 10)
      Take(decoded, keys::Idle(decoder, now));
    now = packet.atMs;
    for (char c : packet.bytes) {
      Take(decoded, keys::Feed(decoder, static_cast<uint8_t>(c), now));
    }
  }
  for (const uint64_t end = now + 1000; now <= end; now += 10) {
    Take(decoded, keys::Idle(decoder, now));
  }
  return decoded;
}

Decoded Decode(const std::string& bytes) { return Decode({{0, bytes}}); }

std::string Hex(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : bytes) {
    char part[4];
    std::snprintf(part, sizeof part, "%02X ", c);
    hex += part;
  }
  return hex;
}

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override { terminalKeys = {}; }
  void TearDown() override { terminalKeys = {}; }
};

TEST_F(KeysTest, EveryFormOfEveryKeyGivesItsPcCode) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string codes;
  };
  const Case cases[] = {
      {"Up CSI", "\x1b[A", Extended(0x48)},
      {"Up SS3", "\x1bOA", Extended(0x48)},
      {"Down CSI", "\x1b[B", Extended(0x50)},
      {"Down SS3", "\x1bOB", Extended(0x50)},
      {"Right CSI", "\x1b[C", Extended(0x4D)},
      {"Right SS3", "\x1bOC", Extended(0x4D)},
      {"Left CSI", "\x1b[D", Extended(0x4B)},
      {"Left SS3", "\x1bOD", Extended(0x4B)},
      {"Home CSI H", "\x1b[H", Extended(0x47)},
      {"Home SS3 H", "\x1bOH", Extended(0x47)},
      {"Home VT220", "\x1b[1~", Extended(0x47)},
      {"Home rxvt", "\x1b[7~", Extended(0x47)},
      {"End CSI F", "\x1b[F", Extended(0x4F)},
      {"End VT220", "\x1b[4~", Extended(0x4F)},
      {"End rxvt", "\x1b[8~", Extended(0x4F)},
      {"PgUp", "\x1b[5~", Extended(0x49)},
      {"PgDn", "\x1b[6~", Extended(0x51)},
      {"Ins", "\x1b[2~", Extended(0x52)},
      {"Del", "\x1b[3~", Extended(0x53)},
      {"F1 SS3", "\x1bOP", Extended(0x3B)},
      {"F1 VT220", "\x1b[11~", Extended(0x3B)},
      {"F1 Linux", "\x1b[[A", Extended(0x3B)},
      {"F2 SS3", "\x1bOQ", Extended(0x3C)},
      {"F2 VT220", "\x1b[12~", Extended(0x3C)},
      {"F2 Linux", "\x1b[[B", Extended(0x3C)},
      {"F4 SS3", "\x1bOS", Extended(0x3E)},
      {"F5 VT220", "\x1b[15~", Extended(0x3F)},
      {"F5 Linux", "\x1b[[E", Extended(0x3F)},
      {"F6", "\x1b[17~", Extended(0x40)},
      {"F10", "\x1b[21~", Extended(0x44)},
      {"F11", "\x1b[23~", Extended(0x85)},
      {"F12", "\x1b[24~", Extended(0x86)},
      {"Alt+D",
       "\x1b"
       "d",
       Extended(0x20)},
      {"Alt+Shift+D",
       "\x1b"
       "D",
       Extended(0x20)},
      {"Alt+A",
       "\x1b"
       "a",
       Extended(0x1E)},
      {"Alt+Q", "\x1bq", Extended(0x10)},
      {"Alt+M", "\x1bm", Extended(0x32)},
      {"Alt+Z", "\x1bz", Extended(0x2C)},
      {"Enter CR", "\r", "\r"},
      {"Enter LF", "\n", "\r"},
      {"Enter keypad", "\x1bOM", "\r"},
      {"Backspace DEL", "\x7f", "\b"},
      {"Backspace ^H", "\b", "\b"},
      {"Tab", "\t", "\t"},
      {"letters and digits", "Az9 ~", "Az9 ~"},
      {"e acute", "\xc3\xa9", "\x82"},
      {"sharp s", "\xc3\x9f", "\xe1"},
      {"box corner", "\xe2\x94\x8c", "\xda"},
      {"no-break space", "\xc2\xa0", "\xff"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.bytes);
    EXPECT_EQ(Hex(d.bytes), Hex(c.codes)) << c.name;
    EXPECT_FALSE(d.breakKey) << c.name;
  }
}

// Keys with Shift, Ctrl or Alt in every form terminals send them: what the
// PC's keyboard read gives for the combination, or nothing where it has no
// code for it. Esc in front of a key in one burst is Alt with that key,
// never Esc and then the key.
TEST_F(KeysTest, ModifiedKeysGiveWhatThePcGives) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string codes;
  };
  const std::string none;
  const Case cases[] = {
      // xterm: CSI 1;m X and CSI n;m ~, m = 1 + Shift 1, Alt 2, Ctrl 4, Meta 8.
      {"Shift+F1", "\x1b[1;2P", Extended(0x54)},
      {"Ctrl+F1", "\x1b[1;5P", Extended(0x5E)},
      {"Alt+F1", "\x1b[1;3P", Extended(0x68)},
      {"Meta+F1 is Alt", "\x1b[1;9P", Extended(0x68)},
      {"Ctrl+Shift+F1: Ctrl wins", "\x1b[1;6P", Extended(0x5E)},
      {"Ctrl+Alt+F1: Alt wins", "\x1b[1;7P", Extended(0x68)},
      {"Shift+F2", "\x1b[1;2Q", Extended(0x55)},
      {"Ctrl+F4 in the older SS3 form", "\x1bO5S", Extended(0x61)},
      {"Shift+F5", "\x1b[15;2~", Extended(0x58)},
      {"Alt+F10", "\x1b[21;3~", Extended(0x71)},
      {"Shift+F11", "\x1b[23;2~", Extended(0x87)},
      {"Ctrl+F12", "\x1b[24;5~", Extended(0x8A)},
      {"Alt+F12", "\x1b[24;3~", Extended(0x8C)},
      {"Shift+Up is Up", "\x1b[1;2A", Extended(0x48)},
      {"Shift+Down is Down", "\x1b[1;2B", Extended(0x50)},
      {"Ctrl+Up has no code", "\x1b[1;5A", none},
      {"Ctrl+Up in SS3 form", "\x1bO5A", none},
      {"Ctrl+Down has no code", "\x1b[1;5B", none},
      {"Alt+Up has no code", "\x1b[1;3A", none},
      {"Ctrl+Left", "\x1b[1;5D", Extended(0x73)},
      {"Ctrl+Right", "\x1b[1;5C", Extended(0x74)},
      {"Ctrl+Home", "\x1b[1;5H", Extended(0x77)},
      {"Ctrl+End", "\x1b[1;5F", Extended(0x75)},
      {"Ctrl+PgUp", "\x1b[5;5~", Extended(0x84)},
      {"Ctrl+PgDn", "\x1b[6;5~", Extended(0x76)},
      {"Shift+Del is Del", "\x1b[3;2~", Extended(0x53)},
      {"Ctrl+Ins has no code", "\x1b[2;5~", none},
      {"Alt+Del has no code", "\x1b[3;3~", none},
      {"Shift+Tab", "\x1b[Z", Extended(0x0F)},
      // rxvt and the Linux console.
      {"rxvt Shift+Up", "\x1b[a", Extended(0x48)},
      {"rxvt Ctrl+Left", "\x1bOd", Extended(0x73)},
      {"rxvt Ctrl+Up", "\x1bOa", none},
      {"rxvt Shift+F3", "\x1b[25~", Extended(0x56)},
      {"rxvt Shift+F10", "\x1b[34~", Extended(0x5D)},
      {"rxvt Ctrl+F1", "\x1b[11^", Extended(0x5E)},
      {"rxvt Ctrl+PgUp", "\x1b[5^", Extended(0x84)},
      {"rxvt Shift+Ins", "\x1b[2$", Extended(0x52)},
      {"rxvt Ctrl+Shift+F2", "\x1b[12@", Extended(0x5F)},
      {"rxvt Alt+F1", "\x1b\x1b[11~", Extended(0x68)},
      {"rxvt Alt+Up", "\x1b\x1b[A", none},
      {"Esc-prefixed Alt+F1 in SS3 form", "\x1b\x1bOP", Extended(0x68)},
      {"Esc-prefixed Alt+F1 of the Linux console", "\x1b\x1b[[A",
       Extended(0x68)},
      // Esc in front of a character: Alt with it.
      {"Alt+1",
       "\x1b"
       "1",
       Extended(0x78)},
      {"Alt+9",
       "\x1b"
       "9",
       Extended(0x80)},
      {"Alt+0",
       "\x1b"
       "0",
       Extended(0x81)},
      {"Alt+minus", "\x1b-", Extended(0x82)},
      {"Alt+equals", "\x1b=", Extended(0x83)},
      {"Alt+Space", "\x1b ", " "},
      {"Alt+Enter has no code", "\x1b\r", none},
      {"Alt+Tab has no code", "\x1b\t", none},
      {"Alt+Backspace has no code", "\x1b\x7f", none},
      {"Alt+comma has no code", "\x1b,", none},
      {"Alt+[ alone has no code", "\x1b[", none},
      {"Alt with a UTF-8 letter has no code", "\x1b\xc3\xa9z", "z"},
      {"Esc, then Esc and a letter",
       "\x1b\x1b"
       "d",
       "\x1b" + Extended(0x20)},
      // xterm's modifyOtherKeys: CSI 27;m;c ~ and CSI c;m u.
      {"Ctrl+A", "\x1b[27;5;97~", "\x01"},
      {"Ctrl+Shift+A", "\x1b[27;6;65~", "\x01"},
      {"Ctrl+Enter", "\x1b[27;5;13~", "\x0a"},
      {"Ctrl+2", "\x1b[27;5;50~", Extended(0x03)},
      {"Ctrl+1 has no code", "\x1b[27;5;49~", none},
      {"Alt+1", "\x1b[27;3;49~", Extended(0x78)},
      {"Alt+Enter has no code", "\x1b[27;3;13~", none},
      {"Shift+Tab", "\x1b[27;2;9~", Extended(0x0F)},
      {"Shift+1", "\x1b[27;2;33~", "!"},
      {"Ctrl+Backspace", "\x1b[127;5u", "\x7f"},
      {"Alt+X", "\x1b[120;3u", Extended(0x2D)},
      {"e acute", "\x1b[233u", "\x82"},
      {"Enter", "\x1b[13u", "\r"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.bytes);
    EXPECT_EQ(Hex(d.bytes), Hex(c.codes)) << c.name;
    EXPECT_FALSE(d.breakKey) << c.name;
  }
}

// Ctrl+C is a break in every form, also behind an Esc typed just before.
TEST_F(KeysTest, CtrlCIsABreakAndNoKey) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"the byte",
       "a\x03"
       "b"},
      {"behind an Esc",
       "a\x1b\x03"
       "b"},
      {"modifyOtherKeys", "a\x1b[27;5;99~b"},
      {"modifyOtherKeys CSI u", "a\x1b[99;5ub"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.bytes);
    EXPECT_TRUE(d.breakKey) << c.name;
    EXPECT_EQ(d.bytes, "ab") << c.name;
  }
}

// The Esc key is an Esc with nothing after it for the quiet time; an arrow
// whose bytes come in two packets within that time stays an arrow.
TEST_F(KeysTest, LoneEscOnlyAfterTheQuietTime) {
  keys::Decoder decoder;
  keys::Reset(decoder);
  EXPECT_EQ(keys::Feed(decoder, 0x1B, 1000).count, 0);
  EXPECT_EQ(keys::Idle(decoder, 1000 + keys::kLoneEscapeMs - 1).count, 0);
  const keys::Output esc = keys::Idle(decoder, 1000 + keys::kLoneEscapeMs);
  ASSERT_EQ(esc.count, 1);
  EXPECT_EQ(esc.bytes[0], 0x1B);
  EXPECT_EQ(keys::Idle(decoder, 5000).count, 0);  // only once

  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::string codes;
  };
  const uint64_t late = keys::kLoneEscapeMs + 50;
  const Case cases[] = {
      {"arrow split after Esc", {{0, "\x1b"}, {200, "[A"}}, Extended(0x48)},
      {"arrow split after CSI", {{0, "\x1b["}, {200, "A"}}, Extended(0x48)},
      {"F12 split in three",
       {{0, "\x1b[2"}, {100, "4"}, {200, "~"}},
       Extended(0x86)},
      {"Esc then a late letter",
       {{0, "\x1b"}, {late, "d"}},
       "\x1b"
       "d"},
      {"Esc then a late arrow",
       {{0, "\x1b"}, {late, "\x1b[A"}},
       "\x1b" + Extended(0x48)},
      {"two Escs", {{0, "\x1b\x1b"}}, "\x1b\x1b"},
      {"Esc and a late Tab", {{0, "\x1b"}, {late, "\t"}}, "\x1b\t"},
      {"Esc and O alone is Alt+O", {{0, "\x1bO"}}, Extended(0x18)},
      {"unfinished CSI is dropped", {{0, "\x1b[1;"}, {late, "x"}}, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Decode(c.packets).bytes), Hex(c.codes)) << c.name;
  }
}

// A reader that sleeps until a byte comes or IdleDueMs says, as the host
// does, gets the keys that one looking every 10 ms gets: whatever is left
// unfinished falls due when the quiet time ends, not before, and is settled
// then, so that nothing is due any more; a finished key leaves nothing due.
TEST_F(KeysTest, IdleFallsDueWhenTheQuietTimeEnds) {
  const std::string cases[] = {
      "\x1b",     "\x1b[", "\x1bO",  "\x1b[1;",  "\x1b\x1b", "\xC3",
      "\xE2\x94", "a",     "\x1b[A", "\x1b[24~", "\xC3\xA9", "\x1bOP",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(Hex(bytes));
    keys::Decoder decoder;
    keys::Reset(decoder);
    Decoded woken;
    for (char c : bytes) {
      Take(woken, keys::Feed(decoder, static_cast<uint8_t>(c), 1000));
    }
    const uint64_t due = keys::IdleDueMs(decoder);
    if (due != keys::kNothingDue) {
      EXPECT_EQ(due, 1000 + keys::kLoneEscapeMs);
      EXPECT_EQ(keys::Idle(decoder, due - 1).count, 0);
      EXPECT_EQ(keys::IdleDueMs(decoder), due);
      Take(woken, keys::Idle(decoder, due));
      EXPECT_EQ(keys::IdleDueMs(decoder), keys::kNothingDue);
    }
    EXPECT_EQ(Hex(woken.bytes), Hex(Decode({{1000, bytes}}).bytes));
  }
  keys::Decoder decoder;
  keys::Reset(decoder);
  EXPECT_EQ(keys::IdleDueMs(decoder), keys::kNothingDue);
}

// The decoder never waits longer than the quiet time on its own: a byte
// that comes late settles what was pending even without an idle call.
TEST_F(KeysTest, ALateByteSettlesAPendingEscWithoutIdle) {
  keys::Decoder decoder;
  keys::Reset(decoder);
  keys::Feed(decoder, 0x1B, 0);
  const keys::Output out = keys::Feed(decoder, 'x', keys::kLoneEscapeMs + 1);
  ASSERT_EQ(out.count, 2);
  EXPECT_EQ(out.bytes[0], 0x1B);
  EXPECT_EQ(out.bytes[1], 'x');
}

TEST_F(KeysTest, UnknownAndOverlongSequencesAreSwallowedWhole) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string codes;
  };
  const Case cases[] = {
      {"unknown tilde key", "\x1b[99~a", "a"},
      {"device attributes report", "\x1b[?1;2cb", "b"},
      {"mouse report", "\x1b[<0;12;5Mc", "c"},
      {"keypad Begin", "\x1b[Ed", "d"},
      {"unknown SS3", "\x1bOze", "e"},
      {"Linux form of no key", "\x1b[[Zf", "f"},
      {"private parameters with a known final", "\x1b[?5Ag", "g"},
      {"overlong", "\x1b[" + std::string(500, '1') + "Ah", "h"},
      {"overlong with separators", "\x1b[" + std::string(300, ';') + "~i", "i"},
      // Past the bytes a key can have, only the final byte ends it: a $ that
      // ends rxvt's short forms, or an Alt in front, changes nothing.
      {"overlong with a $ inside", "\x1b[" + std::string(100, '1') + "$2~j",
       "j"},
      {"overlong behind Alt", "\x1b\x1b[" + std::string(100, '1') + "$;5~k",
       "k"},
      {"overlong SS3", "\x1bO" + std::string(100, '1') + "Pl", "l"},
      {"broken by a new sequence", "\x1b[12\x1b[B", Extended(0x50)},
      {"broken by a control", "\x1b[1\r", "\r"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(Decode(c.bytes).bytes), Hex(c.codes)) << c.name;
  }
}

TEST_F(KeysTest, Utf8WithoutAPcCodeOrMalformedIsDropped) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string codes;
  };
  const Case cases[] = {
      {"euro sign",
       "\xe2\x82\xac"
       "z",
       "z"},
      {"emoji",
       "\xf0\x9f\x98\x80"
       "z",
       "z"},
      // The symbol of 0Dh would otherwise act as Enter, that of 03h as a break.
      {"symbols of control codes", "\xe2\x99\xaa\xe2\x99\xa5z", "z"},
      {"house symbol of 7Fh", "\xe2\x8c\x82z", "z"},
      {"overlong encoding of a slash",
       "\xc0\xaf"
       "z",
       "z"},
      {"overlong three bytes",
       "\xe0\x80\xaf"
       "z",
       "z"},
      {"surrogate", "\xed\xa0\x80z", "z"},
      {"lone continuation", "\x80\xbfz", "z"},
      {"lead byte cut short", "\xc3z", "z"},
      {"lead byte at the end", "z\xc3", "z"},
      {"invalid lead", "\xffz\xfe", "z"},
      {"NUL", std::string("\0z", 2), "z"},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.bytes);
    EXPECT_EQ(Hex(d.bytes), Hex(c.codes)) << c.name;
    EXPECT_FALSE(d.breakKey) << c.name;
  }
}

// The terminal's own key strings: any shape, and they win over the
// built-in forms and over Alt; forgetting them brings those back.
TEST_F(KeysTest, TerminalKeyStringsWinAndCanBeForgotten) {
  keys::AddTerminalKey(terminalKeys,
                       "\x1b"
                       "A",
                       0x48);                            // a VT52 Up
  keys::AddTerminalKey(terminalKeys, "\x1b[[[Z", 0x86);  // no CSI shape
  keys::AddTerminalKey(terminalKeys, "\x1b[11~",
                       0x44);  // against the built-in F1
  keys::AddTerminalKey(terminalKeys,
                       "\x1b"
                       "P"
                       "x",
                       0x3B);                        // Esc, a letter, more
  keys::AddTerminalKey(terminalKeys, "\x08", 0x4B);  // a single byte: not taken
  EXPECT_EQ(Hex(Decode("\x1b"
                       "A")
                    .bytes),
            Hex(Extended(0x48)));
  EXPECT_EQ(Hex(Decode("\x1b[[[Z").bytes), Hex(Extended(0x86)));
  EXPECT_EQ(Hex(Decode("\x1b[11~").bytes), Hex(Extended(0x44)));
  EXPECT_EQ(Hex(Decode("\x1bPx").bytes), Hex(Extended(0x3B)));
  EXPECT_EQ(Hex(Decode("\b").bytes), Hex("\b"));
  // A start of one that goes on otherwise: Alt with the letter, then the rest.
  EXPECT_EQ(Hex(Decode("\x1bPy").bytes), Hex(Extended(0x19) + "y"));
  EXPECT_EQ(Hex(Decode("\x1bP").bytes), Hex(Extended(0x19)));
  EXPECT_EQ(Hex(Decode("\x1b[A").bytes), Hex(Extended(0x48)));  // still known

  terminalKeys = {};
  EXPECT_EQ(Hex(Decode("\x1b"
                       "A")
                    .bytes),
            Hex(Extended(0x1E)));  // Alt+A
  EXPECT_EQ(Hex(Decode("\x1b[11~").bytes), Hex(Extended(0x3B)));
  EXPECT_EQ(Hex(Decode("\x1b[[[Zq").bytes), Hex("Zq"));
}

// Random bytes, rich in the bytes that start and continue sequences, in
// random packets: the decoder never crashes, never hands out a lone 0 or a
// 0 with a code that no key has, and types printable ASCII that stands
// outside any sequence as it is.
TEST_F(KeysTest, GarbageNeverCrashesNorInventsKeys) {
  // The extended codes of a PC keyboard's read.
  std::set<uint8_t> scanCodes = {0x03, 0x0F, 0x47, 0x48, 0x49, 0x4B, 0x4D,
                                 0x4F, 0x50, 0x51, 0x52, 0x53, 0x84};
  auto range = [&](uint8_t from, uint8_t to) {
    for (int s = from; s <= to; ++s) scanCodes.insert(uint8_t(s));
  };
  range(0x3B, 0x44);  // F1..F10
  range(0x54, 0x71);  // F1..F10 with Shift, Ctrl, Alt
  range(0x85, 0x8C);  // F11, F12, alone and with Shift, Ctrl, Alt
  range(0x73, 0x77);  // Ctrl with Left, Right, End, PgDn, Home
  range(0x78, 0x83);  // Alt with the digit row, minus and equals
  range(0x10, 0x19);  // Alt with Q..P
  range(0x1E, 0x26);  // A..L
  range(0x2C, 0x32);  // Z..M

  const std::string alphabet =
      "\x1b\x1b\x1b[[[OOO0123456789;;~~$^@"
      "uABCDHFPQRSZa\x7f\b\r\n\x03\x80\xbf\xc3"
      "\xe2\xf0\xff";
  std::mt19937 random(20261222);
  keys::Decoder decoder;
  keys::Reset(decoder);
  uint64_t now = 0;
  for (int round = 0; round < 20000; ++round) {
    Decoded d;
    const int length = static_cast<int>(random() % 12);
    for (int i = 0; i < length; ++i) {
      const uint8_t b =
          random() % 4 == 0
              ? static_cast<uint8_t>(random())
              : static_cast<uint8_t>(alphabet[random() % alphabet.size()]);
      Take(d, keys::Feed(decoder, b, now));
    }
    now += random() % 400;
    Take(d, keys::Idle(decoder, now));
    for (size_t i = 0; i < d.bytes.size(); ++i) {
      if (d.bytes[i] != '\0') continue;
      ASSERT_LT(i + 1, d.bytes.size()) << "a lone 0 in round " << round;
      ASSERT_TRUE(scanCodes.count(static_cast<uint8_t>(d.bytes[i + 1])))
          << "scan code " << Hex(d.bytes.substr(i + 1, 1)) << " in round "
          << round;
      ++i;
    }
  }

  // Printable ASCII and the plain control keys pass unchanged.
  std::string typed;
  for (int i = 0; i < 5000; ++i) {
    typed += static_cast<char>(0x20 + random() % 0x5F);
    if (random() % 10 == 0) typed += '\t';
  }
  EXPECT_EQ(Decode(typed).bytes, typed);
}

}  // namespace

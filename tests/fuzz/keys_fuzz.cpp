// Arbitrary terminal bytes through the key decoder, at arbitrary moments.
//
// Input: one byte whose low two bits give how many key strings of the
// terminal's own entry are added (each a length byte, the bytes after the
// leading Esc, and a scan code), then pairs of a timing byte and a terminal
// byte. The timing byte's low six bits advance the clock in steps of 8 ms
// (so gaps on both sides of the lone-Esc time occur), bit 6 lets the
// decoder notice the quiet time before the byte comes, bit 7 right after.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "platform/keys.h"
#include "platform/scan_codes.h"

namespace {

namespace keys = platform::keys;

// What a program reads must parse as keys: a character, or 0 and a scan
// code; an extended key is never cut in half.
void CheckKeys(const keys::Output& out) {
  FUZZ_CHECK(out.count >= 0 && out.count <= static_cast<int>(sizeof out.bytes));
  for (int i = 0; i < out.count; ++i) {
    if (out.bytes[i] != 0) continue;
    FUZZ_CHECK(i + 1 < out.count);
    FUZZ_CHECK(out.bytes[i + 1] != 0);
    ++i;
  }
}

void CheckDecoder(const keys::Decoder& decoder) {
  FUZZ_CHECK(decoder.count >= 0 &&
             decoder.count <= static_cast<int>(sizeof decoder.pending));
}

void IdleChecked(keys::Decoder& decoder, uint64_t now) {
  const bool quiet = now >= decoder.lastByteMs &&
                     now - decoder.lastByteMs >= keys::kLoneEscapeMs;
  const keys::Output out = keys::Idle(decoder, now);
  CheckKeys(out);
  CheckDecoder(decoder);
  // A quiet time settles everything: at most an Esc and an Esc or an Alt
  // key.
  FUZZ_CHECK(!out.breakKey);
  FUZZ_CHECK(out.count <= 3);
  if (quiet) FUZZ_CHECK(decoder.count == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  marnox_fuzz::Input input{data, size};
  keys::Decoder decoder;
  keys::Reset(decoder);
  const int terminalKeys = input.Byte() & 3;
  for (int k = 0; k < terminalKeys; ++k) {
    const size_t length = 1 + input.Byte() % 8;
    const std::string sequence = "\x1b" + input.Take(length);
    uint8_t scanCode = input.Byte();
    if (scanCode == 0)
      scanCode = platform::scan::kF1;  // 0 would read as a lead byte
    keys::AddTerminalKey(decoder.terminalKeys, sequence, scanCode);
  }

  uint64_t now = 1000;
  while (input.size >= 2) {
    const uint8_t timing = input.Byte();
    const uint8_t byte = input.Byte();
    now += uint64_t{timing & 0x3Fu} * 8;
    if (timing & 0x40) IdleChecked(decoder, now);

    const bool empty = decoder.count == 0;
    const keys::Output out = keys::Feed(decoder, byte, now);
    CheckKeys(out);
    CheckDecoder(decoder);
    FUZZ_CHECK(decoder.lastByteMs == now);
    // Only Ctrl+C is a break, and it never comes out as a key: the byte, or
    // the end of a modifyOtherKeys form of it.
    if (out.breakKey) FUZZ_CHECK(byte == 0x03 || byte == '~' || byte == 'u');
    // With nothing pending, a printable character is the key itself.
    if (empty && byte >= 0x20 && byte < 0x7F) {
      FUZZ_CHECK(out.count == 1 && out.bytes[0] == byte && !out.breakKey);
    }
    if (empty && byte == 0x03) FUZZ_CHECK(out.breakKey && out.count == 0);

    if (timing & 0x80) IdleChecked(decoder, now);
  }
  // However the bytes ended, a quiet time leaves nothing behind.
  IdleChecked(decoder, now + keys::kLoneEscapeMs);
  return 0;
}

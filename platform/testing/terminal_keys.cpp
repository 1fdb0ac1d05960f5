// Raw terminal bytes for the test back end, decoded as the host decodes what
// its terminal sends. Kept apart so that only tests which type raw bytes
// need the decoder linked in.
#include "platform/keys.h"
#include "platform/testing/backend.h"

namespace platform::testing {

// The machine's table, kept in its record so that Reset forgets it.
keys::TerminalKeys& TerminalKeysOfMachine();

void AddTerminalKey(std::string_view sequence, uint8_t scanCode) {
  keys::AddTerminalKey(TerminalKeysOfMachine(), sequence, scanCode);
}

void TypeTerminalBytes(std::string_view bytes) {
  // The bytes arrive as one packet, then the line goes quiet: a lone Esc at
  // the end comes out as Esc, as it would after the quiet time.
  keys::Decoder decoder;
  keys::Reset(decoder);
  decoder.terminalKeys = TerminalKeysOfMachine();
  const uint64_t now = NowMilliseconds();
  auto queue = [](const keys::Output& output) {
    TypeKeys(std::string_view(reinterpret_cast<const char*>(output.bytes),
                              output.count));
    if (output.breakKey) TypeBreak();
  };
  for (char c : bytes) queue(keys::Feed(decoder, static_cast<uint8_t>(c), now));
  queue(keys::Idle(decoder, now + keys::kLoneEscapeMs + 1));
}

}  // namespace platform::testing

#include "report/text.h"

#include <algorithm>
#include <cstdint>

#include "platform/cp437.h"

namespace report {

namespace {

// Marks a text whose length byte is beyond its field's capacity. The
// ellipsis is not in code page 437, so it cannot be part of a text.
constexpr std::string_view kOverlong = "…";

}  // namespace

Cell Glyphs(std::string_view bytes) {
  Cell c;
  for (const char ch : bytes)
    c.text += platform::cp437::ToUtf8(static_cast<uint8_t>(ch));
  c.width = bytes.size();
  return c;
}

Cell Plain(std::string text) {
  Cell c;
  c.width = text.size();
  c.text = std::move(text);
  return c;
}

std::string_view Chars(const formats::UserRecord& record,
                       formats::TextField field) {
  const size_t shown =
      std::min<size_t>(record.bytes[field.offset], field.capacity);
  return {reinterpret_cast<const char*>(record.bytes) + field.offset + 1,
          shown};
}

Cell TextCell(const formats::UserRecord& record, formats::TextField field) {
  Cell c = Glyphs(Chars(record, field));
  if (record.bytes[field.offset] > field.capacity) {
    c.text += kOverlong;
    c.width += 1;
  }
  return c;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Count(size_t n, const char* what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace report

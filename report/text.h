// A userfile's texts as the tools show them: every byte through code page
// 437, as the PC screen shows it, so that no byte of a userfile acts on the
// terminal, and the same text in a CSV field.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "formats/user_record.h"

namespace report {

// One shown text: its UTF-8 bytes and how many columns it takes.
struct Cell {
  std::string text;
  size_t width = 0;
};

// The glyphs of the bytes; 00h shows as a blank, as on the screen.
Cell Glyphs(std::string_view bytes);
Cell Plain(std::string text);

// The characters of a text field as far as the field holds them.
std::string_view Chars(const formats::UserRecord& record,
                       formats::TextField field);
// The field's text as shown, marked with … when its length byte is beyond
// the field's capacity.
Cell TextCell(const formats::UserRecord& record, formats::TextField field);

// Every text field, in the order the tools show them.
struct NamedField {
  const char* name;
  formats::TextField field;
};
inline constexpr NamedField kTextFields[] = {
    {"Name", formats::kName},          {"Handle", formats::kHandle},
    {"Location", formats::kLocation},  {"Address 1", formats::kAddress1},
    {"Address 2", formats::kAddress2}, {"Address 3", formats::kAddress3},
};

// One field of RFC 4180: quoted when it holds a comma, a quote or a line
// end, with its quotes doubled.
std::string CsvField(const std::string& text);

// "1 user", "2 users".
std::string Count(size_t n, const char* what);

}  // namespace report
